/*
 * Builds the main window around four docks: the two browsers sit in a nested main window in the
 * middle, the log and the queue in the top and bottom zones of the outer one. The constructor
 * makes docks, then panels, actions, menus and toolbar, in that order, because later steps look up
 * what earlier ones made by object name. Layout moves between settings and window through
 * restore_layout() and save_layout(), while remembered heights and band shares keep the zones'
 * proportions as panels hide or the window resizes. Closing and quick compare run their slow part
 * on a worker thread and post the result back to the UI thread, so both threads must be joined
 * before the window goes.
 */
#include "gui/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QResizeEvent>
#include <cmath>
#include <QDockWidget>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShortcut>
#include <QAbstractItemView>
#include <QThread>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <sstream>

#include "browsers/local_file_lister.h"
#include "config/global_ftp_settings.h"
#include "gui/about_box.h"
#include "gui/dialog_geometry.h"
#include "gui/gui_support.h"
#include "gui/local_browser_panel.h"
#include "gui/local_panel_extras.h"
#include "gui/menu_copies.h"
#include "gui/ui_services.h"
#include "queue/ftp_queue_item.h"
#include "queue/ftp_queue_process_manager.h"
#include "sync/quick_compare.h"

// ---------------------------------------------------------------- rules

bool zone_accepts(window_zone zone, window_panel panel) {
    // The two browsers belong to the middle and nothing else does: a browser in the top zone is
    // refused, and so is the log in the middle, while the log or the queue may go to top or
    // bottom.
    const bool browser = panel == window_panel::local_browser || panel == window_panel::remote_browser;
    return browser ? zone == window_zone::middle : zone != window_zone::middle;
}

// The first positive height wins, in the order of the arguments: 0, 0, 180, 120 gives 180. When
// none is positive the result is 0, which callers take as a sign to leave the zone's size alone.
int zone_height_back(int current, int panel, int remembered, int stored) {
    for (int h : {current, panel, remembered, stored})
        if (h > 0) return h;
    return 0;
}

// Writes each band as id, position, width and a 0 or 1 for the line break, with semicolons between
// bands and none at the end. Bands {1, 0, 800, false} and {2, 1, 600, true} become
// "1,0,800,0;2,1,600,1", and no bands become an empty text. parse_cool_bands() reads the same
// form.
std::string format_cool_bands(const std::vector<cool_band>& bands) {
    std::string out;
    for (const cool_band& b : bands) {
        if (!out.empty()) out += ';';
        out += std::to_string(b.id) + ',' + std::to_string(b.position) + ',' + std::to_string(b.width) + ',' +
               (b.line_break ? '1' : '0');
    }
    return out;
}

// Reads what format_cool_bands() writes and drops a damaged band without losing the others:
// "1,0,800,0;2,x,600,1" yields just the first band, because the second stops at "x" with one field
// found. Fields after the fourth are ignored, and an empty text gives an empty list.
std::vector<cool_band> parse_cool_bands(const std::string& text) {
    std::vector<cool_band> out;
    std::stringstream bands(text);
    std::string band;
    while (std::getline(bands, band, ';')) {
        std::stringstream fields(band);
        std::string field;
        long values[4];
        int found = 0;
        while (found < 4 && std::getline(fields, field, ',')) {
            char* end = nullptr;
            // strtol leaves errno alone on success, so a range error left by an earlier call would
            // otherwise reject a good number.
            errno = 0;
            const long v = std::strtol(field.c_str(), &end, 10);
            // An empty field needs its own test, since strtol then stops at the terminator just as
            // it does after a complete number. The bounds keep each value well inside int, which
            // the casts below rely on. Leaving the loop here keeps found below 4, and that
            // discards the band.
            if (field.empty() || *end != '\0' || errno != 0 || v < -1000000 || v > 1000000) break;
            values[found++] = v;
        }
        if (found < 4) continue;
        out.push_back({static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
                       values[3] != 0});
    }
    return out;
}

// ---------------------------------------------------------------- the window

namespace {

constexpr int log_index = static_cast<int>(window_panel::log);

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// Callers ask for the top and bottom zones only. The left area stands for the middle zone, whose
// docks live in the nested window and have no area in this one.
Qt::DockWidgetArea area_of(window_zone zone) {
    switch (zone) {
        case window_zone::top: return Qt::TopDockWidgetArea;
        case window_zone::bottom: return Qt::BottomDockWidgetArea;
        default: return Qt::LeftDockWidgetArea;
    }
}

// The names the settings keep for the panels of the top and bottom zones.
QString stored_name(window_panel panel) {
    // These names are keys in the settings and differ from the dock's object name for the log,
    // which is "pRichEdit". save_layout() writes them and restore_layout() compares against them,
    // so changing one makes stored zone lists miss that panel.
    return panel == window_panel::queue ? QStringLiteral("QueuePanel") : QStringLiteral("LogRichEdit");
}

// A saved state is binary and can hold zero bytes, while the settings take it through C strings.
// Base64 keeps it to plain ASCII, which also makes the Latin-1 conversion lossless.
QString state_text(const QByteArray& state) { return QString::fromLatin1(state.toBase64()); }

}  // namespace

// The web page of the program (its caption is a phrase of the menu).
static const char* const web_page_address = "https://kqv.example/";

// The order of the steps matters. The docks must exist before panels are put in them, the local
// panel before build_menus() copies its menu actions, and the actions before the menus and the
// toolbar, which fetch them by name. The lister is created in the initializer list because the
// panel and its extras keep working on it.
kqv_main_window::kqv_main_window(global_ftp_settings& settings, ui_services& ui, const vxlang* language, QWidget* parent)
    : QMainWindow(parent),
      settings_(settings),
      ui_(ui),
      language_(language),
      local_browser_(std::make_unique<vx_local_file_lister>(settings, language)) {
    setObjectName("TvexoKQV");
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks);
    // The zones' panels sit side by side across the full width; the corners go to the zones.
    setCorner(Qt::TopLeftCorner, Qt::TopDockWidgetArea);
    setCorner(Qt::TopRightCorner, Qt::TopDockWidgetArea);
    setCorner(Qt::BottomLeftCorner, Qt::BottomDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::BottomDockWidgetArea);
    local_browser_->load_settings();

    // A main window inside the main window gives the browsers a docking area of their own, so they
    // can be rearranged side by side or stacked without ever landing among the log and the queue.
    middle_ = new QMainWindow(this, Qt::Widget);
    middle_->setWindowFlags(Qt::Widget);  // a zone inside this window, not a window of its own
    middle_->setObjectName("MiddleZone");
    middle_->setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks);
    // The docks are meant to fill the whole middle zone, so the central widget between them is
    // limited to a width of zero and takes no room from them.
    auto* filler = new QWidget(middle_);
    filler->setMaximumWidth(0);
    middle_->setCentralWidget(filler);
    setCentralWidget(middle_);

    make_dock("LocalBrowserPanel", 160, "Local browser", window_panel::local_browser);
    make_dock("RemoteBrowserPanel", 161, "Remote browser", window_panel::remote_browser);
    make_dock("QueuePanel", 162, "Transfer queue", window_panel::queue);
    make_dock("pRichEdit", 163, "Log", window_panel::log);

    // The dock owns the panel once put_panel() has run, while the window owns the lister that the
    // panel uses. That is why the destructor deletes this dock by hand instead of leaving it to
    // the window's children.
    local_panel_ = new local_browser_panel(*local_browser_, ui, language);
    local_extras_ = std::make_unique<local_panel_extras>(*local_browser_, ui, language);
    local_panel_->set_extras(local_extras_.get());
    put_panel(dock(window_panel::local_browser), local_panel_);
    local_panel_->set_folder_pane_visible(settings.local_browser_folder_pane_visible);
    local_panel_->set_folder_pane_width(settings.local_browser_folder_pane_width);
    // Stand-ins until the wiring gives the real panels.
    put_panel(dock(window_panel::remote_browser), new QWidget);
    put_panel(dock(window_panel::queue), new QWidget);
    set_log_panel(new QPlainTextEdit);

    build_actions();
    build_menus();
    build_toolbar();
    connect(local_panel_, &browser_panel::folder_pane_toggled, this, [this] { update_view_checks(); });

    // Registered by the address of the settings, and withdrawn with the same address at the start
    // of the destructor.
    keep_dialog_geometries(&settings_);
    installEventFilter(this);  // separator drags: the bands' shares
    about_ = new vx_about_box(language, this);
    about_->setObjectName("about_box");
    set_status(phrase_or(language, 196, "Not connected"));
    update_connected();
    update_view_checks();
}

