/*
 * Lets the user edit a tree of groups, sites and bookmarks, save it to one file and connect to an
 * entry. Two structures run side by side: the profile tree with the data, and the nodes of the
 * tree widget, which carry the address of their profile while items_ leads back from profile to
 * node. The entry in current_ fills the fields: show_entry copies it in, store_entry copies the
 * enabled fields back, and save_file writes the whole tree. Code that moves the selection with the
 * signals blocked has to set current_ itself and then refresh icons, fields and commands. Edits
 * that were connected with but declined for the file wait in declined_ until drop_declined_changes
 * takes them back.
 */
#include "gui/site_manager_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <climits>
#include <vector>

#include "config/ftp_profile_store.h"
#include "config/site_manager_rules.h"
#include "foundation/vxval.h"
#include "ftp/ftp_control.h"
#include "ftp/name_charset.h"
#include "gui/gui_support.h"
#include "gui/ui_services.h"
#include "net/tls_types.h"

namespace {

// Reads the bytes as UTF-8 from a local copy, so the caller's value stays untouched. The view
// points into that copy, and fromUtf8 makes its own characters before the copy goes out of scope.
// The length is passed along, so a zero byte inside does not cut the text short.
QString text_of(const vxval& value) {
    vxval copy(value);
    const std::string_view bytes = copy.view();
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The counterpart of text_of: stores the text as UTF-8 with its length in bytes, not in
// characters. One accented letter can therefore take two bytes or more.
void assign(vxval& value, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    value.assign_bytes(bytes.constData(), static_cast<int>(bytes.size()));
}

// Mnemonic marks mean nothing to a screen reader, so accessible names are built without them:
// "C&haracter set:" becomes "Character set:". A doubled ampersand goes too.
QString without_ampersand(QString text) {
    text.remove(QLatin1Char('&'));
    return text;
}

// The style's standard icon stands in when the icon theme has no icon of that name, so a button is
// not left blank on a system without a theme.
QIcon themed(const char* name, QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(QString::fromLatin1(name), QApplication::style()->standardIcon(fallback));
}

// The data role under which add_items stores the profile's address as an integer and entry_of
// reads it back. Both have to use the same role and column 0.
constexpr int entry_role = Qt::UserRole + 1;

// The entry and everything under it, in no particular order.
std::vector<const ftp_profile*> subtree(const ftp_profile* entry) {
    // The result starts with the entry itself, so the number of entries below it is size() - 1. A
    // list of open work replaces recursion, which keeps a very deep tree from exhausting the
    // stack. The pointers are good only until one of the entries is freed, so callers that delete
    // must walk the subtree first.
    std::vector<const ftp_profile*> out;
    std::vector<const ftp_profile*> todo{entry};
    while (!todo.empty()) {
        const ftp_profile* e = todo.back();
        todo.pop_back();
        out.push_back(e);
        for (const ftp_profile* c = ftp_profile_tree::first_child_of(e); c; c = ftp_profile_tree::next_of(c))
            todo.push_back(c);
    }
    return out;
}

}  // namespace

// The tree takes only drags that start in itself; a drop moves the entry by the site rules and
// moves the node itself, so Qt's own move (which would drop the source row) never runs.
class site_tree_widget : public QTreeWidget {
public:
    // The owner is also the usual parent widget; the tree keeps a plain pointer to it and does not
    // own it.
    site_tree_widget(site_manager_dialog* owner, QWidget* parent) : QTreeWidget(parent), owner_(owner) {}

protected:
    // Drags from elsewhere are refused on entry, because the drop code works from the dialog's
    // current entry and not from the dragged data.
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (event->source() == this) event->acceptProposedAction();
        else event->ignore();
    }
    // Decides for the node under the pointer whether a drop would be allowed, so the cursor shows
    // the answer before the button is released. Over empty space itemAt gives null, and may_drop
    // is asked with a null target.
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (event->source() != this) {
            event->ignore();
            return;
        }
        // Has to come before the check below: the base class sets its own acceptance on the event,
        // and the site rules must have the last word.
        QTreeWidget::dragMoveEvent(event);  // auto-scroll and expand on hover
        const ftp_profile* target = owner_->entry_of(itemAt(event->position().toPoint()));
        if (may_drop(owner_->current_entry(), target)) event->acceptProposedAction();
        else event->ignore();
    }
    // The entry that moves is the dialog's current one, as the tree allows one selected node at a
    // time. The result of drop_entry_onto is not needed: after a refused drop both trees are as
    // they were.
    void dropEvent(QDropEvent* event) override {
        if (event->source() == this)
            owner_->drop_entry_onto(owner_->current_entry(), owner_->entry_of(itemAt(event->position().toPoint())));
        // Never a move for Qt: the node has been moved already (or stays).
        event->setDropAction(Qt::IgnoreAction);
        // Accepting ends the event here. Together with the ignore action it tells the view that
        // started the drag that nothing was moved, so the view removes no rows.
        event->accept();
    }

private:
    site_manager_dialog* owner_;
};

// The tree of sites is held by reference and must outlive the dialog. The build order matters: the
// layout puts the actions into menus and buttons, the captions need the finished widgets, and
// fill_tree needs all of them because it shows the top entry at once.
site_manager_dialog::site_manager_dialog(ftp_profile_tree& sites, QString site_file, const vxval& master_key,
                                         ui_services& ui, const vxlang* language, QWidget* parent)
    : QDialog(parent),
      sites_(sites),
      site_file_(std::move(site_file)),
      master_key_(master_key),
      ui_(ui),
      language_(language) {
    setObjectName(QStringLiteral("TSiteManagerForm"));
    use_dialog_frame(this);
    setModal(true);
    // Comes before the first call of themed, which looks icons up in the current theme.
    ensure_icon_theme();
    group_icon_ = themed("folder", QStyle::SP_DirClosedIcon);
    group_open_icon_ = themed("folder-open", QStyle::SP_DirOpenIcon);
    site_icon_ = themed("network-server", QStyle::SP_DriveNetIcon);
    bookmark_icon_ = themed("user-bookmarks", QStyle::SP_FileLinkIcon);
    build_actions();
    build_layout();
    // The texts go in before the pages are measured, since their lengths decide the size hint.
    take_captions();
    // The dialog keeps one size: the pages are measured while both tabs are still shown.
    pages_->setMinimumSize(pages_->sizeHint());
    // Has to follow the measuring: showing the top group hides the advanced tab, whose size would
    // then not count.
    fill_tree();
}

site_manager_dialog::~site_manager_dialog() = default;

// Creates the commands without texts; take_captions supplies those. The object names are more than
// labels for debugging, because action() finds a command by its name.
void site_manager_dialog::build_actions() {
    auto make = [this](const char* name, const char* icon, QStyle::StandardPixmap fallback) {
        auto* a = new QAction(this);
        a->setObjectName(QString::fromLatin1(name));
        // A null icon name leaves the action without an icon.
        if (icon) a->setIcon(themed(icon, fallback));
        return a;
    };
    new_group_ = make("miNewGroup", "folder-new", QStyle::SP_FileDialogNewFolder);
    new_site_ = make("miNewSite", "network-server", QStyle::SP_DriveNetIcon);
    new_bookmark_ = make("miNewBookmark", "bookmark-new", QStyle::SP_FileLinkIcon);
    delete_ = make("miDelete", "edit-delete", QStyle::SP_TrashIcon);
    connect_ = make("miConnect", "network-transmit-receive", QStyle::SP_CommandLink);
    save_ = make("miSave", "document-save", QStyle::SP_DialogSaveButton);
    undo_ = make("miUndo", "edit-undo", QStyle::SP_ArrowBack);
    close_ = make("miClose", "window-close", QStyle::SP_DialogCloseButton);
    help_ = make("tbHelp", "help-browser", QStyle::SP_DialogHelpButton);
    // Delete and Connect get no shortcut in this list. The event filter gives them the Delete and
    // Enter keys while the tree has the focus, so Delete in a text field still erases text.
    new_group_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    new_site_->setShortcut(QKeySequence::New);
    new_bookmark_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    save_->setShortcut(QKeySequence::Save);
    undo_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    help_->setShortcut(QKeySequence::HelpContents);
    close_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    // Ctrl+Z belongs to the line edits while one has focus; the menu still offers Undo.
    undo_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // A shortcut works only when its action belongs to a widget in the active window. Adding the
    // actions to the dialog itself makes them independent of the menu and the tool bar.
    for (QAction* a : {new_group_, new_site_, new_bookmark_, delete_, connect_, save_, undo_, close_, help_})
        addAction(a);

    connect(new_group_, &QAction::triggered, this, [this] { new_entry(PROFILE_GROUP); });
    connect(new_site_, &QAction::triggered, this, [this] { new_entry(PROFILE_SITE); });
    connect(new_bookmark_, &QAction::triggered, this, [this] { new_entry(PROFILE_BOOKMARK); });
    connect(delete_, &QAction::triggered, this, [this] { on_delete(); });
    connect(connect_, &QAction::triggered, this, [this] { on_connect_command(); });
    connect(save_, &QAction::triggered, this, [this] { on_save(); });
    connect(undo_, &QAction::triggered, this, [this] { on_undo(); });
    connect(close_, &QAction::triggered, this, [this] { on_close(); });
    connect(help_, &QAction::triggered, this, [this] { on_help_command(); });
}

