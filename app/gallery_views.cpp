// The gallery's queue view and log view, filled as a running session fills them.
#include <QItemSelectionModel>
#include <QMenu>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/gui_gallery.h"
#include "config/global_ftp_settings.h"
#include "config/log_portion.h"
#include "gui/fake_ui_services.h"
#include "gui/gui_support.h"
#include "gui/log_view.h"
#include "gui/queue_view.h"
#include "queue/ftp_queue_process_manager.h"

namespace {

// Owns what the queue view shows: an engine that never runs and the items it is told about.
class queue_shot_host : public QWidget {
public:
    // The engine and the settings are members, so they are already constructed when the body hands
    // them to the view.
    queue_shot_host(fake_ui_services& ui, const vxlang* language) {
        setWindowTitle(phrase_or(language, 162, QStringLiteral("Transfer queue")));
        view = new ui_queue_manager(engine, settings, ui, language, this);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
    }
    // The view is deleted here, while the engine, the settings and the items still exist. Left to
    // Qt's parent and child clean-up it would go in the QWidget destructor, after those members
    // are gone.
    ~queue_shot_host() override { delete view; }

    // Builds one item and reports it to the view the way an engine would, without any transfer.
    // Both paths are made from the name, so "index.html" becomes /home/anna/Downloads/index.html
    // and /pub/releases/index.html whatever the direction.
    void add(const char* name, int direction, int folder, int64_t size, uint32_t type, uint32_t state, int attempt,
             int64_t done, int32_t seconds, int mode = 0) {
        auto item = std::make_unique<ftp_queue_item>();
        item->id = items.size() + 1;  // the view keys its rows by the engine's ids
        item->direction = direction;
        item->is_folder = folder;
        item->name.assign(name);
        const std::string local = std::string("/home/anna/Downloads/") + name;
        const std::string remote = std::string("/pub/releases/") + name;
        item->local_path.assign(local.c_str());
        item->remote_path.assign(remote.c_str());
        item->size = size;
        item->transfer_type = type;
        item->overwrite_mode = mode;
        item->attempt = attempt;
        item->set_state(state);
        // The item is complete, state included, before the view hears of it, and it is announced
        // before its progress. With done at 0 no progress is reported at all.
        view->item_added(*item);
        if (done > 0) view->item_progress(*item, done, seconds);
        // Only the pointer moves into the list; the item itself keeps its address, so a reference
        // the view was given stays valid as long as the host lives.
        items.push_back(std::move(item));
    }

    ftp_queue_process_manager engine;
    global_ftp_settings settings;
    std::vector<std::unique_ptr<ftp_queue_item>> items;
    // Also a child widget of the host, but deleted by the destructor above.
    ui_queue_manager* view = nullptr;
};

// Hands the lines to the view in one call, all with the same kind; a change of kind needs another
// call. The texts bring their own line ends.
void put(kqv_log_view& view, int kind, std::initializer_list<const char*> lines) {
    vxarr a;
    for (const char* l : lines) a.push(vxval(l));
    view.log_lines(a, kind);
}

}  // namespace