// The threads are joined first, since both workers capture this object and post calls to it. Next
// the signals of docks and panels are cut, because a dock that is hidden while being destroyed
// would otherwise call update_view_checks() on a window already half gone.
kqv_main_window::~kqv_main_window() {
    stop_keeping_dialog_geometries(&settings_);
    if (close_thread_.joinable()) close_thread_.join();
    join_quick_compare();
    // The panels and docks go after this object's own parts: none may call back into it.
    for (QDockWidget* d : docks_)
        if (d) QObject::disconnect(d, nullptr, this, nullptr);
    for (QObject* panel : {static_cast<QObject*>(local_panel_), static_cast<QObject*>(remote_panel_)})
        if (panel) QObject::disconnect(panel, nullptr, this, nullptr);
    // The remote panel is not deleted here: its dock owns it and goes later with the window's
    // other children. Only the pointer is cleared.
    remote_panel_ = nullptr;
    // The panel uses the browser: it goes first (children would otherwise outlive the member).
    delete docks_[static_cast<int>(window_panel::local_browser)];
    docks_[static_cast<int>(window_panel::local_browser)] = nullptr;
    local_panel_ = nullptr;
}

// Creates one dock, enters it in docks_ under the panel's number and places it in its default
// area: browsers left and right in the nested window, the log on top and the queue at the bottom
// of the outer one. The dock is empty until put_panel() fills it.
QDockWidget* kqv_main_window::make_dock(const QString& name, int phrase, const QString& fallback, window_panel panel) {
    const bool browser = panel == window_panel::local_browser || panel == window_panel::remote_browser;
    QMainWindow* host = browser ? middle_ : this;
    auto* d = new QDockWidget(phrase_or(language_, phrase, fallback), host);
    // saveState() and restoreState() recognise docks by object name, so a renamed dock no longer
    // finds its place in a stored layout.
    d->setObjectName(name);
    d->setAccessibleName(d->windowTitle());
    // Never floating, never closed by its own button: the View menu shows and hides panels.
    d->setFeatures(QDockWidget::DockWidgetMovable);
    // For the log and the queue the loop yields top and bottom. For a browser it yields nothing,
    // which is why browsers get all areas below: each area of the nested window still belongs to
    // the middle zone.
    Qt::DockWidgetAreas areas;
    for (window_zone z : {window_zone::top, window_zone::bottom})
        if (zone_accepts(z, panel)) areas |= area_of(z);
    d->setAllowedAreas(browser ? Qt::AllDockWidgetAreas : areas);
    docks_[static_cast<int>(panel)] = d;
    if (browser) {
        middle_->addDockWidget(panel == window_panel::local_browser ? Qt::LeftDockWidgetArea : Qt::RightDockWidgetArea, d);
    } else {
        addDockWidget(panel == window_panel::log ? Qt::TopDockWidgetArea : Qt::BottomDockWidgetArea, d);
        // A panel dropped on a zone that had none gives that zone its height back.
        connect(d, &QDockWidget::dockLocationChanged, this, [this, d](Qt::DockWidgetArea area) {
            if (area == Qt::TopDockWidgetArea || area == Qt::BottomDockWidgetArea)
                give_height_back(area == Qt::TopDockWidgetArea ? window_zone::top : window_zone::bottom, d);
        });
    }
    // The signal's argument is ignored on purpose. It is also false for a dock that is merely
    // covered by another tab, while the marks in the View menu follow whether the panel has been
    // hidden.
    connect(d, &QDockWidget::visibilityChanged, this, [this] { update_view_checks(); });
    return d;
}

// The old widget is read before setWidget() replaces it, and deleted through the event loop so
// that a signal it is just delivering can finish. Putting the same widget in again must not delete
// it, hence the comparison.
void kqv_main_window::put_panel(QDockWidget* d, QWidget* panel) {
    QWidget* old = d->widget();
    d->setWidget(panel);
    if (old && old != panel) old->deleteLater();
}

QDockWidget* kqv_main_window::dock(window_panel panel) const { return docks_[static_cast<int>(panel)]; }

// Searches the window's children by object name and gives null for an unknown one. The names
// passed to make_action() therefore work as keys, and a misspelt one shows up only at run time.
QAction* kqv_main_window::action(const QString& name) const { return findChild<QAction*>(name); }

// The lister is not owned. It has to outlive the quick compare and close threads, which work on a
// copy of this pointer. With null, Disconnect and Add bookmark are disabled.
void kqv_main_window::set_remote_browser(vx_ftp_file_lister* remote) {
    remote_ = remote;
    update_connected();
}

// The queue's own type wins over whatever was chosen in the window before. set_transfer_type()
// then writes the value back, so an out-of-range 7 in the queue becomes 2 there as well.
void kqv_main_window::set_queue(ftp_queue_process_manager* queue) {
    queue_ = queue;
    if (queue_) set_transfer_type(queue_->transfer_type.load());
}

void kqv_main_window::set_remote_panel(QWidget* panel) {
    put_panel(dock(window_panel::remote_browser), panel);
    // A plain widget gives null here. The window then has no remote panel: its menu is emptied and
    // disabled, and the folder tree command is switched off.
    remote_panel_ = qobject_cast<browser_panel*>(panel);
    if (remote_panel_) {
        // Each panel learns of the other, so both links have to be renewed whenever the remote
        // panel changes.
        remote_panel_->set_peer_panel(local_panel_);
        local_panel_->set_peer_panel(remote_panel_);
        connect(remote_panel_, &browser_panel::folder_pane_toggled, this, [this] { update_view_checks(); });
        remote_panel_->set_folder_pane_visible(settings_.remote_browser_folder_pane_visible);
        remote_panel_->set_folder_pane_width(settings_.remote_browser_folder_pane_width);
    }
    rebuild_remote_menu();
    update_view_checks();
}

void kqv_main_window::set_queue_panel(QWidget* panel) {
    put_panel(dock(window_panel::queue), panel);
    // The queue's list gets the Queue menu's commands as its context menu, by mouse and keys.
    auto* list = panel ? panel->findChild<QAbstractItemView*>() : nullptr;
    // A list with another policy already has a context menu and keeps it. This also stops a second
    // call with the same list, whose policy was changed below, from giving it two menus.
    if (!list || list->contextMenuPolicy() != Qt::DefaultContextMenu) return;
    // The menu is a child of the panel and also the receiver of the connection below, so menu and
    // connection both end with the panel. Its entries are the Queue menu's own actions, not
    // copies, and share their enabled state.
    auto* menu = new QMenu(panel);
    menu->setObjectName("queue_context_menu");
    menu->addAction(action("miQKillSelected"));
    menu->addAction(action("miQKillAll"));
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QWidget::customContextMenuRequested, menu,
            [list, menu](const QPoint& pos) { menu->popup(list->viewport()->mapToGlobal(pos)); });
    open_context_menu_by_keys(list);
}

void kqv_main_window::set_log_panel(QWidget* panel) {
    put_panel(dock(window_panel::log), panel);
    if (auto* view = qobject_cast<QAbstractScrollArea*>(panel)) open_context_menu_by_keys(view);
}

// ---------------------------------------------------------------- actions, menus, toolbar

QAction* kqv_main_window::make_action(const QString& name, int phrase, const QString& fallback, const QString& icon,
                                      void (kqv_main_window::*slot)()) {
    // The action becomes a child of the window, which is what lets action() find it. A null slot
    // is passed when the handler needs an argument, such as a type or a panel; the caller then
    // connects it.
    auto* a = new QAction(phrase_or(language_, phrase, fallback), this);
    a->setObjectName(name);
    if (!icon.isEmpty()) a->setIcon(QIcon::fromTheme(icon));
    if (slot) connect(a, &QAction::triggered, this, slot);
    return a;
}