// Builds the widgets without visible texts and connects their signals. The actions must exist
// already, and nothing is filled here, so no entry is needed yet.
void site_manager_dialog::build_layout() {
    // Top strip: the menu bar and the tool bar side by side.
    tool_strip_ = new QWidget(this);
    tool_strip_->setObjectName(QStringLiteral("ToolBar2"));
    menu_bar_ = new QMenuBar(tool_strip_);
    menu_bar_->setObjectName(QStringLiteral("MainMenu1"));
    // Keeps the menu bar inside the strip on platforms that would otherwise move it to the top of
    // the screen.
    menu_bar_->setNativeMenuBar(false);
    site_menu_ = menu_bar_->addMenu(QString());
    site_menu_->setObjectName(QStringLiteral("miSite"));
    site_menu_->addAction(new_group_);
    site_menu_->addAction(new_site_);
    site_menu_->addAction(new_bookmark_);
    site_menu_->addSeparator();
    site_menu_->addAction(delete_);
    site_menu_->addSeparator();
    site_menu_->addAction(connect_);
    site_menu_->addSeparator();
    site_menu_->addAction(save_);
    site_menu_->addAction(undo_);
    site_menu_->addSeparator();
    site_menu_->addAction(close_);

    tool_bar_ = new QToolBar(tool_strip_);
    tool_bar_->setObjectName(QStringLiteral("ToolBar1"));
    tool_bar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tool_bar_->setIconSize(QSize(design_px(this, 20), design_px(this, 20)));
    tool_bar_->addAction(new_group_);
    tool_bar_->addAction(new_site_);
    tool_bar_->addAction(new_bookmark_);
    tool_bar_->addSeparator();
    tool_bar_->addAction(delete_);
    tool_bar_->addSeparator();
    tool_bar_->addAction(help_);
    const std::pair<QAction*, const char*> tool_buttons[] = {{new_group_, "tbNewGroup"},
                                                        {new_site_, "tbNewSite"},
                                                        {new_bookmark_, "tbNewBookmark"},
                                                        {delete_, "tbDelete"},
                                                        {help_, "tbHelp"}};
    // The tool bar creates a button of its own for an action, and widgetForAction is the way to
    // reach it. The action keeps its "mi" name while the button gets the "tb" name.
    for (const auto& [a, name] : tool_buttons)
        if (QWidget* w = tool_bar_->widgetForAction(a)) w->setObjectName(QString::fromLatin1(name));
    auto* strip = new QHBoxLayout(tool_strip_);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(design_px(this, 8));
    strip->addWidget(menu_bar_, 0, Qt::AlignVCenter);
    strip->addWidget(tool_bar_, 1);

    auto* tree = new site_tree_widget(this, this);
    tree_ = tree;
    tree_->setObjectName(QStringLiteral("tv1"));
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    tree_->setRootIsDecorated(true);
    // Names are changed in the name field and not in the tree, so that label_problem gets to check
    // them before they are stored.
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setDragEnabled(true);
    tree_->setAcceptDrops(true);
    tree_->setDropIndicatorShown(true);
    // This mode lets the view take drags from other widgets as well; the source checks in
    // site_tree_widget narrow it to the tree itself.
    tree_->setDragDropMode(QAbstractItemView::DragDrop);
    tree_->setDefaultDropAction(Qt::MoveAction);
    tree_->setMinimumSize(design_px(this, 230), design_px(this, 330));
    // Lets eventFilter see the keys before the tree handles them.
    tree_->installEventFilter(this);
    // The signal also comes when code changes the current node, not just on a click. Where that is
    // unwanted the tree's signals are blocked, as in select_item_quietly.
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item, QTreeWidgetItem* previous) { current_item_changed(item, previous); });
    // An open and a closed group have different icons, so both directions refresh the node.
    connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { update_icon(item); });
    connect(tree_, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { update_icon(item); });

    // Basic tab.
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("PageControl1"));
    basic_ = new QWidget(pages_);
    basic_->setObjectName(QStringLiteral("tsBasic"));
    advanced_ = new QWidget(pages_);
    advanced_->setObjectName(QStringLiteral("tsAdvanced"));
    pages_->addTab(basic_, QString());
    pages_->addTab(advanced_, QString());

    // Plain text format shows a phrase as it is written, even when it contains characters that
    // look like markup.
    auto caption = [](QWidget* parent, const char* name) {
        auto* l = new QLabel(parent);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    auto edit = [](QWidget* parent, const char* name) {
        auto* e = new QLineEdit(parent);
        e->setObjectName(QString::fromLatin1(name));
        return e;
    };
    auto check = [](QWidget* parent, const char* name) {
        auto* c = new QCheckBox(parent);
        c->setObjectName(QString::fromLatin1(name));
        return c;
    };
    label_caption_ = caption(basic_, "lLabel");
    host_caption_ = caption(basic_, "lHost");
    port_caption_ = caption(basic_, "lPort");
    user_caption_ = caption(basic_, "lUser");
    password_caption_ = caption(basic_, "lPassword");
    directory_caption_ = caption(basic_, "lDirectory");
    local_caption_ = caption(basic_, "lLocalDirectory");
    label_ = edit(basic_, "eLabel");
    host_ = edit(basic_, "eHost");
    port_ = edit(basic_, "ePort");
    encryption_caption_ = caption(basic_, "lEncryption");
    encryption_ = new QComboBox(basic_);
    encryption_->setObjectName(QStringLiteral("cbEncryption"));
    // The order here is fixed by take_captions, which sets the four texts by index 0 to 3. The
    // mode itself travels as item data, so what is stored in an entry does not depend on the
    // position.
    for (tls_mode mode : {tls_mode::explicit_optional, tls_mode::explicit_required, tls_mode::implicit, tls_mode::plain})
        encryption_->addItem(QString(), static_cast<int>(mode));
    anonymous_ = check(basic_, "cbAnonymous");
    user_ = edit(basic_, "eUser");
    password_ = edit(basic_, "ePassword");
    save_password_ = check(basic_, "cbSavePassword");
    directory_ = edit(basic_, "eDirectory");
    local_dir_ = edit(basic_, "eLocalDirectory");
    browse_ = new QToolButton(basic_);
    browse_->setObjectName(QStringLiteral("sbBrowseLocalDirectory"));
    browse_->setIcon(themed("folder-open", QStyle::SP_DirOpenIcon));
    browse_->setText(QStringLiteral("..."));
    password_->setEchoMode(QLineEdit::Password);
    port_->setMaxLength(11);
    port_->setMaximumWidth(design_px(this, 80));
    // The field counts characters while the limit is meant in bytes, so this is a first barrier
    // only. A name of that many accented letters fits the field but needs twice the bytes in
    // UTF-8; store_entry checks the encoded length again.
    label_->setMaxLength(max_label_bytes);
    // The buddy gets the focus when the caption's mnemonic key is pressed.
    for (auto [l, e] : {std::pair{label_caption_, label_}, {host_caption_, host_}, {port_caption_, port_},
                        {user_caption_, user_}, {password_caption_, password_}, {directory_caption_, directory_},
                        {local_caption_, local_dir_}})
        l->setBuddy(e);
    encryption_caption_->setBuddy(encryption_);

    auto* basic = new QGridLayout(basic_);
    const int margin = design_px(this, 10);
    basic->setContentsMargins(margin, margin, margin, margin);
    basic->setHorizontalSpacing(design_px(this, 8));
    basic->setVerticalSpacing(design_px(this, 6));
    // The counter goes up with the last item placed in a row. A new field must keep to that, or
    // two widgets land in one cell.
    int row = 0;
    basic->addWidget(label_caption_, row, 0);
    basic->addWidget(label_, row++, 1, 1, 3);
    basic->addItem(new QSpacerItem(1, design_px(this, 6)), row++, 0);
    basic->addWidget(host_caption_, row, 0);
    basic->addWidget(host_, row, 1);
    basic->addWidget(port_caption_, row, 2);
    basic->addWidget(port_, row++, 3);
    basic->addWidget(encryption_caption_, row, 0);
    basic->addWidget(encryption_, row++, 1, 1, 3);
    basic->addWidget(anonymous_, row++, 1, 1, 3);
    basic->addWidget(user_caption_, row, 0);
    basic->addWidget(user_, row++, 1, 1, 3);
    basic->addWidget(password_caption_, row, 0);
    basic->addWidget(password_, row++, 1, 1, 3);
    basic->addWidget(save_password_, row++, 1, 1, 3);
    basic->addItem(new QSpacerItem(1, design_px(this, 6)), row++, 0);
    basic->addWidget(directory_caption_, row, 0);
    basic->addWidget(directory_, row++, 1, 1, 3);
    basic->addWidget(local_caption_, row, 0);
    auto* local_row = new QHBoxLayout;
    local_row->setSpacing(design_px(this, 4));
    local_row->addWidget(local_dir_, 1);
    local_row->addWidget(browse_);
    basic->addLayout(local_row, row++, 1, 1, 3);
    // By now row is one past the last used row; this empty row takes the spare height, so the
    // fields stay together at the top.
    basic->setRowStretch(row, 1);
    basic->setColumnStretch(1, 1);
    basic->setColumnMinimumWidth(1, design_px(this, 220));

    // Advanced tab.
    detect_time_ = check(advanced_, "cbDetectTimeDiff");
    list_caption_ = caption(advanced_, "lList");
    list_ = edit(advanced_, "eList");
    commands_caption_ = caption(advanced_, "lCustomCommands");
    commands_ = new QPlainTextEdit(advanced_);
    commands_->setObjectName(QStringLiteral("mCustomCommands"));
    commands_->setLineWrapMode(QPlainTextEdit::NoWrap);
    commands_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    commands_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves on to the next field instead of putting a tab character into the commands, which
    // keeps the tab order below usable.
    commands_->setTabChangesFocus(true);
    list_caption_->setBuddy(list_);
    commands_caption_->setBuddy(commands_);
    list_mode_caption_ = caption(advanced_, "lListMode");
    list_mode_ = new QComboBox(advanced_);
    list_mode_->setObjectName(QStringLiteral("cbListMode"));
    // The texts for these three are set by index in take_captions, so the order must be the same
    // in both places.
    for (int mode : {LIST_MODE_AUTO, LIST_MODE_LIST, LIST_MODE_MLSD}) list_mode_->addItem(QString(), mode);
    list_mode_caption_->setBuddy(list_mode_);
    charset_caption_ = caption(advanced_, "lCharset");
    charset_ = new QComboBox(advanced_);
    charset_->setObjectName(QStringLiteral("cbCharset"));
    // The first item carries no character set name in its data; take_captions gives it the text of
    // the automatic choice.
    charset_->addItem(QString(), QString());
    // The list of names ends with a null pointer. A name serves both as the visible text and as
    // the data that store_entry writes.
    for (const char* const* n = name_charset::known_names(); *n; ++n)
        charset_->addItem(QString::fromLatin1(*n), QString::fromLatin1(*n));
    charset_caption_->setBuddy(charset_);
    auto* advanced = new QGridLayout(advanced_);
    advanced->setContentsMargins(margin, margin, margin, margin);
    advanced->setHorizontalSpacing(design_px(this, 8));
    advanced->setVerticalSpacing(design_px(this, 6));
    advanced->addWidget(detect_time_, 0, 0, 1, 2);
    advanced->addWidget(list_caption_, 1, 0);
    advanced->addWidget(list_, 1, 1);
    advanced->addWidget(list_mode_caption_, 2, 0);
    advanced->addWidget(list_mode_, 2, 1);
    advanced->addWidget(charset_caption_, 3, 0);
    advanced->addWidget(charset_, 3, 1);
    advanced->addWidget(commands_caption_, 4, 0, 1, 2);
    advanced->addWidget(commands_, 5, 0, 1, 2);
    advanced->setRowStretch(5, 1);
    advanced->setColumnStretch(1, 1);

    connect_button_ = new QPushButton(this);
    connect_button_->setObjectName(QStringLiteral("butConnect"));
    ok_button_ = new QPushButton(this);
    ok_button_->setObjectName(QStringLiteral("butOK"));
    cancel_button_ = new QPushButton(this);
    cancel_button_->setObjectName(QStringLiteral("butCancel"));
    const QSize button(design_px(this, 90), design_px(this, 25));
    // Each button follows its command.
    for (auto [b, a] : {std::pair{connect_button_, connect_}, {ok_button_, save_}, {cancel_button_, undo_}}) {
        b->setMinimumSize(button);
        // Otherwise a push button that gets the focus would take over Enter. With this off, Enter
        // stays with the connect button made default below.
        b->setAutoDefault(false);
        // Going through the action keeps one path for button, menu and shortcut, and trigger does
        // nothing while the action is disabled.
        connect(b, &QPushButton::clicked, a, &QAction::trigger);
        connect(a, &QAction::changed, b, [b, a] { b->setEnabled(a->isEnabled()); });
    }
    connect_button_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(connect_button_);
    buttons->addWidget(ok_button_);
    buttons->addWidget(cancel_button_);

    auto* right = new QVBoxLayout;
    right->setSpacing(design_px(this, 8));
    right->addWidget(pages_, 1);
    right->addLayout(buttons);

    auto* middle = new QHBoxLayout;
    middle->setSpacing(design_px(this, 10));
    middle->addWidget(tree_, 0);
    middle->addLayout(right, 1);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("StatusPanel"));
    status_->setTextFormat(Qt::PlainText);
    status_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    status_->setContentsMargins(design_px(this, 4), design_px(this, 2), design_px(this, 4), design_px(this, 2));

    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(margin, design_px(this, 4), margin, margin);
    form->setSpacing(design_px(this, 8));
    form->addWidget(tool_strip_);
    form->addLayout(middle, 1);
    form->addWidget(status_);
    // The layout holds the dialog at its size hint, so the user cannot resize it. The minimum size
    // given to the pages in the constructor keeps that hint from shrinking when the advanced tab
    // is hidden.
    form->setSizeConstraint(QLayout::SetFixedSize);

    QWidget* order[] = {tree_, label_, host_, port_, encryption_, anonymous_, user_, password_, save_password_,
                        directory_, local_dir_, browse_, detect_time_, list_, list_mode_, charset_, commands_,
                        connect_button_, ok_button_, cancel_button_};
    // Links neighbours in pairs, and i + 1 stops the loop at the last pair: twenty widgets give
    // nineteen links.
    for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

    // Edits. Filling happens under QSignalBlocker, so every signal here is the user's.
    for (QLineEdit* e : {label_, host_, user_, password_, directory_, local_dir_, list_})
        connect(e, &QLineEdit::textChanged, this, [this] { set_modified(); });
    // textEdited comes from typing and not from setText, so the first change the user makes to the
    // name ends the mirroring below. It starts again with the next new entry.
    connect(label_, &QLineEdit::textEdited, this, [this] { follow_label_ = false; });
    // While a new entry's name has not been touched, it repeats the host letter by letter: typing
    // "ftp" as the host makes "ftp" the name. Blocking the name field costs nothing, since the
    // host's own signal has marked the entry as modified.
    connect(host_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!follow_label_) return;
        const QSignalBlocker b(label_);
        label_->setText(text);
    });
    // A bookmark has no host of its own to type, so its name follows the remote folder. The kind
    // is checked because a site uses the same field and takes its name from the host.
    connect(directory_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!follow_label_ || !current_ || current_->kind != PROFILE_BOOKMARK) return;
        const QSignalBlocker b(label_);
        label_->setText(text);
    });
    connect(port_, &QLineEdit::textChanged, this, [this] { on_port_changed(); });
    // activated comes from the user's choice and not from setCurrentIndex, so filling the box in
    // show_entry cannot start the port switch.
    connect(encryption_, &QComboBox::activated, this, [this](int index) { on_encryption_chosen(index); });
    for (QComboBox* c : {list_mode_, charset_}) connect(c, &QComboBox::activated, this, [this] { set_modified(); });
    connect(anonymous_, &QCheckBox::clicked, this, [this](bool on) { on_anonymous_clicked(on); });
    connect(save_password_, &QCheckBox::clicked, this, [this] { set_modified(); });
    // detect_asked_ records the click itself, since the ticked state alone cannot tell a new
    // request from an old one. show_entry clears it and store_entry passes it on.
    connect(detect_time_, &QCheckBox::clicked, this, [this](bool checked) {
        // Ticked by the user: detect again, also after a detection that failed in this run.
        detect_asked_ = checked;
        set_modified();
    });
    connect(browse_, &QToolButton::clicked, this, [this] { on_browse(); });
}

