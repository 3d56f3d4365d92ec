/*
 * Shows a server's folders as a tree in a dialog and gives back the path the user confirms. pick()
 * resets the state and posts a request to the browser's worker; the answer returns to the UI
 * thread through to_ui(), where apply_snapshot() builds the tree. Selecting a folder that is not
 * listed yet posts a second kind of request, and apply_listing() puts its answer under that node.
 * Each request carries the generation number it was sent under, and an answer with an outdated
 * number is dropped. done() ends the generation and, once a folder has been visited, has the
 * worker return to the starting folder.
 */
#include "gui/remote_folder_picker.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "browsers/remote_file_lister.h"
#include "browsers/remote_folders.h"
#include "gui/gui_support.h"
#include "gui/icons.h"
#include "gui/ui_services.h"

namespace {

// Item data: the raw path bytes (names need not be UTF-8), whether it is listed, a link.
constexpr int path_role = Qt::UserRole;
// False until the folder's children are known; it decides the expander, the italic text and
// whether selecting the item sends a request.
constexpr int listed_role = Qt::UserRole + 1;
constexpr int link_role = Qt::UserRole + 2;

QByteArray bytes_of(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }
// Text for the screen only: items are found by the raw bytes in path_role, not by this text.
QString shown(const std::string& s) { return QString::fromStdString(vx_file_lister::display_name(s)); }

// Runs f on the UI thread when the picker still exists then.
template <typename F>
void to_ui(QPointer<remote_folder_picker> picker, F f) {
    // The receiver is qApp and not the picker, which may be deleted while the worker runs. The
    // pointer is tested on the UI thread, where widgets are destroyed, so the picker cannot vanish
    // between the test and the call.
    QMetaObject::invokeMethod(
        qApp, [picker, f = std::move(f)]() mutable {
            if (picker) f(*picker);
        },
        Qt::QueuedConnection);
}

}  // namespace

// Only builds and connects the widgets; no request goes to the worker before pick().
remote_folder_picker::remote_folder_picker(vx_ftp_file_lister& browser, ui_services& ui, const vxlang* language,
                                           QWidget* parent)
    : QDialog(parent),
      browser_(browser),
      ui_(ui),
      language_(language),
      icons_(std::make_unique<file_icon_list>()),
      path_line_(new QLineEdit(this)),
      tree_(new QTreeWidget(this)),
      ok_button_(new QPushButton(this)),
      cancel_button_(new QPushButton(this)) {
    use_dialog_frame(this);
    setObjectName(QStringLiteral("remote_folder_picker"));
    setWindowTitle(phrase_or(language, 132, QStringLiteral("Select Folder")));
    path_line_->setObjectName(QStringLiteral("ePath"));
    path_line_->setReadOnly(true);
    path_line_->setAccessibleName(windowTitle());
    tree_->setObjectName(QStringLiteral("tvFolders"));
    tree_->setAccessibleName(phrase_or(language, 267, windowTitle()));
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(true);
    tree_->setUniformRowHeights(true);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ok_button_->setObjectName(QStringLiteral("bOK"));
    cancel_button_->setObjectName(QStringLiteral("bCancel"));
    ok_button_->setText(phrase_or(language, 13, QStringLiteral("OK")));
    cancel_button_->setText(phrase_or(language, 47, QStringLiteral("Cancel")));
    ok_button_->setAccessibleName(ok_button_->text());
    cancel_button_->setAccessibleName(cancel_button_->text());
    ok_button_->setDefault(true);
    const QSize button(design_px(this, 100), design_px(this, 24));
    ok_button_->setMinimumSize(button);
    cancel_button_->setMinimumSize(button);

    auto* layout = new QVBoxLayout(this);
    const int margin = design_px(this, 8);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(margin);
    layout->addWidget(path_line_);
    layout->addWidget(tree_, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(ok_button_);
    bottom->addWidget(cancel_button_);
    layout->addLayout(bottom);
    resize(design_px(this, 385), design_px(this, 400));
    setTabOrder(tree_, ok_button_);
    setTabOrder(ok_button_, cancel_button_);
    setTabOrder(cancel_button_, path_line_);

    // OK goes through confirm() and not straight to accept(), so a missing selection or a refusal
    // by on_choose_ can keep the dialog open.
    connect(ok_button_, &QPushButton::clicked, this, [this] { confirm(); });
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
    connect(tree_, &QTreeWidget::currentItemChanged, this, &remote_folder_picker::current_changed);
    connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        style_item(item);
        // Opening a folder that is not listed yet lists it, as selecting it does.
        if (!item->data(0, listed_role).toBool() && tree_->currentItem() != item) tree_->setCurrentItem(item);
    });
    connect(tree_, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { style_item(item); });
}