void kqv_main_window::build_actions() {
    make_action("miSiteManager", 237, "Site manager...", "network-server", &kqv_main_window::cmd_site_manager)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    make_action("miSiteConnect", 184, "Connect...", "network-transmit-receive", &kqv_main_window::cmd_site_manager);
    make_action("miSiteDisconnect", 185, "Disconnect", "network-offline", &kqv_main_window::cmd_disconnect);
    make_action("miNewSite", 498, "New site...", "document-new", &kqv_main_window::cmd_new_site);
    make_action("miBookmark", 246, "Add bookmark", "bookmark-new", &kqv_main_window::cmd_bookmark)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    auto* exit = make_action("miExit", 385, "Exit", "application-exit", &kqv_main_window::cmd_exit);
    exit->setShortcut(QKeySequence::Quit);
    exit->setMenuRole(QAction::QuitRole);

    transfer_types_ = new QActionGroup(this);
    transfer_types_->setExclusive(true);
    const struct { const char* name; int phrase; const char* fallback; const char* icon; } types[] = {
        {"miBinary", 108, "Binary", "application-x-executable"},
        {"miAscii", 109, "ASCII", "text-x-generic"},
        {"miAutomatic", 110, "Automatic", "emblem-system"},
    };
    // The index is the transfer type itself: 0 binary, 1 ASCII, 2 automatic. It is stored in the
    // action, handed to the queue and used as a position in the group and in the hints of
    // update_transfer_button(), so these orders must stay in step.
    for (int i = 0; i < 3; ++i) {
        QAction* a = make_action(types[i].name, types[i].phrase, types[i].fallback, types[i].icon, nullptr);
        a->setCheckable(true);
        // In the menu the mark shows which type is chosen; an icon there would take its place.
        a->setIconVisibleInMenu(false);
        a->setData(i);
        transfer_types_->addAction(a);
        // triggered comes from the user's choice and not from setChecked(), so set_transfer_type()
        // can move the mark without being called again by it.
        connect(a, &QAction::triggered, this, [this, i] { set_transfer_type(i); });
    }

    make_action("miQKillAll", 260, "Stop and remove all", "process-stop", &kqv_main_window::cmd_stop_all);
    make_action("miQKillSelected", 261, "Stop and remove selected", "edit-delete", &kqv_main_window::cmd_stop_selected);
    make_action("miSync", 282, "Synchronize folders...", "view-refresh", &kqv_main_window::cmd_synchronize);
    make_action("miQCAll", 435, "Files and folders", "edit-select-all", &kqv_main_window::cmd_qc_all);
    make_action("miQCFiles", 434, "Files", "text-x-generic", &kqv_main_window::cmd_qc_files);
    make_action("miQCFolders", 495, "Folders", "folder", &kqv_main_window::cmd_qc_folders);
    // The toolbar's quick compare: files and folders.
    make_action("tbQCAction", 433, "Quick compare", "edit-find-replace", &kqv_main_window::cmd_qc_all);
    make_action("miExecuteUserCommands", 438, "Execute FTP commands", "utilities-terminal",
                &kqv_main_window::cmd_user_commands);
    make_action("miSettings", 360, "Settings...", "preferences-system", &kqv_main_window::cmd_settings);

    const struct { const char* name; int phrase; const char* fallback; window_panel panel; } views[] = {
        {"miLocalBrowserView", 160, "Local browser", window_panel::local_browser},
        {"miRemoteBrowserView", 161, "Remote browser", window_panel::remote_browser},
        {"miQueueView", 162, "Transfer queue", window_panel::queue},
        {"miLogView", 163, "Log", window_panel::log},
    };
    for (const auto& v : views) {
        QAction* a = make_action(v.name, v.phrase, v.fallback, QString(), nullptr);
        a->setCheckable(true);
        const window_panel panel = v.panel;
        // Qt has already flipped the check when triggered arrives, so the argument is the state
        // the user wants: true shows the panel.
        connect(a, &QAction::triggered, this, [this, panel](bool on) { show_panel(panel, on); });
    }
    make_action("miLocalBrowserFoldersView", 165, "Local folder tree", QString(), &kqv_main_window::cmd_local_folders)
        ->setCheckable(true);
    make_action("miRemoteBrowserFoldersView", 186, "Remote folder tree", QString(), &kqv_main_window::cmd_remote_folders)
        ->setCheckable(true);

    make_action("miContents", 365, "Contents", "help-contents", &kqv_main_window::cmd_contents)
        ->setShortcut(QKeySequence::HelpContents);
    make_action("miSupport", 366, "Support", "help-faq", &kqv_main_window::cmd_support);
    make_action("miAbout", 367, "About KQV", "help-about", &kqv_main_window::cmd_about)->setMenuRole(QAction::AboutRole);
    make_action("miWebPage", 670, "KQV on the web", "web-browser", &kqv_main_window::cmd_web_page);
}

void kqv_main_window::build_menus() {
    // Created without a parent, since the band's addWidget() takes it over. It is deliberately not
    // the window's own menuBar(), which is fixed at the top and could not move or change places
    // with the command bar.
    menu_bar_ = new QMenuBar;
    menu_bar_->setObjectName("MainMenu1");
    menu_bar_->setNativeMenuBar(false);  // it lives in its band of the cool bar

    auto add_menu = [this](const char* name, int phrase, const QString& fallback) {
        QMenu* m = menu_bar_->addMenu(phrase_or(language_, phrase, fallback));
        m->setObjectName(name);
        // The menu's action gets a name of its own, "miQueue" becoming "miQueueMenu", so that
        // looking up an action by name can tell a menu's title from a command.
        m->menuAction()->setObjectName(QString::fromLatin1(name) + "Menu");
        return m;
    };
    QMenu* site = add_menu("miSite", 183, "Site");
    for (const char* n : {"miSiteManager", "miSiteConnect", "miSiteDisconnect", "miNewSite", "miBookmark"})
        site->addAction(action(n));
    site->addSeparator();
    site->addAction(action("miExit"));

    local_menu_ = add_menu("miLocalBrowser", 253, "Local");
    add_menu_copies(local_menu_, local_panel_->menu_actions());
    remote_menu_ = add_menu("miRemoteBrowser", 254, "Remote");

    QMenu* types = add_menu("miTransferType", 257, "Transfer type");
    types->addActions(transfer_types_->actions());

    QMenu* queue = add_menu("miQueue", 259, "Queue");
    queue->addAction(action("miQKillAll"));
    queue->addAction(action("miQKillSelected"));

    QMenu* tools = add_menu("miTools", 281, "Tools");
    tools->addAction(action("miSync"));
    QMenu* qc = tools->addMenu(phrase_or(language_, 433, "Quick compare"));
    qc->setObjectName("miQC");
    qc->menuAction()->setObjectName("miQCMenu");
    qc->setIcon(QIcon::fromTheme("edit-find-replace"));
    for (const char* n : {"miQCAll", "miQCFiles", "miQCFolders"}) qc->addAction(action(n));
    tools->addAction(action("miExecuteUserCommands"));
    tools->addSeparator();
    tools->addAction(action("miSettings"));

    QMenu* view = add_menu("miView", 164, "View");
    for (const char* n : {"miLocalBrowserView", "miLocalBrowserFoldersView", "miRemoteBrowserView",
                          "miRemoteBrowserFoldersView"})
        view->addAction(action(n));
    view->addSeparator();
    view->addAction(action("miQueueView"));
    view->addAction(action("miLogView"));

    QMenu* help = add_menu("miHelp", 364, "Help");
    help->addAction(action("miContents"));
    help->addAction(action("miSupport"));
    help->addSeparator();
    help->addAction(action("miAbout"));
    help->addAction(action("miWebPage"));

    // The toolbar button's menu holds the same three actions as the Transfer type menu, so the
    // marks in both always agree.
    transfer_type_menu_ = new QMenu(this);
    transfer_type_menu_->setObjectName("transfer_type_menu");
    transfer_type_menu_->addActions(transfer_types_->actions());

    menu_band_ = new QToolBar(phrase_or(language_, 671, "Menu bar"), this);
    // As with the docks, the saved window state finds a toolbar by its object name.
    menu_band_->setObjectName("ToolBar2");
    menu_band_->setAccessibleName(menu_band_->windowTitle());
    menu_band_->setFloatable(false);
    menu_band_->setAllowedAreas(Qt::TopToolBarArea);
    menu_band_->addWidget(menu_bar_);
    addToolBar(Qt::TopToolBarArea, menu_band_);
    // There is no remote panel yet, so this leaves the Remote menu empty and disabled.
    // set_remote_panel() runs it again when one arrives.
    rebuild_remote_menu();
    give_mnemonics(menu_bar_);
    // F10 opens the first menu; the arrows then walk the menu bar.
    auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
    f10->setObjectName("menu_bar_key");
    connect(f10, &QShortcut::activated, this, [this] {
        if (!menu_bar_->actions().isEmpty()) menu_bar_->setActiveAction(menu_bar_->actions().first());
    });
}