void add_views_shots(std::vector<gallery_shot>& shots, gallery_context& context) {
    // The makers run after this function has returned. They copy the language pointer and refer to
    // the services object itself, not to anything local, so both must live as long as the shots.
    const vxlang* lang = context.language;
    fake_ui_services& ui = context.ui;
    shots.push_back({"queue_view", [lang, &ui]() -> QWidget* {
                         auto* host = new queue_shot_host(ui, lang);
                         // Sizes and progress are in bytes: 474124124 of 658505728 is 72 percent,
                         // and over 41 seconds that makes about 11.5 million bytes a second.
                         host->add("debian-12.4.0-amd64-netinst.iso", 1, 0, 658505728, 0, QUEUE_RUNNING, 1, 474124124, 41);
                         host->add("photos-2026", 1, 1, 0, 2, QUEUE_RUNNING, 1, 0, 0);
                         host->add("release-notes.txt", 1, 0, 48213, 1, QUEUE_RUNNING, 2, 17400, 3);
                         host->add("backup.tar.gz", 1, 0, 1073741824, 0, QUEUE_WAITING, 1, 0, 0, 1);
                         host->add("index.html", 0, 0, 12877, 1, QUEUE_WAITING, 1, 0, 0);
                         host->add("site-assets", 0, 1, 0, 2, QUEUE_WAITING, 1, 0, 0);
                         host->add("video-call.mkv", 1, 0, 210763776, 0, QUEUE_STOPPED, 3, 0, 0);
                         // Failed for good and kept: any state beyond stopped.
                         host->add("keys.txt", 1, 0, 4096, 1, QUEUE_STOPPED | 0x08, 3, 0, 0);
                         // The additions are applied before the model is asked for an index, since
                         // an index for a row the model doesn't have yet would be invalid and
                         // select nothing.
                         host->view->apply_pending();
                         // Rows count from 0, so this is the third row; the Rows flag widens the
                         // selection from column 0 to the whole row.
                         host->view->list()->selectionModel()->select(
                             host->view->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
                         host->resize(design_px(host, 1500), design_px(host, 250));
                         return host;
                     }});
    // The queue's context menu over a selected waiting item (its commands enabled as they would be).
    shots.push_back({"queue_context_menu", [lang, &ui]() -> QWidget* {
                         auto* host = new queue_shot_host(ui, lang);
                         host->add("release-notes.txt", 1, 0, 48213, 1, QUEUE_RUNNING, 2, 17400, 3);
                         host->add("backup.tar.gz", 1, 0, 1073741824, 0, QUEUE_WAITING, 1, 0, 0, 1);
                         host->add("video-call.mkv", 1, 0, 210763776, 0, QUEUE_STOPPED, 3, 0, 0);
                         host->view->apply_pending();
                         QItemSelectionModel* selection = host->view->list()->selectionModel();
                         // Selects the second and third rows, a waiting and a stopped item. Select
                         // without Clear adds to the selection, so the second pass keeps what the
                         // first one chose.
                         for (int r : {1, 2})
                             selection->select(host->view->model()->index(r, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
                         // Has to follow the selection, so that the commands are set for the
                         // selected items before the menu is taken.
                         host->view->update_actions();
                         // The menu stands alone for the picture and takes its view along.
                         QMenu* menu = host->view->context_menu();
                         // setParent without flags would reset the window flags and turn the popup
                         // menu into an ordinary window, so its own flags are passed back in. The
                         // menu is detached before the host goes under it, as two widgets can't be
                         // each other's parent.
                         menu->setParent(nullptr, menu->windowFlags());
                         // The menu now owns the host: closing the menu deletes the host too, and
                         // with it the view, the engine and the items.
                         host->setParent(menu);
                         // An explicit hide keeps the host out of the picture; a child that was
                         // never hidden by a call would appear together with its parent.
                         host->hide();
                         return menu;
                     }});
    // The view is a child of a plain widget, which is the window the gallery closes; deleting that
    // widget deletes the view. The lines tell one session in order, from connecting to closing.
    shots.push_back({"log_view", [lang]() -> QWidget* {
                         auto* host = new QWidget;
                         host->setWindowTitle(phrase_or(lang, 163, QStringLiteral("Log")));
                         auto* view = new kqv_log_view(lang, host);
                         auto* layout = new QVBoxLayout(host);
                         layout->setContentsMargins(0, 0, 0, 0);
                         layout->addWidget(view);
                         put(*view, LOG_LINE_STATUS, {"Connecting to ftp.example.org (127.0.0.1:21)\r\n"});
                         put(*view, LOG_LINE_REPLY, {"220-Welcome to the example archive\r\n", "220 Uploads go to /incoming\r\n"});
                         put(*view, LOG_LINE_COMMAND, {"USER anna\r\n"});
                         put(*view, LOG_LINE_REPLY, {"331 Please specify the password.\r\n"});
                         put(*view, LOG_LINE_COMMAND, {"PASS ********\r\n"});
                         put(*view, LOG_LINE_REPLY, {"230 Login successful.\r\n"});
                         put(*view, LOG_LINE_COMMAND, {"PASV\r\n"});
                         // The last two numbers give the data port: 195 * 256 + 80 = 50000.
                         put(*view, LOG_LINE_REPLY, {"227 Entering Passive Mode (127,0,0,1,195,80).\r\n"});
                         put(*view, LOG_LINE_COMMAND, {"RETR /pub/releases/release-notes.txt\r\n"});
                         // The size agrees with the one release-notes.txt has in the queue
                         // pictures.
                         put(*view, LOG_LINE_REPLY, {"150 Opening ASCII mode data connection (48213 bytes).\r\n",
                                                     "226 Transfer complete.\r\n"});
                         put(*view, LOG_LINE_DOWNLOADED, {"Download finished: /pub/releases/release-notes.txt - OK\r\n"});
                         put(*view, LOG_LINE_UPLOADED, {"Upload finished: /home/anna/site/index.html - OK\r\n"});
                         put(*view, LOG_LINE_ERROR, {"Download given up: /pub/private/keys.txt - 550 Permission denied.\r\n"});
                         put(*view, LOG_LINE_STATUS, {"Connection closed\r\n"});
                         // Comes after the last put, so the whole session has been handed over
                         // before the window is returned.
                         view->drain_log();
                         host->resize(design_px(host, 800), design_px(host, 250));
                         return host;
                     }});
}