// Defined here because the header only forward-declares file_icon_list, and the unique_ptr needs
// the complete type to delete it.
remote_folder_picker::~remote_folder_picker() = default;

// Raising generation_ first turns answers to an earlier pick stale, so they cannot disturb the
// state and the pending_ count reset here.
void remote_folder_picker::pick(bool modal, choose_fn on_choose) {
    ++generation_;
    on_choose_ = std::move(on_choose);
    chosen_.clear();
    remembered_.clear();
    moved_ = false;
    pending_ = 0;
    {
        // Emptying the tree is no choice by the user: the block keeps a change of the current item
        // away from current_changed(), which may send a request.
        const QSignalBlocker block(tree_);
        tree_->clear();
    }
    path_line_->clear();
    // Posted before exec(), which returns only when the dialog closes; the answer arrives through
    // the event loop that exec() runs.
    request_snapshot();
    if (parentWidget()) centre_over_window(this, parentWidget()->window());
    if (modal) {
        exec();
    } else {
        show();
    }
}

QString remote_folder_picker::pick_folder() {
    pick(true);
    return chosen_;
}

QString remote_folder_picker::selected_path() const {
    const QTreeWidgetItem* item = tree_->currentItem();
    return item ? QString::fromUtf8(item->data(0, path_role).toByteArray()) : QString();
}

// Leaves signals on, so current_changed() updates the path line or requests the listing. An item
// that is already current causes no signal and hence no request.
bool remote_folder_picker::select_path(const QString& path) {
    QTreeWidgetItem* item = item_of(path.toUtf8());
    if (!item) return false;
    tree_->setCurrentItem(item);
    return true;
}

void remote_folder_picker::request_snapshot() {
    ++pending_;
    setCursor(Qt::BusyCursor);
    const int generation = generation_;
    QPointer<remote_folder_picker> self(this);
    vx_ftp_file_lister& browser = browser_;
    // Runs on the worker, so it takes copies and the browser but no picker members; generation_
    // and pending_ stay with the UI thread and need no lock.
    browser_.post([self, generation, &browser] {
        std::vector<remote_folder_entry> folders;
        std::string current, error;
        // A nonzero code means the operation did not start, so end_operation() is called only in
        // the branch for 0.
        int code = browser.begin_operation();
        if (code == 0) {
            folders = remote_folder_snapshot(browser);
            current = browser.connection().current_path.str();
            // An empty snapshot is turned into an error, so apply_snapshot() with code 0 has at
            // least one folder to show.
            if (folders.empty()) code = FTP_NOT_CONNECTED;
            if (code) error = browser.error_text(code);
            browser.end_operation(0);
        } else {
            error = browser.error_text(code);
        }
        to_ui(self, [=](remote_folder_picker& picker) {
            // An empty current path becomes "/", so remembered_ is not empty after a successful
            // snapshot and done() has a folder to return to.
            picker.apply_snapshot(generation, code, QString::fromStdString(error), folders,
                                  bytes_of(current.empty() ? std::string("/") : current));
        });
    });
}

