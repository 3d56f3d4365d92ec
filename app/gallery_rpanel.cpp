// The remote browser's windows for the gallery: the panel connected to the pyftpdlib test
// server (a folder with folders, links, dot-files and executables made for the shot).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <unistd.h>

#include "app/gui_gallery.h"
#include "browsers/remote_file_lister.h"
#include "config/ftp_profile.h"
#include "config/global_ftp_settings.h"
#include "gui/fake_ui_services.h"
#include "gui/remote_browser_panel.h"

namespace {

namespace fs = std::filesystem;

// The test servers' settings (KEY=VALUE lines), from $KQV_TEST_SERVERS_ENV or the build folder.
std::map<std::string, std::string> server_settings() {
    std::map<std::string, std::string> out;
    QString path = qEnvironmentVariable("KQV_TEST_SERVERS_ENV");
    if (path.isEmpty()) path = QCoreApplication::applicationDirPath() + QStringLiteral("/../test-servers/env");
    std::ifstream in(path.toStdString());
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// A browser, its settings and its site, alive as long as the window shown.
struct remote_shot {
    global_ftp_settings settings;
    ftp_profile_tree profiles;
    ftp_profile* site = nullptr;
    std::unique_ptr<vx_ftp_file_lister> core;
    std::string folder;  // on the server's disk, removed afterwards
    ~remote_shot() {
        core.reset();
        if (!folder.empty()) fs::remove_all(folder);
    }
};

// The panel connected and standing in a folder made for the shot; null when there is no server.
remote_browser_panel* connected_panel(gallery_context& context) {
    const auto env = server_settings();
    auto value = [&](const char* key) {
        const auto it = env.find(key);
        return it == env.end() ? std::string() : it->second;
    };
    if (value("PY_PORT").empty() || value("PY_HOME").empty()) return nullptr;
    auto shot = std::make_shared<remote_shot>();
    const std::string name = "kqv-rpanel-gallery-" + std::to_string(getpid());
    shot->folder = value("PY_HOME") + "/" + name;
    fs::create_directories(shot->folder + "/documents");
    fs::create_directories(shot->folder + "/public_html");
    std::ofstream(shot->folder + "/.bashrc") << "# shell\n";
    std::ofstream(shot->folder + "/.profile") << "# profile\n";
    std::ofstream(shot->folder + "/backup.sh") << "#!/bin/sh\n";
    fs::permissions(shot->folder + "/backup.sh", fs::perms(0755));
    std::ofstream(shot->folder + "/notes.txt") << "notes\n";
    std::ofstream(shot->folder + "/index.html") << "<html></html>\n";
    std::ofstream(shot->folder + "/photo.png") << std::string(48000, 'p');
    fs::create_directory_symlink("public_html", shot->folder + "/www");
    fs::create_symlink("missing-target", shot->folder + "/broken-link");

    shot->core = std::make_unique<vx_ftp_file_lister>(shot->settings, context.language);
    shot->core->load_settings();
    ftp_profile* top = reset_profiles(shot->profiles, nullptr);
    auto record = std::make_unique<ftp_profile>();
    record->host.assign(value("HOST").c_str());
    record->host_port = std::stoi(value("PY_PORT"));
    record->user_name.assign(value("PY_USER").c_str());
    record->password.assign(value("PY_PASSWORD").c_str());
    record->directory.assign(("/" + name).c_str());
    record->time_difference_set = TIME_DIFFERENCE_NEVER;
    shot->site = add_profile(shot->profiles, std::move(record), top);

    auto* panel = new remote_browser_panel(*shot->core, context.ui, context.language);
    panel->setWindowTitle(QStringLiteral("Remote browser"));
    panel->resize(900, 520);
    // The browser goes when its window does (the connection's lambda holds it).
    QObject::connect(panel, &QObject::destroyed, [shot] { shot->core->connection().break_connection(); });
    panel->connect_to(*shot->site);
    // Waits (the event loop running) until the connection and the first listing are done.
    auto done = std::make_shared<bool>(false);
    shot->core->post([done] { *done = true; });
    QElapsedTimer clock;
    clock.start();
    while (!*done && clock.elapsed() < 15000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
    return panel;
}

}  // namespace

void add_rpanel_shots(std::vector<gallery_shot>& shots, gallery_context& context) {
    shots.push_back({"remote_browser", [&context]() -> QWidget* {
                         QWidget* panel = connected_panel(context);
                         return panel;  // null without a test server: skipped
                     }});
}