// Runs after build_menus(), because the transfer type button opens the menu made there and the
// break below has to follow the menu band.
void kqv_main_window::build_toolbar() {
    command_bar_ = new QToolBar(phrase_or(language_, 672, "Commands"), this);
    command_bar_->setObjectName("ToolBar1");
    command_bar_->setAccessibleName(command_bar_->windowTitle());
    command_bar_->setFloatable(false);
    command_bar_->setAllowedAreas(Qt::TopToolBarArea);
    const int side = design_px(this, 24);
    command_bar_->setIconSize(QSize(side, side));

    auto add_button = [this](const char* action_name, const char* button_name, int hint, const QString& fallback) {
        QAction* a = action(action_name);
        command_bar_->addAction(a);
        QWidget* w = command_bar_->widgetForAction(a);
        // The same action may sit on two buttons: the second gets its own copy of the hint.
        w->setObjectName(button_name);
        w->setToolTip(phrase_or(language_, hint, fallback));
        // Menu marks and dots mean nothing when read aloud: "Site manager..." becomes "Site
        // manager". text() returns a copy, so the action keeps its own text.
        w->setAccessibleName(a->text().remove('&').remove("..."));
    };
    add_button("miSiteManager", "tbSiteManager", 247, "Connect via site manager");
    add_button("miSiteConnect", "tbConnect", 247, "Connect via site manager");
    add_button("miSiteDisconnect", "tbDisconnect", 248, "Disconnect");
    add_button("miBookmark", "tbBookmark", 246, "Add bookmark");
    add_button("miNewSite", "tbNewSite", 218, "New site");
    command_bar_->addSeparator();

    transfer_type_button_ = new QToolButton(command_bar_);
    transfer_type_button_->setObjectName("TransferTypeButton");
    transfer_type_button_->setPopupMode(QToolButton::InstantPopup);
    transfer_type_button_->setMenu(transfer_type_menu_);
    transfer_type_button_->setAccessibleName(phrase_or(language_, 257, "Transfer type"));
    command_bar_->addWidget(transfer_type_button_);
    add_button("miQKillAll", "tbQueueKill", 129, "Remove all transfers");
    command_bar_->addSeparator();
    add_button("miSync", "tbSync", 283, "Synchronize folders");
    add_button("tbQCAction", "tbQC", 433, "Quick compare");
    command_bar_->addSeparator();
    add_button("miSettings", "tbSettings", 361, "Settings");

    // The break starts a second line under the menu band. It is part of the default look only:
    // apply_cool_bands() removes it and sets breaks according to the stored bands.
    addToolBarBreak(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, command_bar_);
    update_transfer_button();
}

// The entries are copies made from the panel's actions, so they are cleared and made anew for each
// panel instead of being updated. New entries have no mnemonics yet, hence the call at the end.
void kqv_main_window::rebuild_remote_menu() {
    if (!remote_menu_) return;
    remote_menu_->clear();
    if (remote_panel_) add_menu_copies(remote_menu_, remote_panel_->menu_actions());
    remote_menu_->menuAction()->setEnabled(remote_panel_ != nullptr);
    give_mnemonics(remote_menu_);
}

// ---------------------------------------------------------------- state shown

void kqv_main_window::set_status(const QString& text) {
    // Widgets may be touched on the UI thread only, so a call from another thread posts itself
    // there with its own copy of the text and returns at once. With the fallback phrases, "Not
    // connected" ends up as "KQV - [Not connected]".
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, text] { set_status(text); }, Qt::QueuedConnection);
        return;
    }
    title_text_ = QStringLiteral("KQV") + phrase_or(language_, 500, " -") + " [" + text + "]";
    setWindowTitle(title_text_);  // also the taskbar's text
    update_connected();
}

void kqv_main_window::title_text(const std::string& text) { set_status(qs(text)); }

void kqv_main_window::play_sound(int event_bit) {
    if (hooks_.play_sound) hooks_.play_sound(event_bit);
}

bool kqv_main_window::queue_has_items() { return queue_ && queue_->count() > 0; }

void kqv_main_window::empty_queue() {
    if (queue_) queue_->kill_all();
}

void kqv_main_window::connection_state(remote_state state) {
    // Queued also on the UI thread: the browser reports under its own lock.
    QMetaObject::invokeMethod(this, [this, state] {
        // The posted calls run in the order they were made, so the last reported state is the one
        // that stays. remote_state_ is written on the UI thread alone and needs no lock.
        remote_state_ = state;
        update_connected();
    }, Qt::QueuedConnection);
}

// While connecting, Disconnect is enabled and Add bookmark is not; once connected both are.
// Without a remote browser both are off, whatever state was reported last.
void kqv_main_window::update_connected() {
    // Disconnect also ends an attempt still connecting.
    const bool connected = remote_ && remote_state_ == remote_state::connected;
    const bool connecting = remote_ && remote_state_ == remote_state::connecting;
    if (QAction* a = action("miSiteDisconnect")) a->setEnabled(connected || connecting);
    if (QAction* a = action("miBookmark")) a->setEnabled(connected);
}

// Sets the View menu's marks from the panels themselves instead of from what was clicked, so it
// can be called after any change, however it came about. Signals are blocked meanwhile: here the
// mark follows the panel and must not act on it.
void kqv_main_window::update_view_checks() {
    const struct { const char* name; window_panel panel; } views[] = {
        {"miLocalBrowserView", window_panel::local_browser},
        {"miRemoteBrowserView", window_panel::remote_browser},
        {"miQueueView", window_panel::queue},
        {"miLogView", window_panel::log},
    };
    for (const auto& v : views)
        if (QAction* a = action(v.name)) {
            const QSignalBlocker block(a);
            a->setChecked(panel_shown(v.panel));
        }
    if (QAction* a = action("miLocalBrowserFoldersView")) {
        const QSignalBlocker block(a);
        a->setChecked(local_panel_ && !local_panel_->folder_pane()->isHidden());
    }
    if (QAction* a = action("miRemoteBrowserFoldersView")) {
        const QSignalBlocker block(a);
        a->setEnabled(remote_panel_ != nullptr);
        a->setChecked(remote_panel_ && !remote_panel_->folder_pane()->isHidden());
    }
}

// The one place where the type changes: it moves the mark, tells the queue and redraws the button.
// Any number outside 0 to 2, such as -1 or 3, becomes 2, automatic. Without a queue only the
// display changes.
void kqv_main_window::set_transfer_type(int type) {
    if (type < 0 || type > 2) type = 2;
    // Not under a signal blocker: the group unchecks the others through the action's signals.
    for (QAction* a : transfer_types_->actions())
        if (a->data().toInt() == type) a->setChecked(true);
    if (queue_) queue_->transfer_type = type;
    update_transfer_button();
}

// Nothing is checked until a type has been set, and that counts as automatic.
int kqv_main_window::transfer_type() const {
    QAction* a = transfer_types_->checkedAction();
    return a ? a->data().toInt() : 2;
}

void kqv_main_window::update_transfer_button() {
    if (!transfer_type_button_) return;
    const int type = transfer_type();
    // Looked up by position, which works because build_actions() adds the actions in the order of
    // their type numbers. An empty position would give null, so the icon is set only when there is
    // one.
    QAction* chosen = transfer_types_->actions().value(type);
    static const int hints[] = {108, 109, 258};
    static const char* const fallbacks[] = {"Binary", "ASCII", "Transfer type: automatic"};
    if (chosen) transfer_type_button_->setIcon(chosen->icon());
    transfer_type_button_->setToolTip(phrase_or(language_, hints[type], fallbacks[type]));
}