void remote_folder_picker::apply_snapshot(int generation, int code, const QString& error,
                                          const std::vector<remote_folder_entry>& folders, const QByteArray& current) {
    // Sent under generation 3 and arriving after done() made it 4, an answer stops here, before
    // finish_request(), because pending_ was already reset for it.
    if (generation != generation_) return;
    finish_request();
    if (code != 0) {
        show_error_box(ui_, language_, this, error);
        reject();
        return;
    }
    remembered_ = current;
    {
        const QSignalBlocker block(tree_);
        tree_->clear();
        // A parent must come before its children in the list, as item_of() finds only items
        // already added. An entry whose parent is not found ends up at the top level.
        for (const remote_folder_entry& f : folders) add_item(f, f.parent_path.empty() ? nullptr : item_of(bytes_of(f.parent_path)));
    }
    if (QTreeWidgetItem* item = item_of(current)) {
        for (QTreeWidgetItem* up = item->parent(); up; up = up->parent()) up->setExpanded(true);
        if (item->data(0, listed_role).toBool()) item->setExpanded(true);
        // Sends no request for the starting folder, listed or not; as current_changed() does not
        // run, the path line is set by hand below.
        select_quietly(item);
        tree_->scrollToItem(item);
    }
    path_line_->setText(shown(current.toStdString()));
    emit answered();
}

QTreeWidgetItem* remote_folder_picker::add_item(const remote_folder_entry& entry, QTreeWidgetItem* parent) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
    item->setText(0, entry.name.empty() && !parent ? QStringLiteral("/") : shown(entry.name));
    item->setData(0, path_role, bytes_of(entry.path));
    item->setData(0, listed_role, entry.listed);
    item->setData(0, link_role, entry.link);
    item->setToolTip(0, shown(entry.path));
    // A folder not listed yet may have subfolders: it shows the expander until it is.
    item->setChildIndicatorPolicy(entry.listed ? QTreeWidgetItem::DontShowIndicatorWhenChildless
                                               : QTreeWidgetItem::ShowIndicator);
    // Comes after the setData() calls because it reads the listed and link roles.
    style_item(item);
    return item;
}

// Walks the whole tree, collapsed branches included, and compares exact bytes: "/a" and "/a/" are
// different folders here. The result is null when nothing matches.
QTreeWidgetItem* remote_folder_picker::item_of(const QByteArray& wanted) const {
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
        if ((*it)->data(0, path_role).toByteArray() == wanted) return *it;
    return nullptr;
}

// Has to run again whenever the listed role or the expansion changes. A folder expanded while its
// listing is under way keeps the closed icon.
void remote_folder_picker::style_item(QTreeWidgetItem* item) {
    const bool listed = item->data(0, listed_role).toBool();
    const bool open = item->isExpanded() && listed;
    QIcon icon = QIcon::fromTheme(open ? QStringLiteral("folder-open") : QStringLiteral("folder"),
                                  style()->standardIcon(QStyle::SP_DirIcon));
    if (item->data(0, link_role).toBool()) icon = icons_->linked(open ? QStringLiteral("folder-open") : QStringLiteral("folder"), icon);
    item->setIcon(0, icon);
    // A folder not listed yet is told apart by its text, as the icon theme may lack a picture.
    QFont font = tree_->font();
    font.setItalic(!listed);
    item->setFont(0, font);
}

// Callers update the path line themselves, as current_changed() stays silent. A null item leaves
// the tree without a current one.
void remote_folder_picker::select_quietly(QTreeWidgetItem* item) {
    const QSignalBlocker block(tree_);
    tree_->setCurrentItem(item);
}

// For an unlisted folder the path line keeps its old text until apply_listing() has the answer.
void remote_folder_picker::current_changed(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
    if (!current) return;
    if (current->data(0, listed_role).toBool()) {
        path_line_->setText(shown(current->data(0, path_role).toByteArray().toStdString()));
        return;
    }
    request_listing(current, previous);
}

