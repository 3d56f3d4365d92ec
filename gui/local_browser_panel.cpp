#include "gui/local_browser_panel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMimeDatabase>
#include <QStyle>
#include <QApplication>

#include "gui/icons.h"
#include "gui/local_trash.h"
#include "gui/ui_services.h"

namespace {
QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
// Local paths go to Qt as the file system's own bytes, so names that are not UTF-8 still work.
QString local_qpath(const std::string& s) { return QFile::decodeName(QByteArray(s.data(), static_cast<int>(s.size()))); }
}  // namespace

bool qt_local_desktop::move_to_trash(const std::string& path, std::string& reason) {
    // Not QFile::moveToTrash alone: where no trash can be made it moves the entry elsewhere and
    // still reports success.
    QString message;
    if (::move_to_trash(local_qpath(path), nullptr, &message)) return true;
    // The browser names the entry itself; the reason is the message's last line.
    reason = message.section(QLatin1Char('\n'), -1).toStdString();
    return false;
}

bool qt_local_desktop::open(const std::string& path) { return ui_.open_with_desktop(local_qpath(path)); }

local_browser_panel::local_browser_panel(vx_local_file_lister& core, ui_services& ui, const vxlang* language, QWidget* parent)
    : browser_panel(core, ui, language, parent), local_(core), desktop_(ui), icons_(new file_icon_list),
      mime_(new QMimeDatabase), watcher_(new QFileSystemWatcher(this)) {
    local_.set_desktop(&desktop_);
    setObjectName("local_browser");
    // A change on disk is shown soon after it settles; bursts of changes cause one re-read.
    refresh_timer_.setSingleShot(true);
    refresh_timer_.setInterval(250);
    connect(&refresh_timer_, &QTimer::timeout, this, &local_browser_panel::refresh_now);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        local_.mark_changed();
        refresh_timer_.start();
    });
    // The watcher does not hear of a file written or touched in place.
    check_timer_.setInterval(2000);
    connect(&check_timer_, &QTimer::timeout, this, &local_browser_panel::check_entries);
    check_timer_.start();

    QList<browser_tree_model::place> places;
    for (const local_place& p : local_places(QDir::homePath().toStdString())) {
        const bool home = qs(p.path) == QDir::homePath();
        places.push_back({home ? QStringLiteral("Home") : qs(p.title), qs(p.path),
                          QIcon::fromTheme(home ? "user-home" : "drive-harddisk",
                                           QApplication::style()->standardIcon(home ? QStyle::SP_DirHomeIcon : QStyle::SP_DriveHDIcon))});
    }
    tree_model()->set_places(places);
}

local_browser_panel::~local_browser_panel() {
    refresh_timer_.stop();
    check_timer_.stop();
    local_.set_desktop(nullptr);
    delete mime_;
    delete icons_;
}

void local_browser_panel::start(const std::string& folder) {
    // At first start (nothing stored) and when the stored folder is gone: the user's home,
    // not the program folder nor the top of the tree.
    for (const std::string& path : {folder, QDir::homePath().toStdString(), QDir::currentPath().toStdString()})
        if (!path.empty() && local_.do_go_to_path(path, true) == 0) return;
    local_.do_go_to_path("/", true);
}

void local_browser_panel::refresh_now() {
    // The lock is taken without waiting on the UI thread; a busy browser, or a name being
    // edited in place, is tried again later.
    if (list_view()->editing()) {
        refresh_timer_.start();
        return;
    }
    if (!local_.refresh_if_changed(0) && local_.changed()) refresh_timer_.start();
}

void local_browser_panel::check_entries() {
    // A bounded portion per round keeps a huge folder from stalling the window.
    if (!list_view()->editing() && local_.check_entries(2000)) refresh_timer_.start();
}

void local_browser_panel::path_text(const std::string& text) {
    browser_panel::path_text(text);
    const QString path = local_qpath(text);
    if (path == watched_) return;
    if (!watched_.isEmpty()) watcher_->removePath(watched_);
    watched_ = watcher_->addPath(path) ? path : QString();
}

void local_browser_panel::on_tree_expand(vxfile_node* node) { local_.expand_folder(node); }

void local_browser_panel::describe(vxfile_node* node) {
    node->icon_ready = 1;
    std::string path;
    local_.path_of(node, path);
    const QFileInfo info(local_qpath(path));
    QIcon icon;
    QString key;
    if (node->is_dir) {
        key = QStringLiteral("inode/directory");
        icon = icons_->folder_icon();
        // The same word as the remote browser's folders.
        node->type_text.assign(phrase(22, QStringLiteral("Folder")).toUtf8().constData());
    } else {
        // By name where the name decides; the content is read only for names that say nothing.
        const QMimeType type = mime_->mimeTypeForFile(info);
        key = type.name();
        icon = icons_->icon_for_mime(key);
        // Capitalised like the remote browser's type names ("Plain text document").
        QString comment = type.comment();
        if (!comment.isEmpty()) comment[0] = comment[0].toUpper();
        node->type_text.assign(comment.toUtf8().constData());
    }
    if (info.isSymLink()) icon = icons_->linked(key, icon);
    else if (!node->is_dir && info.isExecutable()) icon = icons_->executable(key, icon);
    const qint64 cache_key = icon.cacheKey();
    auto it = icon_index_.constFind(cache_key);
    if (it == icon_index_.constEnd()) {
        icon_store_.push_back(icon);
        it = icon_index_.insert(cache_key, static_cast<int>(icon_store_.size() - 1));
    }
    node->icon_index = *it;
}

QIcon local_browser_panel::row_icon(vxfile_node* node) {
    if (!node) return parent_row_icon();
    if (node == local_.tree().root) return QIcon::fromTheme("drive-harddisk", QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon));
    if (!node->icon_ready) describe(node);
    return icon_store_[static_cast<size_t>(node->icon_index)];
}

QString local_browser_panel::row_type(vxfile_node* node) {
    if (!node->icon_ready) describe(node);
    return QString::fromUtf8(node->type_text.text().data(), node->type_text.text().length());
}