// ---------------------------------------------------------------- zones

std::vector<QDockWidget*> kqv_main_window::docks_in(window_zone zone, bool visible_only) const {
    // The docks come in the order of docks_, not in their order on the screen. A hidden dock still
    // has an area, so with visible_only false it is listed in the zone it will return to.
    std::vector<QDockWidget*> out;
    for (QDockWidget* d : docks_) {
        if (!d) continue;
        const bool browser = d == dock(window_panel::local_browser) || d == dock(window_panel::remote_browser);
        const bool in_zone = zone == window_zone::middle ? browser : !browser && dockWidgetArea(d) == area_of(zone);
        if (in_zone && (!visible_only || !d->isHidden())) out.push_back(d);
    }
    return out;
}

window_zone kqv_main_window::zone_of(window_panel panel) const {
    if (panel == window_panel::local_browser || panel == window_panel::remote_browser) return window_zone::middle;
    // A panel that is not at the top counts as being at the bottom, so the log and the queue each
    // get one of the two zones.
    return dockWidgetArea(dock(panel)) == Qt::TopDockWidgetArea ? window_zone::top : window_zone::bottom;
}

int kqv_main_window::zone_height(window_zone zone) const {
    if (zone == window_zone::middle) return middle_->isHidden() ? 0 : middle_->height();
    // The zone is as high as the rectangle around its visible docks. Two docks of 120 side by side
    // give 120; two of 100 stacked with a 4 pixel separator give 204. With no visible dock the
    // rectangle is empty and the height is 0, which elsewhere means collapsed.
    QRect united;
    for (QDockWidget* d : docks_in(zone, true)) united = united.united(d->geometry());
    return united.height();
}

int kqv_main_window::remembered_height(window_zone zone) const { return remembered_[static_cast<int>(zone)]; }

// isHidden() and not isVisible(): the panel's own state counts, so it is still a shown panel while
// the whole window is off the screen.
bool kqv_main_window::panel_shown(window_panel panel) const { return dock(panel) && !dock(panel)->isHidden(); }

void kqv_main_window::show_panel(window_panel panel, bool visible) {
    QDockWidget* d = dock(panel);
    const window_zone zone = zone_of(panel);
    if (!visible) {
        if (d->isHidden()) return;
        // The zone collapses when this was its last panel: keep its height for the way back.
        if (docks_in(zone, true).size() == 1 && zone != window_zone::middle) {
            // Measured before hide(), because afterwards the zone has no visible dock and its
            // height would read 0.
            const int h = zone_height(zone);
            if (h > 0) remembered_[static_cast<int>(zone)] = h;
        }
        d->hide();
    } else if (d->isHidden()) {
        d->show();
        // Called after show(), since give_height_back() acts only when the arrived panel is the
        // single visible one in its zone.
        give_height_back(zone, d);
    }
    update_view_checks();
    note_band_shares();
}

// Does something only for a panel that arrives alone, because a zone that already shows another
// panel has a height worth keeping. The browsers' zone is left out: it takes whatever the other
// two leave. With a panel of 150, a remembered 180 and a stored 120, the zone gets 150.
void kqv_main_window::give_height_back(window_zone zone, QDockWidget* arrived) {
    if (zone == window_zone::middle) return;
    const auto shown = docks_in(zone, true);
    if (shown.size() != 1) return;
    const bool top = zone == window_zone::top;
    // A zone with one panel is exactly that panel's height, so "current" is what it was before.
    const int h = zone_height_back(0, arrived->widget() ? arrived->height() : 0, remembered_[static_cast<int>(zone)],
                                   top ? settings_.top_zone_height : settings_.bottom_zone_height);
    if (h > 0) resizeDocks({arrived}, {h}, Qt::Vertical);
}

// Moves a panel to a zone from code, as a drag would. False means the zone does not take this
// panel. True for the middle changes nothing, as a browser is always there already. The height of
// the zone left behind is remembered when it loses its last visible panel.
bool kqv_main_window::dock_panel(window_panel panel, window_zone zone) {
    if (!zone_accepts(zone, panel)) return false;
    if (zone == window_zone::middle) return true;
    QDockWidget* d = dock(panel);
    const window_zone from = zone_of(panel);
    if (from != zone && docks_in(from, true).size() == 1) {
        const int h = zone_height(from);
        if (h > 0) remembered_[static_cast<int>(from)] = h;
    }
    // Taken before the move, while it still is the height the panel had in its old zone.
    const int panel_height = d->height();
    addDockWidget(area_of(zone), d);
    const auto shown = docks_in(zone, true);
    if (shown.size() > 1) {
        // Side by side, the panels share the zone's width evenly.
        QList<QDockWidget*> list(shown.begin(), shown.end());
        // In a window 1200 wide with two panels each is asked to be 600. The lower limit of 1
        // keeps the size positive when the window has hardly any width yet.
        resizeDocks(list, QList<int>(list.size(), std::max(1, width() / static_cast<int>(list.size()))), Qt::Horizontal);
    } else if (shown.size() == 1) {
        const int h = zone_height_back(0, panel_height, remembered_[static_cast<int>(zone)],
                                       zone == window_zone::top ? settings_.top_zone_height : settings_.bottom_zone_height);
        if (h > 0) resizeDocks({d}, {h}, Qt::Vertical);
    }
    note_band_shares();
    return true;
}

// ---------------------------------------------------------------- layout

