// The main window's zone layouts for the gallery (the running program is grabbed on its own).
#include <memory>
#include <vector>

#include "app/gui_gallery.h"
#include "browsers/remote_file_lister.h"
#include "config/global_ftp_settings.h"
#include "config/log_portion.h"
#include "gui/fake_ui_services.h"
#include "gui/gui_support.h"
#include "gui/log_view.h"
#include "gui/main_window.h"
#include "gui/queue_view.h"
#include "gui/remote_browser_panel.h"
#include "queue/ftp_queue_process_manager.h"

namespace {

// What the window shows lives as long as the window: the holder is made a child after the
// window's docks, so the panels in them go first.
struct settings_holder : QObject {
    // Members are destroyed in reverse order of declaration, so the lister goes first, then the
    // items and the engine, and the settings last, after the lister and engine panel that were
    // built over them.
    global_ftp_settings settings;
    ftp_queue_process_manager engine;  // never started: the view is told of items directly
    std::vector<std::unique_ptr<ftp_queue_item>> items;
    std::unique_ptr<vx_ftp_file_lister> remote;
};

// Shows one sample transfer in the view. A done above zero makes it a running item with progress,
// zero leaves it waiting without any progress call.
void add_item(settings_holder& h, ui_queue_manager& view, const char* name, int direction, int64_t size, int64_t done) {
    auto item = std::make_unique<ftp_queue_item>();
    item->direction = direction;
    item->name.assign(name);
    item->local_path.assign((std::string("/home/anna/site/") + name).c_str());
    item->remote_path.assign((std::string("/var/www/htdocs/") + name).c_str());
    item->size = size;
    item->set_state(done > 0 ? QUEUE_RUNNING : QUEUE_WAITING);
    view.item_added(*item);
    if (done > 0) view.item_progress(*item, done, 3);
    // Moving the unique_ptr leaves the item at the same address, so the reference given to the
    // view above still names the live object, now kept by the holder.
    h.items.push_back(std::move(item));
}

// Builds a complete window with remote panel, queue and log, then lets arrange change it for the
// particular shot.
QWidget* main_window_shot(gallery_context& context, const std::function<void(kqv_main_window&)>& arrange) {
    auto* holder = new settings_holder;
    holder->settings.last_used_local_folder.assign(context.samples_folder.toUtf8().constData());
    holder->remote = std::make_unique<vx_ftp_file_lister>(holder->settings, context.language);
    auto* window = new kqv_main_window(holder->settings, context.ui, context.language);
    // Up to here nothing owns the holder; from now on deleting the window deletes it too.
    holder->setParent(window);
    window->restore_layout();
    window->resize(design_px(window, 1000), design_px(window, 680));
    window->set_remote_panel(new remote_browser_panel(*holder->remote, context.ui, context.language));
    auto* queue = new ui_queue_manager(holder->engine, holder->settings, context.ui, context.language);
    window->set_queue_panel(queue);
    // 17400 of 48213 is about 36 percent, so this item is added as running; style.css below has
    // done 0 and waits.
    add_item(*holder, *queue, "index.html", 0, 48213, 17400);
    add_item(*holder, *queue, "style.css", 0, 9120, 0);
    auto* log = new kqv_log_view(context.language);
    vxarr lines;
    for (const char* l : {"Connecting to 127.0.0.1:21\r\n"}) lines.push(vxval(l));
    // The line kind applies to the whole call, which is why status lines and replies are gathered
    // in separate arrays.
    log->log_lines(lines, LOG_LINE_STATUS);
    vxarr replies;
    for (const char* l : {"220 Service ready\r\n", "331 Password required\r\n"}) replies.push(vxval(l));
    log->log_lines(replies, LOG_LINE_REPLY);
    window->set_log_panel(log);
    window->start();
    // Runs last, when the panels are in place and the window is started, so the caller's docking
    // or hiding has the final word.
    arrange(*window);
    return window;
}

}  // namespace

// Nothing is built here: each entry pairs a name with a lambda that makes the window when called.
// The lambdas hold context by reference, so it must outlive the shots.
void add_mainwin_shots(std::vector<gallery_shot>& shots, gallery_context& context) {
    shots.push_back({"main-window-queue-top", [&context] {
                         return main_window_shot(context, [](kqv_main_window& w) {
                             w.dock_panel(window_panel::queue, window_zone::top);
                         });
                     }});
    shots.push_back({"main-window-log-hidden", [&context] {
                         return main_window_shot(context, [](kqv_main_window& w) {
                             w.show_panel(window_panel::log, false);
                             w.set_transfer_type(0);
                         });
                     }});
}