// Sends paths and not item pointers: the tree may be rebuilt, or a parent's children replaced,
// before the answer arrives, so apply_listing() looks the item up again.
void remote_folder_picker::request_listing(QTreeWidgetItem* item, QTreeWidgetItem* previous) {
    ++pending_;
    setCursor(Qt::BusyCursor);
    const int generation = generation_;
    const std::string path = item->data(0, path_role).toByteArray().toStdString();
    const QByteArray previous_path = previous ? previous->data(0, path_role).toByteArray() : QByteArray();
    QPointer<remote_folder_picker> self(this);
    vx_ftp_file_lister& browser = browser_;
    browser_.post([self, generation, path, previous_path, &browser] {
        std::vector<remote_folder_entry> subfolders;
        std::string error;
        const int code = visit_remote_folder(browser, path, subfolders, error);
        to_ui(self, [=](remote_folder_picker& picker) {
            picker.apply_listing(generation, bytes_of(path), previous_path, code,
                                 QString::fromStdString(error), subfolders);
        });
    });
}

void remote_folder_picker::apply_listing(int generation, const QByteArray& path, const QByteArray& previous_path, int code,
                                         const QString& error, const std::vector<remote_folder_entry>& subfolders) {
    if (generation != generation_) return;
    finish_request();
    QTreeWidgetItem* item = item_of(path);
    if (code != 0) {
        // The selection goes back where it was (unless the user has moved on meanwhile), then
        // the user hears why.
        if (!item || tree_->currentItem() == item) {
            // Done quietly, since returning to a previous folder that is itself unlisted would
            // otherwise send another request.
            select_quietly(item_of(previous_path));
            path_line_->setText(shown(previous_path.toStdString()));
        }
        const QString text = code == BROWSER_BUSY ? error
                                                  : phrase_text(language_, 25) + shown(path.toStdString()) +
                                                        QStringLiteral("\n") + error;
        emit answered();
        show_error_box(ui_, language_, this, text);
        return;
    }
    // Set even when the item has gone from the tree: the worker has visited a folder, so done()
    // must send the browser back.
    moved_ = true;
    if (item) {
        const QSignalBlocker block(tree_);
        // takeChildren() hands ownership to the caller, so the old items are deleted here; leaving
        // them in would show subfolders twice after a repeated listing.
        qDeleteAll(item->takeChildren());
        item->setData(0, listed_role, true);
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
        for (const remote_folder_entry& f : subfolders) add_item(f, item);
        item->setExpanded(true);
        // The blocked signals keep itemExpanded from its handler, so the open icon is set by hand.
        style_item(item);
        // The user may have selected another folder while waiting; the path line then belongs to
        // that one.
        if (tree_->currentItem() == item) path_line_->setText(shown(path.toStdString()));
    }
    emit answered();
}

// With two requests out, the first answer takes pending_ from 2 to 1 and the busy cursor stays;
// the second brings it to 0 and clears the cursor.
void remote_folder_picker::finish_request() {
    if (pending_ > 0) --pending_;
    if (pending_ == 0) unsetCursor();
}

void remote_folder_picker::confirm() {
    QTreeWidgetItem* item = tree_->currentItem();
    if (!item) {
        ui_.ask(this, phrase_or(language_, 267, windowTitle()), phrase_text(language_, 280), ui_question_buttons::ok_cancel);
        return;
    }
    const QString path = selected_path();
    // Without a callback the path is accepted. A refusal returns before chosen_ is set, so
    // chosen_path() stays empty.
    if (on_choose_ && !on_choose_(path)) return;
    chosen_ = path;
    accept();
}

// QDialog's accept() and reject() both end here, so OK, Cancel and closing the window share this
// clean-up.
void remote_folder_picker::done(int result) {
    QDialog::done(result);
    ++generation_;  // answers still on their way belong to this pick only
    pending_ = 0;
    unsetCursor();
    if (!moved_ || remembered_.isEmpty()) return;
    // Cleared so that a second call does not send the browser back again.
    moved_ = false;
    // The browser shows again the folder it showed before the picker opened.
    const std::string back = remembered_.toStdString();
    vx_ftp_file_lister& browser = browser_;
    // Captures the browser and a copy of the path but not the dialog, which may be destroyed
    // before the worker gets to this.
    browser_.post([&browser, back] { return_to_remote_folder(browser, back, 10000); });
}