void kqv_main_window::restore_layout() {
    // Works from the outside in: the window's size and place, the middle zone, the top and bottom
    // zones, their heights, and the bands last. Dock sizes are fitted to the room there is, so the
    // window must have its size first. A part that is not stored or does not load falls back to
    // its default without stopping the rest.
    global_ftp_settings& s = settings_;
    const int w = s.program_width > 0 ? s.program_width : 800;
    const int h = s.program_height > 0 ? s.program_height : 560;
    // A window stored on a screen that is gone comes back on the primary screen.
    QRect area = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableVirtualGeometry()
                                                  : QRect(0, 0, w, h);
    // The defaults of a first start (800 x 560 at the corner) are small on today's screens:
    // the window then takes most of the screen, centred.
    const bool first_start = s.program_width == 800 && s.program_height == 560 && s.program_left == 0 && s.program_top == 0;
    if (first_start && QGuiApplication::primaryScreen()) {
        // Four fifths of the screen, but at least the default and at most the whole screen: 1920 x
        // 1080 gives 1536 x 864, while 900 x 600 keeps 800 x 560.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        const QSize size(std::max(w, screen.width() * 4 / 5), std::max(h, screen.height() * 4 / 5));
        resize(size.boundedTo(screen.size()));
        move(screen.center() - QPoint(width() / 2, height() / 2));
    } else {
        // The stored size is cut to the available area, but that area is taken as at least 200 x
        // 150, so an odd report from the desktop cannot shrink the window to nothing.
        resize(std::min(w, std::max(area.width(), 200)), std::min(h, std::max(area.height(), 150)));
        QPoint at(s.program_left, s.program_top);
        // The area spans the whole virtual desktop, so a window on a second screen stays there.
        // Only a corner outside that rectangle is moved, to its top left.
        if (!area.contains(at)) at = area.topLeft();
        move(at);
    }
    // A zone that starts out collapsed has never been measured, so its stored height serves as the
    // remembered one until it has been.
    remembered_[static_cast<int>(window_zone::top)] = s.top_zone_height;
    remembered_[static_cast<int>(window_zone::bottom)] = s.bottom_zone_height;

    // The middle zone: the stored layout of the two browser docks, or local left, remote right.
    bool middle_loaded = false;
    if (s.middle_zone_stream_set)
        middle_loaded = middle_->restoreState(QByteArray::fromBase64(s.middle_zone_stream.c_str()));
    if (!middle_loaded) {
        middle_->addDockWidget(Qt::LeftDockWidgetArea, dock(window_panel::local_browser));
        middle_->addDockWidget(Qt::RightDockWidgetArea, dock(window_panel::remote_browser));
        middle_->resizeDocks({dock(window_panel::local_browser), dock(window_panel::remote_browser)}, {w / 2, w / 2},
                             Qt::Horizontal);
    }
    // A stored layout can hold a hidden browser. Both are shown again here, so the program starts
    // with both browsers visible; the same is done for the log and the queue below.
    dock(window_panel::local_browser)->show();
    dock(window_panel::remote_browser)->show();

    // The top and bottom zones: the panels named for each, then the stored stream (which covers
    // both zones and the bands); a stream that does not load leaves the default layout.
    bool zones_loaded = false;
    if (s.top_zone_stream_set || s.bottom_zone_stream_set) {
        // Moves each panel named in the list to the zone; names that match neither panel are
        // passed over. This runs before restoreState(), which then refines the positions.
        auto place = [this](const vxarr& names, window_zone zone) {
            for (const vxarrnode* n = names.first_node(); n; n = n->next) {
                vxval text(n->value);
                text.convert(VX_STRING);
                const QString name = QString::fromUtf8(text.c_str());
                for (window_panel p : {window_panel::queue, window_panel::log})
                    if (name == stored_name(p)) addDockWidget(area_of(zone), dock(p));
            }
        };
        place(s.top_zone_controls, window_zone::top);
        place(s.bottom_zone_controls, window_zone::bottom);
        // save_layout() writes the same state of the whole window to both settings, so loading one
        // is enough and the second is tried only when the first fails.
        for (vxval* stream : {&s.top_zone_stream, &s.bottom_zone_stream})
            if (!zones_loaded) zones_loaded = restoreState(QByteArray::fromBase64(stream->c_str()));
    }
    if (!zones_loaded) {
        addDockWidget(Qt::TopDockWidgetArea, dock(window_panel::log));
        addDockWidget(Qt::BottomDockWidgetArea, dock(window_panel::queue));
    }
    dock(window_panel::log)->show();
    dock(window_panel::queue)->show();
    for (window_zone zone : {window_zone::top, window_zone::bottom}) {
        const auto shown = docks_in(zone, true);
        if (shown.empty()) continue;
        const int stored = zone == window_zone::top ? s.top_zone_height : s.bottom_zone_height;
        // Setting one dock is enough, because docks side by side in a zone share its height. This
        // comes after the stream, so the stored height has the last word.
        if (stored > 0) resizeDocks({shown.front()}, {stored}, Qt::Vertical);
    }
    // Done after restoreState(), which also places the toolbars and would undo the order of the
    // bands.
    if (s.coolband_config_set) apply_cool_bands(parse_cool_bands(s.coolband_config.str()));
    update_view_checks();
    note_band_shares();
}

void kqv_main_window::save_layout() {
    global_ftp_settings& s = settings_;
    // A maximized or full-screen window leaves the stored size and place alone, so the next start
    // does not take the screen's size for the window's own.
    if (!isMaximized() && !isFullScreen()) {
        const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
        // x() and y() include the window frame while the width and height do not. move() and
        // resize() in restore_layout() count in the same way, so the window does not creep with
        // each start.
        s.program_left = x();
        s.program_top = y();
        s.program_width = g.width();
        s.program_height = g.height();
    }
    for (window_zone zone : {window_zone::top, window_zone::bottom}) {
        vxarr& names = zone == window_zone::top ? s.top_zone_controls : s.bottom_zone_controls;
        names.clear();
        // Hidden panels are listed as well, so that a panel switched off at the end still returns
        // to the zone it was in.
        for (QDockWidget* d : docks_in(zone, false))
            for (window_panel p : {window_panel::queue, window_panel::log})
                if (d == dock(p)) names.push(vxval(stored_name(p).toUtf8().constData()));
        // A reference, so the old setting is still there as the last resort. A visible zone stores
        // what it measures; a collapsed one with a remembered 180 and a stored 120 stores 180;
        // with nothing remembered the 120 stays.
        int32_t& height = zone == window_zone::top ? s.top_zone_height : s.bottom_zone_height;
        const int now = zone_height(zone);
        // A collapsed zone keeps the height it had.
        height = now > 0 ? now : (remembered_[static_cast<int>(zone)] > 0 ? remembered_[static_cast<int>(zone)] : height);
    }
    const QString outer = state_text(saveState());
    s.top_zone_stream.assign(outer.toLatin1().constData());
    s.bottom_zone_stream.assign(outer.toLatin1().constData());
    s.middle_zone_stream.assign(state_text(middle_->saveState()).toLatin1().constData());
    s.top_zone_stream_set = s.middle_zone_stream_set = s.bottom_zone_stream_set = true;
    s.coolband_config.assign(format_cool_bands(current_cool_bands()).c_str());
    s.coolband_config_set = true;
}

// Reads the bands from the screen, sorted by line and then from left to right; the index in that
// order is the position. Id 1 is the menu band and id 2 the command bar, and apply_cool_bands()
// relies on the same numbers.
std::vector<cool_band> kqv_main_window::current_cool_bands() const {
    std::vector<std::pair<QToolBar*, int>> bars = {{menu_band_, 1}, {command_bar_, 2}};
    std::sort(bars.begin(), bars.end(), [](const auto& a, const auto& b) {
        const QPoint pa = a.first->pos(), pb = b.first->pos();
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    std::vector<cool_band> out;
    for (size_t i = 0; i < bars.size(); ++i) {
        QToolBar* bar = bars[i].first;
        // A band starts a line when it sits below the band before it.
        const bool line_break = i > 0 && bar->pos().y() > bars[i - 1].first->pos().y();
        out.push_back({bars[i].second, static_cast<int>(i), bar->width(), line_break});
    }
    return out;
}

void kqv_main_window::apply_cool_bands(const std::vector<cool_band>& bands) {
    // Unknown ids are dropped, and of two entries with the same id the first counts. Ids 1, 1, 2
    // thus still make a usable pair, while 1 and 3 leave one band and the current arrangement
    // stays.
    std::vector<cool_band> known;
    for (const cool_band& b : bands)
        if ((b.id == 1 || b.id == 2) &&
            std::none_of(known.begin(), known.end(), [&](const cool_band& k) { return k.id == b.id; }))
            known.push_back(b);
    if (known.size() != 2) return;  // both bands must be described, or the stored order is unusable
    std::sort(known.begin(), known.end(), [](const cool_band& a, const cool_band& b) { return a.position < b.position; });
    // Both bands and the breaks before them are taken out first. Otherwise an old break would stay
    // and add to the new ones, giving lines that nobody stored.
    removeToolBar(menu_band_);
    removeToolBar(command_bar_);
    removeToolBarBreak(command_bar_);
    removeToolBarBreak(menu_band_);
    for (size_t i = 0; i < known.size(); ++i) {
        QToolBar* bar = known[i].id == 1 ? menu_band_ : command_bar_;
        // The break goes in before the bar it belongs to. The first band starts a line anyway, so
        // its own flag is ignored.
        if (i > 0 && known[i].line_break) addToolBarBreak(Qt::TopToolBarArea);
        addToolBar(Qt::TopToolBarArea, bar);
        // removeToolBar() also hides the bar, and adding it back does not show it again.
        bar->show();
    }
}

// ---------------------------------------------------------------- start, show, close

void kqv_main_window::start() {
    local_panel_->start(std::string(settings_.last_used_local_folder.text().view()));
}

void kqv_main_window::store_settings() {
    // One array serves both panels in turn: it is filled from the local panel and saved, then
    // filled again from the remote one.
    int widths[column_kinds];
    local_panel_->current_widths(widths);
    local_browser_->save_settings(widths);
    settings_.local_browser_folder_pane_visible = !local_panel_->folder_pane()->isHidden();
    // A pane that reports no positive width keeps the stored one, so it does not come back with a
    // width of zero.
    if (const int w = local_panel_->folder_pane_width(); w > 0) settings_.local_browser_folder_pane_width = w;
    if (remote_panel_) {
        settings_.remote_browser_folder_pane_visible = !remote_panel_->folder_pane()->isHidden();
        if (const int w = remote_panel_->folder_pane_width(); w > 0) settings_.remote_browser_folder_pane_width = w;
        // The widths come from the panel but are saved by the lister, so the remote side is stored
        // only when both are there.
        if (remote_) {
            remote_panel_->current_widths(widths);
            remote_->save_settings(widths);
        }
    }
}

void kqv_main_window::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A measurement asked for while the window was invisible was dropped, so each showing asks
    // again.
    note_band_shares();
    if (!first_paint_) return;
    // Show events also come when the window returns later. Clearing the flag first makes the site
    // manager a matter of the first showing alone.
    first_paint_ = false;
    // The site manager opens over the window once it is on the screen.
    QTimer::singleShot(0, this, [this] {
        // Closing may have begun between the show event and this call, and then no dialog should
        // open over a window that is going away.
        if (hooks_.site_manager && !preparing_) hooks_.site_manager();
    });
}

void kqv_main_window::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The layout gave the whole change to the middle zone, or squeezed the bands once the
    // browsers reached their minimum: the log and queue bands get back their share of the
    // room, so a window that shrinks or grows keeps its proportions.
    if (!isVisible() || !shares_known_ || event->size().height() == event->oldSize().height()) return;
    // Each band gets its noted share of the room as it is now: a share of 0.25 in a room of 800
    // gives 200. A zone that was collapsed when the shares were noted has a share of 0 and is left
    // to the layout.
    const int room = bands_room();
    QList<QDockWidget*> bands;
    QList<int> heights;
    for (window_zone zone : {window_zone::top, window_zone::bottom}) {
        const double share = band_share_[zone == window_zone::top ? 0 : 1];
        const auto shown = docks_in(zone, true);
        if (shown.empty() || share <= 0) continue;
        bands << shown.front();
        heights << std::max(1, static_cast<int>(std::lround(share * room)));
    }
    if (!bands.isEmpty()) resizeDocks(bands, heights, Qt::Vertical);
}