// Sets the visible and accessible texts from the language, with an English text at hand for a
// phrase. The order inside matters: buttons copy the texts of their actions, and accessible names
// are derived from captions set further up.
void site_manager_dialog::take_captions() {
    const vxlang* l = language_;
    setWindowTitle(phrase_or(l, 201, QStringLiteral("Site Manager")));
    site_menu_->setTitle(phrase_or(l, 229, QStringLiteral("Site")));
    struct action_text {
        QAction* action;
        int phrase;
        const char* fallback;
    };
    for (const action_text& t : {action_text{new_group_, 203, "New group"}, {new_site_, 204, "New site"},
                                 {new_bookmark_, 205, "New bookmark"}, {delete_, 206, "Delete"},
                                 {connect_, 202, "Connect"}, {save_, 220, "Save"}, {undo_, 221, "Undo"},
                                 {close_, 269, "Close"}, {help_, 364, "Help"}})
        t.action->setText(phrase_or(l, t.phrase, QString::fromLatin1(t.fallback)));
    // The toolbar's captions and hints have phrases of their own.
    for (const action_text& t : {action_text{new_group_, 217, "New group"}, {new_site_, 218, "New site"},
                                 {new_bookmark_, 219, "New bookmark"}, {delete_, 105, "Delete"},
                                 {help_, 364, "Help"}}) {
        const QString text = phrase_or(l, t.phrase, QString::fromLatin1(t.fallback));
        // The tool button shows the icon text while the menu shows the action's text, so one
        // action can carry two wordings. Setting this after setText keeps the tool bar's wording
        // apart from the menu's.
        t.action->setIconText(text);
        t.action->setToolTip(text);
        if (QWidget* w = tool_bar_->widgetForAction(t.action)) w->setAccessibleName(without_ampersand(text));
    }
    // The three buttons repeat their menu commands, so the actions must have their texts by now.
    // The button held in cancel_button_ therefore reads like Undo.
    connect_button_->setText(connect_->text());
    ok_button_->setText(save_->text());
    cancel_button_->setText(undo_->text());
    label_caption_->setText(phrase_or(l, 207, QStringLiteral("Name:")));
    host_caption_->setText(phrase_or(l, 208, QStringLiteral("Host:")));
    port_caption_->setText(phrase_or(l, 209, QStringLiteral("Port:")));
    encryption_caption_->setText(phrase_or(l, 840, QStringLiteral("Encryption:")));
    // The indexes match the order in which build_layout added the modes.
    encryption_->setItemText(0, phrase_or(l, 841, QStringLiteral("Use explicit FTP over TLS if available")));
    encryption_->setItemText(1, phrase_or(l, 842, QStringLiteral("Require explicit FTP over TLS")));
    encryption_->setItemText(2, phrase_or(l, 843, QStringLiteral("Require implicit FTP over TLS")));
    encryption_->setItemText(3, phrase_or(l, 844, QStringLiteral("Only use plain FTP (insecure)")));
    anonymous_->setText(phrase_or(l, 210, QStringLiteral("Anonymous login")));
    user_caption_->setText(phrase_or(l, 211, QStringLiteral("User:")));
    password_caption_->setText(phrase_or(l, 212, QStringLiteral("Password:")));
    save_password_->setText(phrase_or(l, 213, QStringLiteral("Save password")));
    directory_caption_->setText(phrase_or(l, 214, QStringLiteral("Remote folder:")));
    local_caption_->setText(phrase_or(l, 215, QStringLiteral("Local folder:")));
    detect_time_->setText(phrase_or(l, 263, QStringLiteral("Detect time difference")));
    pages_->setTabText(0, phrase_or(l, 429, QStringLiteral("Basic")));
    pages_->setTabText(1, phrase_or(l, 430, QStringLiteral("Advanced")));
    list_caption_->setText(phrase_or(l, 431, QStringLiteral("LIST parameters:")));
    list_mode_caption_->setText(phrase_or(l, 1005, QStringLiteral("&Listing:")));
    list_mode_->setItemText(0, phrase_or(l, 1006, QStringLiteral("Automatic (MLSD where the server has it)")));
    list_mode_->setItemText(1, phrase_or(l, 1007, QStringLiteral("LIST")));
    list_mode_->setItemText(2, phrase_or(l, 1008, QStringLiteral("MLSD")));
    charset_caption_->setText(phrase_or(l, 1009, QStringLiteral("C&haracter set:")));
    charset_->setItemText(0, phrase_or(l, 1010, QStringLiteral("Automatic (UTF-8 where the server announces it)")));
    commands_caption_->setText(phrase_or(l, 494, QStringLiteral("Commands after login (one per line):")));
    const QString browse_text = phrase_or(l, 230, QStringLiteral("Select Local Folder"));
    browse_->setToolTip(browse_text);
    browse_->setAccessibleName(browse_text);

    for (auto [caption, field] : {std::pair<QLabel*, QWidget*>{label_caption_, label_}, {host_caption_, host_},
                                  {port_caption_, port_}, {user_caption_, user_}, {password_caption_, password_},
                                  {directory_caption_, directory_}, {local_caption_, local_dir_},
                                  {list_caption_, list_}, {commands_caption_, commands_},
                                  {encryption_caption_, encryption_}, {list_mode_caption_, list_mode_},
                                  {charset_caption_, charset_}}) {
        // The caption keeps its colon while the field loses it: "C&haracter set:" gives "Character
        // set:" for the label and "Character set" for the field.
        caption->setAccessibleName(without_ampersand(caption->text()));
        field->setAccessibleName(without_ampersand(caption->text()).remove(QLatin1Char(':')).trimmed());
    }
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{anonymous_, save_password_, detect_time_,
                                                                       connect_button_, ok_button_, cancel_button_})
        b->setAccessibleName(without_ampersand(b->text()));
    tree_->setAccessibleName(phrase_or(l, 200, QStringLiteral("Sites")));
    pages_->setAccessibleName(windowTitle());
    basic_->setAccessibleName(pages_->tabText(0));
    advanced_->setAccessibleName(pages_->tabText(1));
    menu_bar_->setAccessibleName(site_menu_->title());
    tool_bar_->setAccessibleName(windowTitle());
    status_->setAccessibleDescription(windowTitle());  // read out by its text
}

