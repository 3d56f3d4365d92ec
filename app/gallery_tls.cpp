// The certificate dialog in the screenshot gallery: asked about a self-signed certificate, warned
// about a changed one, and shown for an encrypted connection; and the remote browser connected
// to the pyftpdlib TLS test server, its padlock in the status line.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "app/gui_gallery.h"
#include "browsers/remote_file_lister.h"
#include "config/ftp_profile.h"
#include "config/global_ftp_settings.h"
#include "gui/certificate_dialog.h"
#include "gui/fake_ui_services.h"
#include "gui/remote_browser_panel.h"
#include "net/tls_types.h"

namespace {

// The test servers' settings (KEY=VALUE lines), from $KQV_TEST_SERVERS_ENV or the build folder.
std::map<std::string, std::string> server_settings() {
    // A file that can't be opened leaves the map empty, because the first getline fails at once;
    // the caller then takes it as a run without servers.
    std::map<std::string, std::string> out;
    QString path = qEnvironmentVariable("KQV_TEST_SERVERS_ENV");
    if (path.isEmpty()) path = QCoreApplication::applicationDirPath() + QStringLiteral("/../test-servers/env");
    std::ifstream in(path.toStdString());
    std::string line;
    while (std::getline(in, line)) {
        // The split is at the first equals sign, so a value may hold more of them: "A=b=c" is
        // stored as key "A" with value "b=c". Nothing is trimmed, and a key that comes twice keeps
        // its last value.
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// Keeps together what the panel works on for as long as it is shown. Members are destroyed in
// reverse order, so core goes first, while the settings it was constructed with and the profiles
// still exist. site is a plain pointer and owns nothing.
struct tls_shot {
    global_ftp_settings settings;
    ftp_profile_tree profiles;
    ftp_profile* site = nullptr;
    std::unique_ptr<vx_ftp_file_lister> core;
};

// The panel connected to the CA-signed pyftpdlib TLS server with the run's test CA; null when
// the run has no such server.
QWidget* encrypted_panel(gallery_context& context) {
    const auto env = server_settings();
    // Looks a key up without adding it to the map; a missing key and an empty value both come back
    // as an empty string.
    auto value = [&](const char* key) {
        const auto it = env.find(key);
        return it == env.end() ? std::string() : it->second;
    };
    if (value("PYTLS_PORT").empty() || value("TLS_CA_FILE").empty()) return nullptr;
    auto shot = std::make_shared<tls_shot>();
    shot->core = std::make_unique<vx_ftp_file_lister>(shot->settings, context.language);
    shot->core->load_settings();
    // The test CA has to be in place before connect_to below starts the session.
    shot->core->connection().tls_ca_file = value("TLS_CA_FILE");
    auto record = std::make_unique<ftp_profile>();
    record->host.assign(value("HOST").c_str());
    record->host_port = std::stoi(value("PYTLS_PORT"));
    record->user_name.assign(value("PYTLS_USER").c_str());
    record->password.assign(value("PYTLS_PASSWORD").c_str());
    record->directory.assign("/dir");
    record->time_difference_set = TIME_DIFFERENCE_NEVER;
    record->encryption = static_cast<int>(tls_mode::explicit_required);
    // The record is given away here, so from now on the profile is reached only through site.
    shot->site = add_profile(shot->profiles, std::move(record), reset_profiles(shot->profiles, nullptr));

    auto* panel = new remote_browser_panel(*shot->core, context.ui, context.language);
    panel->setWindowTitle(QStringLiteral("Remote browser (TLS)"));
    panel->resize(900, 420);
    // The captured shot is what keeps the core alive after this function returns. destroyed is
    // sent from the QObject destructor, after the panel's own destructor has run, so the panel
    // never outlives the core it was built on.
    QObject::connect(panel, &QObject::destroyed, [shot] { shot->core->connection().break_connection(); });
    panel->connect_to(*shot->site);
    // The flag is shared rather than local because the wait below gives up after 15 seconds, and
    // the posted call may still come later and write to it.
    auto done = std::make_shared<bool>(false);
    shot->core->post([done] { *done = true; });
    // Events are processed during the wait so that the panel can go on updating. After a timeout
    // the panel is returned as it stands, not null.
    QElapsedTimer clock;
    clock.start();
    while (!*done && clock.elapsed() < 15000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
    return panel;
}

// Sample data for the dialogs. Unchanged, the issuer equals the subject, as in a self-signed
// certificate; changed, the issuer, the fingerprint and the failure reason differ while host,
// names and dates stay the same.
tls_certificate_info sample_certificate(bool changed) {
    tls_certificate_info c;
    c.host = "ftp.example.test";
    c.port = 21;
    c.subject = "CN=ftp.example.test, O=Example Hosting";
    c.issuer = changed ? "CN=Unknown Gateway CA" : "CN=ftp.example.test, O=Example Hosting";
    c.valid_from = "2026-01-05 09:30:00";
    c.valid_until = "2028-01-05 09:30:00";
    c.host_names = {"ftp.example.test", "files.example.test", "192.0.2.10"};
    c.sha256_fingerprint = changed ? "5E:0A:91:C4:7B:22:D8:13:6F:E0:4A:B9:27:83:CC:10:9D:F2:48:65:0B:A7:3E:D1:"
                                     "84:5C:6A:F9:12:B0:E7:33"
                                   : "A4:1F:6C:02:9B:E8:35:D7:40:C2:8A:5E:F1:17:63:BD:09:4E:A2:D6:78:3C:E5:"
                                     "91:0F:B4:2A:6D:C8:53:E0:7F";
    c.failure_reason = changed ? "unable to get local issuer certificate" : "self-signed certificate";
    c.changed = changed;
    return c;
}

}  // namespace

// The makers run later, from the gallery's event loop, so context must outlive the list of shots;
// changed is captured by value because the loop variable is gone by then.
void add_tls_shots(std::vector<gallery_shot>& shots, gallery_context& context) {
    shots.push_back({"remote_browser_tls", [&context]() -> QWidget* { return encrypted_panel(context); }});
    for (bool changed : {false, true})
        shots.push_back({changed ? "certificate_changed" : "certificate_untrusted", [&context, changed]() -> QWidget* {
                             auto* d = new certificate_dialog(context.language);
                             d->ask(sample_certificate(changed));
                             return d;
                         }});
    shots.push_back({"certificate_connection", [&context]() -> QWidget* {
                         tls_connection_info connection;
                         connection.encrypted = true;
                         connection.data_protected = true;
                         connection.version = "TLSv1.3";
                         connection.cipher = "TLS_AES_256_GCM_SHA384";
                         connection.certificate = sample_certificate(false);
                         // Turns the self-signed sample into one issued by a CA: another issuer
                         // than the subject, and no failure reason.
                         connection.certificate.issuer = "CN=Example Trust Services RSA CA, O=Example Trust";
                         connection.certificate.failure_reason.clear();
                         auto* d = new certificate_dialog(context.language);
                         d->show_connection(connection);
                         return d;
                     }});
}