int kqv_main_window::bands_room() const {
    // The height the zones share (the toolbars above them keep theirs).
    return zone_height(window_zone::top) + (middle_->isHidden() ? 0 : middle_->height()) + zone_height(window_zone::bottom);
}

void kqv_main_window::note_band_shares() {
    // Taken once the layout has placed every zone: never from a window resize of our own, only
    // where the user (a separator moved, a panel shown or moved) or the stored layout set them.
    if (share_pending_) return;
    // The flag folds many requests in one turn of the event loop into a single measurement, as
    // when a panel is moved and several signals follow.
    share_pending_ = true;
    QTimer::singleShot(0, this, [this] {
        share_pending_ = false;
        if (!isVisible()) return;
        // Pending layout work is finished first, otherwise the heights read below could still be
        // those from before the change.
        if (layout()) layout()->activate();
        const int room = bands_room();
        if (room <= 0) return;
        // Heights of 150, 300 and 150 make a room of 600 and a share of 0.25 for each band.
        // resizeEvent() uses the shares only once they have been noted here.
        for (window_zone zone : {window_zone::top, window_zone::bottom})
            band_share_[zone == window_zone::top ? 0 : 1] = double(zone_height(zone)) / room;
        shares_known_ = true;
    });
}

// The window filters its own events, because a separator has no signal for the end of a drag. A
// release elsewhere on the window merely measures again, and every event is passed on as usual.
bool kqv_main_window::eventFilter(QObject* watched, QEvent* event) {
    // The end of a drag of the separator between the bands and the browsers.
    if (watched == this && event->type() == QEvent::MouseButtonRelease) note_band_shares();
    return QMainWindow::eventFilter(watched, event);
}

void kqv_main_window::closeEvent(QCloseEvent* event) {
    // A close takes two passes. The first is refused and starts request_close(); when the slow
    // work is done, finish_close() sets closing_ and closes again, and that second event is
    // accepted here.
    if (closing_) {
        event->accept();
        return;
    }
    event->ignore();
    request_close(true);
}

void kqv_main_window::request_close(bool ask) {
    if (closing_) {
        close();
        return;
    }
    // One preparation is enough: further attempts to close while the worker is busy neither ask
    // again nor start a second thread.
    if (preparing_) return;
    // Ending the transfers is not the default; the question says how many there are.
    if (ask && queue_ && queue_->count() > 0 &&
        ask_question(ui_, this, phrase_or(language_, 197, "Exit"),
                     phrase_or(language_, 195, "Transfers are still waiting in the queue. Continue anyway?") +
                         QStringLiteral("\n\n") + phrase_or(language_, 130, "Items in queue: ") +
                         QLocale().toString(static_cast<qlonglong>(queue_->count())),
                     ui_question_buttons::yes_no_default_no) != ui_answer::yes)
        return;
    // Set after the question, so that a No leaves the window fully usable, and before anything is
    // stopped. It is not cleared again, so close_thread_ is assigned only once.
    preparing_ = true;
    forced_ = !ask;
    if (hooks_.close_prepared) hooks_.close_prepared();
    // A running comparison holds the remote browser's operation, so it has to end before the
    // worker below wants the connection.
    join_quick_compare();
    // The queue and the connection may take seconds to stop: not on this thread.
    ftp_queue_process_manager* queue = queue_;
    vx_ftp_file_lister* remote = remote_;
    // Works on the pointers as they were on the UI thread. The queue is shut down first, then the
    // connection.
    close_thread_ = std::thread([this, queue, remote] {
        if (queue) queue->shutdown();
        if (remote) {
            ftp_control& c = remote->connection();
            // The connection is logged out only if it can be acquired within the wait. If it stays
            // busy the logout is skipped and the closing goes on, so a stuck server cannot keep
            // the window open.
            if (c.acquire_waiting(10000) == 0) {
                if (c.logged_in) c.quit();
                c.logged_in = 0;
                c.release();
            }
        }
        // The worker's last act, so the join in finish_close() hardly has to wait.
        QMetaObject::invokeMethod(this, &kqv_main_window::finish_close, Qt::QueuedConnection);
    });
}

void kqv_main_window::finish_close() {
    if (close_thread_.joinable()) close_thread_.join();
    // Has to be set before close() below, or closeEvent() would refuse the event and start over.
    closing_ = true;
    // A close without the question (the session ends) also ends an open dialog's loop, which
    // would otherwise keep the program running.
    if (forced_)
        for (int guard = 0; guard < 16; ++guard) {
            // Closes the innermost dialog first and then the one below it. The limit of 16 ends
            // the loop when a dialog refuses to close, since it would then be found again every
            // time.
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal == this) break;
            modal->close();
        }
    close();
    emit closing_done();
}

// ---------------------------------------------------------------- commands

void kqv_main_window::warn(int phrase, const QString& fallback) {
    show_warning_box(ui_, language_, this, phrase_or(language_, phrase, fallback));
}

void kqv_main_window::cmd_site_manager() {
    if (hooks_.site_manager) hooks_.site_manager();
}

void kqv_main_window::cmd_disconnect() {
    if (!remote_) return;
    // Here, not behind the worker's job: an attempt still connecting ends at once. The
    // question comes here too; the QUIT runs on the worker.
    remote_->disconnect();
}

void kqv_main_window::cmd_new_site() {
    if (hooks_.new_site) hooks_.new_site();
}

void kqv_main_window::cmd_bookmark() {
    if (hooks_.bookmark) hooks_.bookmark();
}

// Takes the same way as the window's close button, through closeEvent(), so the question about
// waiting transfers comes here too.
void kqv_main_window::cmd_exit() { close(); }

void kqv_main_window::cmd_stop_all() {
    // A hook replaces the direct call instead of adding to it, so the queue is not told twice.
    if (hooks_.stop_all) hooks_.stop_all();
    else if (queue_) queue_->stop_all(QUEUE_REMOVE);
}

void kqv_main_window::cmd_stop_selected() {
    if (hooks_.stop_selected) hooks_.stop_selected();
}

void kqv_main_window::cmd_synchronize() {
    if (!remote_ || !remote_->is_connected()) {
        warn(284, "Synchronization needs a connection. Please connect to a server first.");
        return;
    }
    // The worker's folders are passed as they are at this moment: the path shown locally and the
    // connection's current path on the server.
    if (hooks_.synchronize)
        hooks_.synchronize(local_browser_->shown_path(), std::string(remote_->connection().current_path.text().view()));
}