// ---- the tree

ftp_profile* site_manager_dialog::entry_of(const QTreeWidgetItem* item) const {
    // Callers pass the result of itemAt or currentItem straight in, so a missing node has to give
    // a missing entry. A node without stored data also yields null, because the absent number
    // reads as zero.
    if (!item) return nullptr;
    return reinterpret_cast<ftp_profile*>(item->data(0, entry_role).value<quintptr>());
}

QAction* site_manager_dialog::action(const char* object_name) const {
    // Gives null when no action has that name.
    return findChild<QAction*>(QString::fromLatin1(object_name));
}

// Builds the nodes for an entry and what lies under it and returns the node of the entry itself.
// The index applies to that first node alone and -1 appends it; without a parent it becomes a
// top-level node. Callers block the tree's signals, because adding nodes can change the current
// one.
QTreeWidgetItem* site_manager_dialog::add_items(ftp_profile* entry, QTreeWidgetItem* parent, int index) {
    // Iterative, so that a very deep tree cannot exhaust the stack here; the view itself lays
    // out and frees nested nodes recursively, so entries past max_shown_depth are not shown.
    struct pending {
        ftp_profile* entry;
        QTreeWidgetItem* parent;
        int depth;
    };
    QTreeWidgetItem* made_first = nullptr;
    std::vector<pending> todo{{entry, parent, 0}};
    while (!todo.empty()) {
        const pending p = todo.back();
        todo.pop_back();
        // An entry past the limit is counted with its whole subtree and not followed further: with
        // 3 hidden so far and a subtree of 4 the count becomes 7. Taking the smaller of the size
        // and the room left below INT_MAX keeps the sum from overflowing.
        if (p.depth > max_shown_depth) {
            hidden_entries_ += static_cast<int>(std::min<size_t>(subtree(p.entry).size(), INT_MAX - hidden_entries_));
            continue;
        }
        auto* item = new QTreeWidgetItem;
        item->setText(0, text_of(p.entry->label));
        item->setData(0, entry_role, QVariant::fromValue(reinterpret_cast<quintptr>(p.entry)));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
        // The way back from entry to node. An entry that is not shown has no item here, so lookups
        // must be ready for null.
        items_.insert(p.entry, item);
        // Just the first node can lack a parent or need a position. Those after it were queued
        // together with the node they belong under.
        if (!made_first) {
            made_first = item;
            if (!p.parent) tree_->addTopLevelItem(item);
            else if (index >= 0) p.parent->insertChild(index, item);
            else p.parent->addChild(item);
        } else {
            p.parent->addChild(item);
        }
        update_icon(item);
        // Children pushed in reverse so that they are added in order.
        std::vector<ftp_profile*> children;
        for (ftp_profile* c = ftp_profile_tree::first_child_of(p.entry); c; c = ftp_profile_tree::next_of(c))
            children.push_back(c);
        // The last one pushed is the first one taken. For children A and B, B is pushed before A,
        // so A and all that lies under it are added before B.
        for (auto it = children.rbegin(); it != children.rend(); ++it) todo.push_back({*it, item, p.depth + 1});
    }
    return made_first;
}

