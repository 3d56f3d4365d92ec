// The remote folder picker: the connection's folders as a tree, listed on demand on the
// browser's worker (never on the UI thread); OK hands the chosen path to the caller. When it
// closes after visiting folders, the browser goes back to the folder it showed before.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class file_icon_list;
class ui_services;
class vx_ftp_file_lister;
class vxlang;
struct remote_folder_entry;

class remote_folder_picker : public QDialog {
    Q_OBJECT
public:
    // Gets the chosen path on OK; false keeps the dialog open.
    using choose_fn = std::function<bool(const QString& path)>;

    remote_folder_picker(vx_ftp_file_lister& browser, ui_services& ui, const vxlang* language,
                         QWidget* parent = nullptr);
    ~remote_folder_picker() override;

    // Empties the dialog, asks the worker for the known folders and shows the dialog (modal:
    // runs until it closes). The browser must outlive the dialog.
    void pick(bool modal, choose_fn on_choose = {});
    // Modal: the chosen remote path, empty when the user cancelled.
    QString pick_folder();

    QString chosen_path() const { return chosen_; }
    // The path of the selected folder, empty without one.
    QString selected_path() const;
    // Selects the folder item of path (listing it when it is not listed yet); false when the
    // dialog has no item for it.
    bool select_path(const QString& path);
    // Requests sent to the worker and not answered yet.
    int pending() const { return pending_; }

    QTreeWidget* folder_tree() const { return tree_; }
    QLineEdit* path_line() const { return path_line_; }
    QPushButton* ok_button() const { return ok_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }

signals:
    // A worker's answer was put on screen (the folders known, or one folder listed or refused).
    void answered();

public slots:
    void done(int result) override;

private:
    void request_snapshot();
    void apply_snapshot(int generation, int code, const QString& error, const std::vector<remote_folder_entry>& folders,
                        const QByteArray& current);
    void current_changed(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void request_listing(QTreeWidgetItem* item, QTreeWidgetItem* previous);
    void apply_listing(int generation, const QByteArray& path, const QByteArray& previous_path, int code,
                       const QString& error, const std::vector<remote_folder_entry>& subfolders);
    void confirm();
    QTreeWidgetItem* add_item(const remote_folder_entry& entry, QTreeWidgetItem* parent);
    QTreeWidgetItem* item_of(const QByteArray& path) const;
    void style_item(QTreeWidgetItem* item);
    void select_quietly(QTreeWidgetItem* item);
    void finish_request();

    vx_ftp_file_lister& browser_;
    ui_services& ui_;
    const vxlang* language_;
    std::unique_ptr<file_icon_list> icons_;
    QLineEdit* path_line_;
    QTreeWidget* tree_;
    QPushButton* ok_button_;
    QPushButton* cancel_button_;
    choose_fn on_choose_;
    QString chosen_;
    QByteArray remembered_;  // the connection's folder when the picker opened (raw bytes)
    bool moved_ = false;   // the picker changed the connection's folder
    int generation_ = 0;   // answers of an earlier pick are dropped
    int pending_ = 0;
};
