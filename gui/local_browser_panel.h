// The local browser's panel: the browser panel with the desktop's icons and type names, the
// places (home, volumes), the trash and a watcher that shows a changed folder afresh.
#pragma once

#include <QHash>
#include <QTimer>
#include <vector>

#include "browsers/local_file_lister.h"
#include "gui/browser_panel.h"

class QFileSystemWatcher;
class QMimeDatabase;
class file_icon_list;

// The desktop's trash (QFile::moveToTrash, the freedesktop trash) and default application.
class qt_local_desktop : public local_desktop {
public:
    explicit qt_local_desktop(ui_services& ui) : ui_(ui) {}
    bool move_to_trash(const std::string& path, std::string& reason) override;
    bool open(const std::string& path) override;

private:
    ui_services& ui_;
};

class local_browser_panel : public browser_panel {
    Q_OBJECT
public:
    local_browser_panel(vx_local_file_lister& core, ui_services& ui, const vxlang* language, QWidget* parent = nullptr);
    ~local_browser_panel() override;

    vx_local_file_lister& local() { return local_; }
    // Goes to the folder (when it is empty or cannot be reached: the home folder, the current
    // directory, else "/").
    void start(const std::string& folder);

    QIcon row_icon(vxfile_node* node) override;
    QString row_type(vxfile_node* node) override;
    void path_text(const std::string& text) override;

    // The watcher and refresher (tests look at them).
    QFileSystemWatcher* watcher() const { return watcher_; }
    // Re-reads the folder shown now when it changed on disk.
    void refresh_now();
    // The refresher's round (every 2 s): entries whose size or time changed on disk.
    void check_entries();

protected:
    void on_tree_expand(vxfile_node* node) override;

private:
    void describe(vxfile_node* node);

    vx_local_file_lister& local_;
    qt_local_desktop desktop_;
    file_icon_list* icons_;
    QMimeDatabase* mime_;
    std::vector<QIcon> icon_store_;
    QHash<qint64, int> icon_index_;
    QFileSystemWatcher* watcher_;
    QTimer refresh_timer_;
    QTimer check_timer_;
    QString watched_;
};