// A group looks open when it is expanded or when it is the current entry. The second condition
// means that a change of current_ has to refresh both the old and the new node.
void site_manager_dialog::update_icon(QTreeWidgetItem* item) {
    const ftp_profile* entry = entry_of(item);
    if (!entry) return;
    switch (entry->kind) {
        case PROFILE_GROUP:
            item->setIcon(0, item->isExpanded() || entry == current_ ? group_open_icon_ : group_icon_);
            break;
        case PROFILE_SITE: item->setIcon(0, site_icon_); break;
        default: item->setIcon(0, bookmark_icon_); break;
    }
}

// Rebuilds the tree from nothing and goes back to the top entry, so the selection and unsaved
// edits in the fields are lost. The node pointers handed out before are invalid afterwards.
void site_manager_dialog::fill_tree() {
    {
        // Clearing the tree would otherwise report changes of the current node while current_ and
        // items_ still describe the old nodes.
        const QSignalBlocker b(tree_);
        tree_->clear();
        items_.clear();
        current_ = nullptr;
        hidden_entries_ = 0;
        // Counting starts anew with this filling, so showEvent may warn once more.
        told_hidden_ = false;
    }
    ftp_profile* top = sites_.root;
    if (!top) {
        // Without a top entry the fields stay as they are; the commands are still set for having
        // no current entry.
        update_commands();
        return;
    }
    QTreeWidgetItem* top_item;
    {
        const QSignalBlocker b(tree_);
        top_item = add_items(top, nullptr, -1);
        top_item->setExpanded(top->first_child != nullptr);
        // The top group can be neither dragged nor renamed.
        top_item->setFlags(top_item->flags() & ~Qt::ItemIsDragEnabled);
    }
    // No signal arrives from this selection, so the steps of current_item_changed are done by hand
    // below: current entry, icon, fields, commands and status.
    select_item_quietly(top_item);
    current_ = top;
    // Must come after current_ is set, because a current group gets the open icon even when it has
    // no children to expand.
    update_icon(top_item);
    follow_label_ = false;
    modified_ = false;
    show_entry(top);
    update_commands();
    set_status(top->first_child ? 223 : 222);
}

// Moves the selection without running current_item_changed. current_ is left alone, so the caller
// has to bring it into line or, as when going back after a refused change, already has it right.
void site_manager_dialog::select_item_quietly(QTreeWidgetItem* item) {
    const QSignalBlocker b(tree_);
    QTreeWidgetItem* was = tree_->currentItem();
    tree_->setCurrentItem(item);
    if (item) tree_->scrollToItem(item);
    // The icon still goes by the present current_. A caller that changes current_ afterwards has
    // to refresh the old node again, as new_entry does.
    if (was && was != item) update_icon(was);
}

// Runs when another node has become current. The tree has moved on already, so refusing the change
// means selecting the old node again.
void site_manager_dialog::current_item_changed(QTreeWidgetItem* item, QTreeWidgetItem* previous) {
    ftp_profile* entry = entry_of(item);
    // Selecting the entry that is current already is no change, and asking about unsaved edits
    // would be wrong then.
    if (!entry || entry == current_) return;
    if (!may_leave_entry()) {
        // Stay on the entry with the edits; after the event that changed the selection is done.
        QTreeWidgetItem* back = items_.value(current_);
        // The node that the signal names as previous is a fallback for when the current entry has
        // no node.
        select_item_quietly(back ? back : previous);
        // A mouse press selects its node after this signal: put the selection back once more
        // when the press is done.
        QTimer::singleShot(0, this, [this] {
            // Looks the node up again when the timer runs instead of keeping the pointer, as the
            // tree may have been rebuilt by then.
            if (QTreeWidgetItem* item = items_.value(current_)) select_item_quietly(item);
        });
        return;
    }
    // The old entry is remembered because its icon can be worked out only after current_ points
    // elsewhere.
    ftp_profile* old = current_;
    current_ = entry;
    follow_label_ = false;
    if (QTreeWidgetItem* o = items_.value(old)) update_icon(o);
    update_icon(item);
    show_entry(entry);
    update_commands();
    set_status(entry->kind == PROFILE_GROUP ? 225 : 224);
}

// Selecting the node runs current_item_changed before setCurrentItem returns, so current_ already
// tells the outcome. The result is false when the entry has no node or when the user went back to
// unsaved edits.
bool site_manager_dialog::select_entry(ftp_profile* entry) {
    QTreeWidgetItem* item = items_.value(entry);
    if (!item) return false;
    tree_->setCurrentItem(item);
    return current_ == entry;
}

// Yes means going back to save, so that answer refuses the move; another answer lets the edits go.
// True also clears modified_, while the fields keep the edits until show_entry fills them again,
// so a caller that stays on the entry must do that.
bool site_manager_dialog::may_leave_entry() {
    if (modified_) {
        const ui_answer answer = ask_question(
            ui_, this, phrase_or(language_, 232, QStringLiteral("Unsaved Changes")),
            phrase_or(language_, 231, QStringLiteral("This entry has unsaved changes.\nDo you want to go back and save them?")));
        if (answer == ui_answer::yes) return false;
    }
    modified_ = false;
    return true;
}

// ---- the controls

