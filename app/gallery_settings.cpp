// The settings dialog on each of its five pages, over settings with a firewall filled in.
#include <QObject>
#include <QTimer>
#include <memory>

#include "app/gui_gallery.h"
#include "config/global_ftp_settings.h"
#include "gui/fake_ui_services.h"
#include "gui/settings_dialog.h"

// Fills one static settings object with a sample proxy, then adds a shot for each dialog page. The
// builders run later, and each opens a new dialog over that same object and selects its page, so a
// change one dialog made to the settings would show in the next.
void add_settings_shots(std::vector<gallery_shot>& shots, gallery_context& context) {
    // One settings object for every page, as the program has; never written (no file path).
    static global_ftp_settings settings;
    // Makes sure first() has an entry to return. On a second call the proxy is already there and
    // is filled again, not added twice.
    if (settings.proxies.empty()) settings.proxies.add_new();
    ftp_proxy* proxy = settings.proxies.first();
    proxy->type = 1;
    proxy->proxy_host.assign("gate.example.net");
    proxy->proxy_port = 2121;
    proxy->proxy_username.assign("fwuser");
    proxy->set_password(vxval("secret"));
    proxy->ftp_command.assign("USER %firewall_username%\r\nPASS %firewall_password%\r\nSITE %host%");
    settings.proxies.default_proxy_type = 1;
    settings.do_download_log = true;
    settings.sounds = 5;

    const struct {
        const char* name;
        int page;
    } pages[] = {{"settings_connection", settings_dialog::connection_page},
                 {"settings_firewall", settings_dialog::firewall_page},
                 {"settings_files", settings_dialog::files_page},
                 {"settings_logs", settings_dialog::logs_page},
                 {"settings_sounds", settings_dialog::sounds_page}};
    for (const auto& p : pages) {
        // Copied for the lambda, because the pages array is gone when the builder runs; settings
        // is static and needs no capture.
        const int page = p.page;
        shots.push_back({p.name, [&context, page] {
                             auto* d = new settings_dialog(settings, context.ui, context.language, context.samples_folder);
                             d->select_page(page);
                             return static_cast<QWidget*>(d);
                         }});
    }
}