void kqv_main_window::cmd_user_commands() {
    if (hooks_.user_commands) hooks_.user_commands();
}

void kqv_main_window::cmd_settings() {
    if (hooks_.settings) hooks_.settings();
}

void kqv_main_window::cmd_about() {
    centre_over_window(about_, this);
    about_->exec();
}

void kqv_main_window::open_page(const QString& page) {
    if (hooks_.help) {
        hooks_.help(page);
        return;
    }
    // No separator is added between the two parts, so the folder has to end with one. A missing
    // file and a desktop that refuses to open it give the same message.
    const QString path = program_folder_ + page;
    if (!QFileInfo(path).isFile() || !ui_.open_with_desktop(path))
        show_error_box(ui_, language_, this, phrase_or(language_, 64, "Can't open file ") + path);
}

void kqv_main_window::cmd_web_page() {
    if (!ui_.open_with_desktop(QString::fromLatin1(web_page_address)))
        show_error_box(ui_, language_, this,
                       phrase_or(language_, 375, "Can't open the KQV web page in your web browser."));
}

void kqv_main_window::cmd_local_folders() {
    // The action is checkable and has already changed when this runs, so its check is the wanted
    // state. update_view_checks() then sets the mark from what the panel really did.
    local_panel_->set_folder_pane_visible(action("miLocalBrowserFoldersView")->isChecked());
    update_view_checks();
}

void kqv_main_window::cmd_remote_folders() {
    if (remote_panel_) remote_panel_->set_folder_pane_visible(action("miRemoteBrowserFoldersView")->isChecked());
    update_view_checks();
}

// ---------------------------------------------------------------- quick compare

void kqv_main_window::quick_compare(int choice) {
    // Takes the local operation and a copy of the local list on this thread, compares on a worker
    // that holds the remote operation, then posts the selections back here. The worker keeps the
    // remote operation until they are applied, so the remote rows still mean the same entries.
    if (!remote_ || !remote_->is_connected()) {
        warn(436, "Quick compare needs a connection. Please connect to a server first.");
        return;
    }
    // Test and set in one step. From here on each way out has to clear the flag again, or no
    // further comparison could start.
    if (comparing_.exchange(true)) return;  // one comparison at a time
    // The previous worker has delivered its result but may not have been joined yet, and assigning
    // to a thread that is still joinable ends the program.
    join_quick_compare();
    // The local browser's operation is taken here: its display belongs to this thread. While it
    // is held the local panel is disabled, and its refresher waits.
    if (local_browser_->begin_operation() != 0) {
        comparing_ = false;  // busy: nothing is compared, nothing is said
        return;
    }
    {
        std::lock_guard<std::mutex> guard(compare_mutex_);
        // Reset while no worker runs; flags left from the last comparison would let the new worker
        // pass its wait at once.
        compare_applied_ = compare_cancelled_ = false;
    }
    // The local side is copied here: this thread may still re-read the local folder (a change
    // seen by the watcher) while the worker compares.
    auto local_copy = std::make_shared<std::vector<std::unique_ptr<vxfile_node>>>();
    if (vxfile_node* folder = local_browser_->current_folder())
        for (vxfile_node* n = folder->first_child_node(); n; n = n->next_node()) {
            // Filtered entries have no row on the screen. Skipping them keeps the numbers counted
            // on the copy equal to the rows shown.
            if (!n->passes_filter) continue;
            auto copy = std::make_unique<vxfile_node>();
            copy->name = n->name;
            copy->is_dir = n->is_dir;
            // The copies are linked with plain pointers like the real list, while the vector owns
            // them. Each node has its own allocation, so the links stay valid when the vector
            // grows.
            if (!local_copy->empty()) local_copy->back()->next = copy.get();
            local_copy->push_back(std::move(copy));
        }
    const bool local_parent_row = local_browser_->has_parent_row();
    vx_ftp_file_lister* remote = remote_;
    vx_local_file_lister* local = local_browser_.get();
    // The path and the number of rows identify the list that was copied. The result is compared
    // with both before it is applied.
    const std::string local_path = local->shown_path();
    const int local_rows = local->row_count();
    compare_thread_ = std::thread([this, choice, remote, local, local_copy, local_parent_row, local_path, local_rows] {
        const int refused = remote->begin_operation();
        quick_compare_selection selection;
        if (refused == 0) {
            // An exception that left the thread's function would end the whole program.
            try {
                vxfile_node* folder = remote->current_folder();
                const quick_compare_side remote_side{folder ? folder->first_child_node() : nullptr,
                                                     remote->has_parent_row()};
                const quick_compare_side local_side{local_copy->empty() ? nullptr : local_copy->front().get(),
                                                    local_parent_row};
                compare_folders(choice, remote_side, local_side, selection);
            } catch (...) {
                selection = {};  // nothing is selected after a failure on the worker
            }
        } else {
            remote->end_operation(refused);  // the refusal's message
        }
        // The lists change on the UI thread, while both operations are still held.
        QMetaObject::invokeMethod(
            this,
            [this, refused, selection, remote, local, local_path, local_rows] {
                // This part also runs after a refusal or a cancellation, since the local operation
                // must be ended and the flag cleared in every case; only the selecting is skipped.
                bool cancelled;
                {
                    std::lock_guard<std::mutex> guard(compare_mutex_);
                    cancelled = compare_cancelled_;
                }
                if (refused == 0 && !cancelled) {
                    // Rows counted on a copy apply only while the list still shows that copy.
                    size_t local_selected = 0;
                    if (local->shown_path() == local_path && local->row_count() == local_rows) {
                        local->set_selection(selection.local_rows);
                        local_panel_->selection_changed();
                        local_selected = selection.local_rows.size();
                    }
                    if (remote_panel_) {
                        remote->set_selection(selection.remote_rows);
                        remote_panel_->selection_changed();
                    }
                    // Both selections changed: both status lines say what was selected where.
                    const std::string said = phrase_or(language_, 776, "Quick compare selected ").toStdString() +
                                             browser_panel::number_text(local_selected) +
                                             phrase_or(language_, 777, " local and ").toStdString() +
                                             browser_panel::number_text(remote_panel_ ? selection.remote_rows.size() : 0) +
                                             phrase_or(language_, 778, " remote entries.").toStdString();
                    local_panel_->status_text(said);
                    if (remote_panel_) remote_panel_->status_text(said);
                }
                // Ended on the thread that began it, and after the selection is set, so the
                // panel's refresher cannot change the rows in between.
                local->end_operation(0);
                {
                    std::lock_guard<std::mutex> guard(compare_mutex_);
                    // Set under the mutex, so that the worker cannot miss the wake-up between
                    // testing the flag and going to sleep.
                    compare_applied_ = true;
                }
                compare_changed_.notify_all();
                comparing_ = false;
            },
            Qt::QueuedConnection);
        // After a refusal the worker holds no operation on the remote browser, so there is nothing
        // to keep until the UI thread is done.
        if (refused != 0) return;
        std::unique_lock<std::mutex> lock(compare_mutex_);
        // The condition covers a result applied before the wait began as well as a wake-up without
        // cause. Cancelling is the second way out, for when the UI thread is itself waiting in
        // join_quick_compare().
        compare_changed_.wait(lock, [this] { return compare_applied_ || compare_cancelled_; });
        // Released first, so that the UI thread is not held up at the mutex while the remote
        // operation ends.
        lock.unlock();
        remote->end_operation(0);
    });
}

void kqv_main_window::join_quick_compare() {
    // There is no worker before the first comparison or after a join, so repeated calls do
    // nothing.
    if (!compare_thread_.joinable()) return;
    {
        // The worker may be waiting for the UI thread, which is here: let it go.
        std::lock_guard<std::mutex> guard(compare_mutex_);
        // A result that was already applied is not turned into a cancelled one. If it was not, the
        // posted call may still run after the join; it then selects nothing but still ends the
        // local operation.
        compare_cancelled_ = !compare_applied_;
    }
    compare_changed_.notify_all();
    compare_thread_.join();
}