void site_manager_dialog::show_entry(ftp_profile* entry) {
    // Copies an entry into the fields and enables those that its kind uses. It leaves modified_
    // alone: callers clear it when the edits are gone, and on_anonymous_clicked relies on it
    // staying set.
    if (!entry) return;
    detect_asked_ = false;
    connection_source(entry);
    const bool site = entry->kind == PROFILE_SITE;
    const bool bookmark = entry->kind == PROFILE_BOOKMARK;
    const bool group = entry->kind == PROFILE_GROUP;
    {
        // The blockers hold until the end of this scope, so filling the fields neither marks the
        // entry as modified nor lets the host overwrite the name.
        const QSignalBlocker blockers[] = {
            QSignalBlocker(label_), QSignalBlocker(host_),          QSignalBlocker(port_),
            QSignalBlocker(user_),  QSignalBlocker(password_),      QSignalBlocker(directory_),
            QSignalBlocker(local_dir_), QSignalBlocker(list_),      QSignalBlocker(commands_),
            QSignalBlocker(anonymous_), QSignalBlocker(save_password_), QSignalBlocker(detect_time_),
            QSignalBlocker(encryption_), QSignalBlocker(list_mode_), QSignalBlocker(charset_)};
        label_->setText(text_of(entry->label));
        if (group) {
            // A group has none of these values. Emptying the fields keeps those of the entry shown
            // before from staying visible in disabled controls.
            for (QLineEdit* e : {host_, port_, user_, password_, directory_, local_dir_, list_}) e->clear();
            commands_->clear();
            for (QCheckBox* c : {anonymous_, save_password_, detect_time_}) c->setChecked(false);
            encryption_->setCurrentIndex(-1);
            list_mode_->setCurrentIndex(-1);
            charset_->setCurrentIndex(-1);
        } else {
            host_->setText(text_of(entry->host));
            port_->setText(QString::number(entry->host_port));
            // An unknown number (a newer file) shows as plain, which is what it connects with.
            const int shown = encryption_->findData(entry->encryption);
            encryption_->setCurrentIndex(shown >= 0 ? shown : encryption_->findData(static_cast<int>(tls_mode::plain)));
            // The choice that on_encryption_chosen compares against. It is taken from the box and
            // not from the entry, so an unknown number counts as plain.
            encryption_shown_ = encryption_->currentData().toInt();
            anonymous_->setChecked(entry->anonymous_login != 0);
            user_->setText(text_of(entry->user_name));
            password_->setText(text_of(entry->password));
            save_password_->setChecked(entry->save_password != 0);
            directory_->setText(text_of(entry->directory));
            local_dir_->setText(text_of(entry->local_dir));
            detect_time_->setChecked(time_difference_box(entry->time_difference_set));
            list_->setText(text_of(entry->list_params));
            const int mode = list_mode_->findData(entry->list_mode);
            // A number that the box does not offer falls back to the first choice, the automatic
            // one.
            list_mode_->setCurrentIndex(mode >= 0 ? mode : 0);
            // A set the list does not name (written by hand) is kept and shown as it is.
            const QString set = text_of(entry->charset);
            // A name added here stays in the box while the dialog lives, so the next entry with
            // the same name finds it and no second item is made.
            int named = charset_->findData(set);
            if (named < 0) {
                charset_->addItem(set, set);
                named = charset_->count() - 1;
            }
            charset_->setCurrentIndex(named);
            QString commands = text_of(entry->custom_commands);
            // The editor separates lines with a single line feed, while the entry keeps carriage
            // return and line feed. store_entry turns them back.
            commands.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            commands_->setPlainText(commands);
        }
    }
    // The top group's name is fixed; other groups, sites and bookmarks can be renamed.
    label_->setEnabled(!group || entry != sites_.root);
    for (QWidget* w : std::initializer_list<QWidget*>{host_, port_, encryption_, anonymous_, list_, commands_, detect_time_,
                                                      list_mode_, charset_})
        w->setEnabled(site);
    // Has to follow the loop above, which has just enabled detect_time_ for any site. This call
    // sets the same box again and turns it off when the login fields are off.
    set_login_fields_enabled(site && login_fields_enabled(entry->anonymous_login));
    for (QWidget* w : std::initializer_list<QWidget*>{directory_, local_dir_, browse_}) w->setEnabled(site || bookmark);
    // Each caption follows its field.
    for (auto [caption, field] : {std::pair<QLabel*, QWidget*>{label_caption_, label_}, {host_caption_, host_},
                                  {port_caption_, port_}, {user_caption_, user_}, {password_caption_, password_},
                                  {directory_caption_, directory_}, {local_caption_, local_dir_},
                                  {list_caption_, list_}, {commands_caption_, commands_},
                                  {encryption_caption_, encryption_}, {list_mode_caption_, list_mode_},
                                  {charset_caption_, charset_}})
        caption->setEnabled(field->isEnabled());
    // Groups and bookmarks show the basic tab alone. The first tab is chosen next, so that no
    // entry opens on a page it does not have.
    pages_->setTabVisible(1, site);
    pages_->setCurrentIndex(0);
}

// The box for detecting the time difference goes with the login fields. Since store_entry skips
// disabled fields, switching these off also keeps the entry's present values from being
// overwritten.
void site_manager_dialog::set_login_fields_enabled(bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{user_, password_, save_password_, detect_time_}) w->setEnabled(on);
    user_caption_->setEnabled(on);
    password_caption_->setEnabled(on);
}

// Writes the enabled fields into the entry in memory; the file is not touched. Disabled fields are
// skipped, so a bookmark does not lose values that its form cannot edit. False means that nothing
// was stored, because the name is checked before the first assignment.
bool site_manager_dialog::store_entry(ftp_profile* entry) {
    if (!entry) return false;
    if (label_->isEnabled()) {
        const QByteArray label = label_->text().toUtf8();
        // Zero means no problem; another number is the phrase that explains it. The check runs on
        // the encoded bytes, so accented letters count with their full length.
        if (const int problem = label_problem(std::string_view(label.constData(), label.size()))) {
            show_error_box(ui_, language_, this,
                           phrase_or(language_, problem, QStringLiteral("The name is too long.")));
            return false;
        }
        assign(entry->label, label_->text());
    }
    if (host_->isEnabled()) {
        const QByteArray host = host_->text().trimmed().toUtf8();
        const std::string stored = host_from_field(std::string_view(host.constData(), host.size()));
        // Assigning from c_str ends the host at the first zero byte, unlike the other texts, which
        // are stored with their length.
        entry->host.assign(stored.c_str());
    }
    if (port_->isEnabled()) {
        const QByteArray port = port_->text().toLatin1();
        entry->host_port = port_from_text(std::string_view(port.constData(), port.size()));
    }
    // With nothing chosen the box has no data, and reading it would store a zero as the mode.
    if (encryption_->isEnabled() && encryption_->currentIndex() >= 0)
        entry->encryption = encryption_->currentData().toInt();
    if (anonymous_->isEnabled()) entry->anonymous_login = anonymous_->isChecked() ? 1 : 0;
    if (user_->isEnabled()) assign(entry->user_name, user_->text());
    if (password_->isEnabled()) assign(entry->password, password_->text());
    if (save_password_->isEnabled()) entry->save_password = save_password_->isChecked() ? 1 : 0;
    if (directory_->isEnabled()) assign(entry->directory, directory_->text());
    if (local_dir_->isEnabled()) assign(entry->local_dir, local_dir_->text());
    // The old state is passed along with the box, so an entry whose difference was detected
    // earlier need not start again just because it was stored. detect_asked_ tells that the user
    // has ticked the box since the entry was shown.
    if (detect_time_->isEnabled())
        entry->time_difference_set =
            time_difference_from_box(detect_time_->isChecked(), entry->time_difference_set, detect_asked_);
    // These values exist for sites alone. The commands have no enabled check of their own, so this
    // condition is what keeps the empty editor of a bookmark from being stored.
    if (entry->kind == PROFILE_SITE) {
        if (list_->isEnabled()) assign(entry->list_params, list_->text());
        if (list_mode_->isEnabled() && list_mode_->currentIndex() >= 0) entry->list_mode = list_mode_->currentData().toInt();
        if (charset_->isEnabled() && charset_->currentIndex() >= 0) assign(entry->charset, charset_->currentData().toString());
        QString commands = commands_->toPlainText();
        // The editor returns plain line feeds, so each can be replaced without doubling a carriage
        // return. Two commands "A" and "B" are stored with carriage return and line feed between
        // them.
        commands.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        assign(entry->custom_commands, commands);
    }
    // Keeps the node's text in step with the stored name. An entry nested too deeply to be shown
    // has no node.
    if (QTreeWidgetItem* item = items_.value(entry)) item->setText(0, text_of(entry->label));
    return true;
}

// The rules see the current entry and the top of the tree, so this has to run after current_
// changes. Nothing else here decides what is enabled.
void site_manager_dialog::update_commands() {
    const site_commands c = commands_for(current_, sites_.root);
    new_group_->setEnabled(c.new_group);
    new_site_->setEnabled(c.new_site);
    new_bookmark_->setEnabled(c.new_bookmark);
    delete_->setEnabled(c.remove);
    save_->setEnabled(c.save);
    undo_->setEnabled(c.undo);
    connect_->setEnabled(c.connect);
    // The buttons also follow their actions, but an action reports a change only when its state
    // differs. Setting them directly keeps them right when the action already had the wanted
    // state.
    connect_button_->setEnabled(c.connect);
    ok_button_->setEnabled(c.save);
    cancel_button_->setEnabled(c.undo);
}

void site_manager_dialog::set_status(int phrase) {
    status_->setText(phrase_text(language_, phrase));
}

QString site_manager_dialog::status_text() const {
    return status_->text();
}

// Runs on each change of the port text, including the switch made by on_encryption_chosen. For
// other kinds of entry it neither marks a change nor touches the text.
void site_manager_dialog::on_port_changed() {
    modified_ = modified_ || (current_ && current_->kind == PROFILE_SITE);
    if (!current_ || current_->kind != PROFILE_SITE) return;
    const QByteArray typed = port_->text().toLatin1();
    const QString whole = QString::fromStdString(normalised_port_text(std::string_view(typed.constData(), typed.size())));
    // Text that is in its normal form already is left alone, which also leaves the cursor where
    // the user is typing.
    if (whole == port_->text()) return;
    // Without the blocker, replacing the text would call this method again from inside itself.
    const QSignalBlocker b(port_);
    port_->setText(whole);
}

// Takes the mode from the item data and remembers it as the one shown. Choosing the same mode
// again does not count as an edit.
void site_manager_dialog::on_encryption_chosen(int index) {
    if (!current_ || current_->kind != PROFILE_SITE) return;
    const int chosen = encryption_->itemData(index).toInt();
    const int before = encryption_shown_;
    encryption_shown_ = chosen;
    if (chosen == before) return;
    modified_ = true;
    // Implicit TLS has a port of its own: the standard port of one choice becomes the other's.
    constexpr int implicit = static_cast<int>(tls_mode::implicit);
    // Switching to implicit TLS turns port 21 into 990, and switching away turns 990 back into 21.
    // A port the user picked, such as 2121, fits neither test and stays.
    const QString port = port_->text().trimmed();
    if (chosen == implicit && port == QStringLiteral("21")) port_->setText(QStringLiteral("990"));
    else if (before == implicit && port == QStringLiteral("990")) port_->setText(QStringLiteral("21"));
}

void site_manager_dialog::on_anonymous_clicked(bool checked) {
    modified_ = true;
    // The fields are stored first, because show_entry fills them from the entry again and would
    // drop what was typed. If the name is refused the entry is left alone, and the login fields
    // are merely disabled below.
    if (checked && current_ && current_->kind == PROFILE_SITE && store_entry(current_)) {
        apply_anonymous_box(*current_, true, language_);
        show_entry(current_);
    }
    // Unticking does nothing but open the login fields again; it needs no store and no refill.
    set_login_fields_enabled(!checked);
}

void site_manager_dialog::on_browse() {
    const QString folder = ui_.choose_folder(this, phrase_or(language_, 230, QStringLiteral("Select Local Folder")),
                                             local_dir_->text());
    // An empty folder means that nothing was chosen, so the old text stays.
    if (folder.isEmpty()) return;
    local_dir_->setText(QDir::toNativeSeparators(folder));
    modified_ = true;
}

// ---- commands

bool site_manager_dialog::new_entry(int kind) {
    // The new entry becomes the current one, so unsaved edits are settled first. False here leaves
    // the tree as it was.
    if (!current_ || !may_leave_entry()) return false;
    QTreeWidgetItem* current_item = items_.value(current_);
    // Worked out before the entry is created, while the tree still looks the way the place was
    // chosen for.
    const new_entry_place place = place_for_new(current_, kind);
    ftp_profile* made = create_entry(sites_, current_, kind, language_);
    if (!made || !current_item) return false;
    // New sites use TLS whenever the server offers it; files without the key stay plain.
    if (kind == PROFILE_SITE) made->encryption = static_cast<int>(tls_mode::explicit_optional);
    // Marks the entry as unknown to the file until the next successful save. If its edits are
    // declined on connecting, there is no earlier state to restore and the entry itself has to go.
    never_saved_.insert(made);
    QTreeWidgetItem* parent_item = items_.value(place.parent);
    int index = -1;
    // With the current node at position 2 the new one goes to 3. When the place is not behind the
    // current entry, index stays -1 and the node is added at the end.
    if (place.after && parent_item) index = parent_item->indexOfChild(current_item) + 1;
    QTreeWidgetItem* item;
    {
        const QSignalBlocker b(tree_);
        item = add_items(made, parent_item, index);
        if (parent_item) parent_item->setExpanded(true);
    }
    if (parent_item) update_icon(parent_item);
    ftp_profile* old = current_;
    // The selection moves without a signal, so the steps that follow do what current_item_changed
    // would do. The old entry's icon comes after the change of current_, since a group that is no
    // longer current may have to look closed.
    select_item_quietly(item);
    current_ = made;
    if (QTreeWidgetItem* o = items_.value(old)) update_icon(o);
    show_entry(made);
    update_commands();
    // From here on the name copies what is typed as host or folder, until the user edits it.
    follow_label_ = true;
    modified_ = false;
    set_status(kind == PROFILE_GROUP ? 225 : 226);
    // The focus goes to the field that gives the entry its name: the name itself for a group, the
    // host for a site and the remote folder for a bookmark. All of its text is selected, so typing
    // replaces it.
    QLineEdit* focus = kind == PROFILE_GROUP ? label_ : kind == PROFILE_SITE ? host_ : directory_;
    focus->setFocus();
    focus->selectAll();
    return true;
}

void site_manager_dialog::on_delete() {
    // The top group holds everything else and cannot be deleted.
    if (!current_ || current_ == sites_.root) return;
    // The question names the entry and how much lies under it; Enter keeps it.
    QString text = phrase_or(language_, 234, QStringLiteral("Do you really want to delete this entry and everything under it?")) +
                   QStringLiteral("\n\n") + text_of(current_->label);
    // The entry itself is not counted, and the line is left out when nothing lies under it. A
    // group with two sites reports 2.
    if (const size_t below = subtree(current_).size() - 1)
        text += QStringLiteral("\n") + phrase_or(language_, 775, QStringLiteral("Entries under it: ")) +
                QLocale().toString(static_cast<qulonglong>(below));
    const ui_answer answer = ask_question(ui_, this, phrase_or(language_, 233, QStringLiteral("Confirm Delete")), text,
                                          ui_question_buttons::yes_no_default_no);
    if (answer != ui_answer::yes) return;
    ftp_profile* gone = current_;
    QTreeWidgetItem* gone_item = items_.value(gone);
    // Forget the nodes of the whole subtree before it is freed.
    for (const ftp_profile* p : subtree(gone)) items_.remove(p);
    // This too has to walk the subtree before it is freed; records left behind would point at
    // entries that no longer exist.
    forget_subtree(gone);
    // Frees the entry and names the one to show next. The file is not written here, so the
    // deletion reaches it with the next save.
    ftp_profile* next = delete_entry(sites_, gone);
    {
        const QSignalBlocker b(tree_);
        // Deleting a node also removes it from the tree, and the view then picks another current
        // node. With the signals blocked that cannot reach current_item_changed while current_
        // still points at the freed entry.
        delete gone_item;
    }
    current_ = next;
    // Edits to the deleted entry are gone with it, so no later question may ask about them.
    modified_ = false;
    follow_label_ = false;
    if (QTreeWidgetItem* item = items_.value(next)) {
        select_item_quietly(item);
        update_icon(item);
    }
    show_entry(next);
    update_commands();
}

// Writes the whole tree, not just the current entry. Fields that have not been stored are not part
// of it, so callers run store_entry first.
bool site_manager_dialog::save_file() {
    vxval path;
    assign(path, site_file_);
    if (save_profiles(sites_, path, master_key_) == PROFILES_SAVED) {
        // The file now holds the whole tree, declined edits included.
        never_saved_.clear();
        declined_.clear();
        // A warning and not a failure: the sites are in the file, so the result is still true.
        if (passwords_left_out(sites_, master_key_))
            ui_.show_warning(this, windowTitle(),
                             phrase_or(language_, PHRASE_PASSWORDS_NOT_STORED,
                                       QStringLiteral("No master password is set, so stored passwords were left out.")));
        return true;
    }
    // The tree in memory keeps every change; the previous file is left whole.
    show_error_box(ui_, language_, this,
                   phrase_or(language_, 244, QStringLiteral("Can't write the site file site_profiles.xml.")) +
                       QStringLiteral("\n") + QDir::toNativeSeparators(site_file_));
    return false;
}

bool site_manager_dialog::on_save() {
    if (!current_ || current_ == sites_.root) return false;
    if (!store_entry(current_)) return false;
    // Cleared before the file is written, because the edits are in the entry by now. If writing
    // fails they stay in memory and go out with the next save.
    modified_ = false;
    const bool saved = save_file();
    set_status(saved ? 227 : 244);
    return saved;
}

void site_manager_dialog::on_undo() {
    if (!current_ || current_ == sites_.root) return;
    // Fills the fields from the entry again, which still has the values last stored. modified_ is
    // cleared by hand, as the filling is silent.
    show_entry(current_);
    modified_ = false;
    follow_label_ = false;
    set_status(228);
}

// Stores, checks, settles what the file should keep, closes the dialog and then starts the
// connection. A refused name or missing information ends it early, with the dialog still open on
// the entry.
void site_manager_dialog::on_connect_command() {
    if (!current_ || (current_->kind != PROFILE_SITE && current_->kind != PROFILE_BOOKMARK)) return;
    ftp_profile* entry = current_;
    connection_source(entry);
    // The fields as they were before this edit, for a No to the save question.
    auto before = std::make_shared<ftp_profile>(*entry);
    // The copy is meant for its fields alone, so its links into the tree are emptied.
    // drop_declined_changes puts the entry's own links back when it uses the copy.
    static_cast<vxnode&>(*before) = vxnode{};
    if (!store_entry(entry)) return;
    // Looks at the stored entry and not at the fields, so it has to follow store_entry. Zero means
    // that the entry can be connected with.
    if (const int problem = connect_check(*entry)) {
        ui_.show_error(this, phrase_or(language_, PHRASE_MISSING_INFORMATION, QStringLiteral("Missing Information")),
                       phrase_text(language_, problem));
        return;
    }
    if (modified_) {
        const ui_answer answer = ask_question(
            ui_, this, phrase_or(language_, 232, QStringLiteral("Unsaved Changes")),
            phrase_or(language_, 245, QStringLiteral("This entry has been changed. Save the sites before connecting?")));
        if (answer == ui_answer::yes) {
            // save_file reports a failed write itself, and the connection goes ahead with the
            // values in memory.
            if (save_file()) set_status(227);
        } else if (!declined_.contains(entry)) {
            // Connect with the edits, but the file (also the one written at exit) keeps what
            // it had: the first state declined is the one the file has.
            declined_.insert(entry, never_saved_.contains(entry) ? declined_entry{true, nullptr}
                                                                 : declined_entry{false, before});
        }
        // The question has been answered either way, so closing the dialog need not ask again.
        modified_ = false;
    }
    // Removing before appending keeps an entry in the list once and puts the latest connection
    // last: A, B and then A again gives B, A.
    connected_.removeAll(entry);
    connected_.append(entry);
    // The dialog closes before the handlers run, so whatever they open does not appear behind a
    // modal window.
    accept();
    if (on_connect) on_connect(*entry);
    const QString local = text_of(entry->local_dir);
    if (!local.isEmpty() && on_local_folder) on_local_folder(local);
}

// Removes the records kept about these entries. It follows the links of the tree, so it must run
// while the entries still exist.
void site_manager_dialog::forget_subtree(const ftp_profile* top) {
    for (const ftp_profile* p : subtree(top)) {
        never_saved_.remove(p);
        declined_.remove(p);
        connected_.removeAll(const_cast<ftp_profile*>(p));
    }
}

// Puts the tree in memory back to what the file should hold. Ends with a full rebuild of the
// nodes, because deleted entries leave theirs behind.
void site_manager_dialog::drop_declined_changes() {
    if (declined_.isEmpty()) return;
    // Never-saved entries go with their subtrees; the others take back the file's fields but
    // keep their place and what this run detected.
    std::vector<ftp_profile*> gone;
    for (auto it = declined_.begin(); it != declined_.end(); ++it) {
        // The map's keys are const pointers, but the entries belong to the tree that this dialog
        // edits.
        auto* entry = const_cast<ftp_profile*>(it.key());
        if (it->never_saved) {
            // Only noted here: deleting at once would let forget_subtree remove items from
            // declined_ while the loop is still walking through it.
            gone.push_back(entry);
            continue;
        }
        // The saved copy has empty links, so assigning it whole would cut the entry out of the
        // tree. The real links are set aside and put back after the assignment.
        const vxnode links = *entry;
        const int32_t difference = entry->time_difference;
        const int32_t detect = entry->time_difference_set;
        *entry = *it->saved;
        static_cast<vxnode&>(*entry) = links;
        entry->time_difference = difference;
        entry->time_difference_set = detect;
    }
    declined_.clear();
    for (ftp_profile* entry : gone) {
        // One may lie under another that went already.
        bool still_there = false;
        // The address is only compared with those still in the tree and not read, as it may belong
        // to a freed entry. With a new group and a new site under it both declined, deleting the
        // group first takes the site along, and the search then skips it.
        for (ftp_profile* p = sites_.root; p && !still_there; p = ftp_profile_tree::next_preorder(p))
            still_there = p == entry;
        if (!still_there) continue;
        forget_subtree(entry);
        delete_entry(sites_, entry);
    }
    // Must follow the deletions: until the tree is rebuilt, items_ and current_ may point at
    // entries that were freed.
    fill_tree();
}

void site_manager_dialog::on_close() {
    if (!may_leave_entry()) return;
    // Dropped edits must not come back when the dialog is shown again.
    if (current_) show_entry(current_);
    // Calls the base class by name, because the dialog's own reject leads back to on_close and
    // would never end.
    QDialog::reject();
}

// Escape and the window's close button arrive here, so they ask about unsaved edits just like the
// Close command.
void site_manager_dialog::reject() {
    on_close();
}

void site_manager_dialog::on_help_command() {
    // A handler takes over completely; without one the page is opened from the help folder beside
    // the program.
    if (on_help) {
        on_help("0200.html");
        return;
    }
    const QString page = QCoreApplication::applicationDirPath() + QStringLiteral("/help/0200.html");
    if (!ui_.open_with_desktop(page))
        show_error_box(ui_, language_, this, phrase_or(language_, 64, QStringLiteral("Can't open file ")) + page);
}

// Moves the entry in the profile tree first and then its node, so that both show the same order.
// False means that neither was touched.
bool site_manager_dialog::drop_entry_onto(ftp_profile* dragged, ftp_profile* target) {
    QTreeWidgetItem* item = items_.value(dragged);
    QTreeWidgetItem* target_item = items_.value(target);
    // The order of the tests matters: drop_entry changes the tree when it succeeds, so both nodes
    // have to be known before it is called.
    if (!item || !target_item || !drop_entry(sites_, dragged, target)) return false;
    const QSignalBlocker b(tree_);
    QTreeWidgetItem* old_parent = item->parent();
    // Taking a node out does not free it or its children, so the pointers in items_ stay valid
    // through the move.
    if (old_parent) old_parent->takeChild(old_parent->indexOfChild(item));
    else tree_->takeTopLevelItem(tree_->indexOfTopLevelItem(item));
    // The node becomes the first child of its target, and the target is expanded so that the moved
    // entry can be seen.
    target_item->insertChild(0, item);
    target_item->setExpanded(true);
    update_icon(target_item);
    // Taking the node out dropped the selection: the current entry stays current.
    if (QTreeWidgetItem* current = items_.value(current_)) {
        // The signals are still blocked, so this neither asks about unsaved edits nor fills the
        // fields again; text being typed survives the move.
        tree_->setCurrentItem(current);
        tree_->scrollToItem(current);
    }
    return true;
}

bool site_manager_dialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tree_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The key is consumed even when deleting is not allowed, so it does not travel on to the
        // tree or the dialog.
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            if (delete_->isEnabled()) delete_->trigger();
            return true;
        }
        // Enter connects for sites and bookmarks, and consuming it keeps the default button from
        // acting on the same key press. On a group it passes through to the normal handling.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && current_ &&
            (current_->kind == PROFILE_SITE || current_->kind == PROFILE_BOOKMARK)) {
            connect_->trigger();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void site_manager_dialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Warns once for each filling of the tree and not at every showing, because fill_tree resets
    // told_hidden_ together with the count.
    if (hidden_entries_ == 0 || told_hidden_) return;
    told_hidden_ = true;
    // Once the dialog is on screen, so that the box has a window to stand over.
    QTimer::singleShot(0, this, [this] {
        QString text = phrase_or(language_, PHRASE_ENTRIES_TOO_DEEP,
                                 QStringLiteral("Some entries are nested too deeply to be shown here:"));
        text += QStringLiteral(" %1").arg(hidden_entries_);
        ui_.show_warning(this, windowTitle(), text);
    });
}

// Runs the dialog until it closes and returns its result code. The position is worked out against
// the parent's top-level window, since the parent may be a widget somewhere inside it.
int site_manager_dialog::run() {
    if (parentWidget()) centre_over_window(this, parentWidget()->window());
    else centre_on_screen(this);
    return exec();
}
