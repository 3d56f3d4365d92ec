// Gallery windows of the remote extras: the remote folder picker over a test server and the
// prompt for the user's own FTP commands.
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTextStream>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "app/gui_gallery.h"
#include "browsers/remote_file_lister.h"
#include "config/ftp_profile.h"
#include "config/global_ftp_settings.h"
#include "gui/fake_ui_services.h"
#include "gui/prompts.h"
#include "gui/remote_folder_picker.h"
#include "gui/user_commands.h"

namespace {

// The test servers' settings: KQV_TEST_SERVERS_ENV, else the build folder's own file.
std::map<QString, QString> server_settings() {
    QString path = qEnvironmentVariable("KQV_TEST_SERVERS_ENV");
    // A variable that is set but empty counts as unset and leads to the build folder too.
    if (path.isEmpty()) path = QCoreApplication::applicationDirPath() + QStringLiteral("/../test-servers/env");
    std::map<QString, QString> values;
    QFile file(path);
    // An unreadable file gives an empty map, which connect() then takes as having no server.
    if (!file.open(QIODevice::ReadOnly)) return values;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines without "=" (-1) and lines that start with it (0). The first "=" splits the
        // line, so "A=b=c" gives key "A" with value "b=c"; a repeated key keeps its last value.
        if (eq > 0) values[line.left(eq)] = line.mid(eq + 1);
    }
    return values;
}

// A browser connected to the pyftpdlib test server, inside a small tree of folders made for
// the picture and removed when the gallery ends.
struct gallery_remote {
    global_ftp_settings settings;
    std::unique_ptr<vx_ftp_file_lister> browser;
    ftp_profile_tree profiles;
    std::string local_tree;
    std::string remote_tree;

    ~gallery_remote() {
        // Left to member order, the profiles would be destroyed before the browser. Resetting it
        // here ends the browser while the site it was connected to still exists, and before its
        // folders are removed from the disk.
        browser.reset();
        if (!local_tree.empty()) {
            // With an error_code a failed removal is ignored instead of throwing out of the
            // destructor.
            std::error_code ec;
            std::filesystem::remove_all(local_tree, ec);
        }
    }

    // Makes the folders, then connects and enters them; true means that both the connection and
    // the change of folder returned 0. Without a port or home folder it returns before creating
    // anything.
    bool connect(const vxlang* language) {
        const auto env = server_settings();
        const auto value = [&](const char* key) {
            const auto it = env.find(QString::fromLatin1(key));
            return it == env.end() ? std::string() : it->second.toStdString();
        };
        if (value("PY_PORT").empty() || value("PY_HOME").empty()) return false;
        // The process id keeps galleries running at the same time in separate folders. Both paths
        // name the same folder: with PY_HOME "/srv/t" and process 4321 it is
        // "/srv/t/kqv-gallery-4321" on disk and "/kqv-gallery-4321" on the server, so PY_HOME has
        // to be the root the server shows.
        const std::string name = "kqv-gallery-" + std::to_string(getpid());
        local_tree = value("PY_HOME") + "/" + name;
        remote_tree = "/" + name;
        for (const char* folder : {"backups/2025", "photos/2025", "photos/2026", "public_html/css", "public_html/images",
                                   "public_html/scripts", "uploads"})
            std::filesystem::create_directories(local_tree + "/" + folder);
        browser = std::make_unique<vx_ftp_file_lister>(settings, language);
        ftp_profile* top = reset_profiles(profiles, nullptr);
        auto record = std::make_unique<ftp_profile>();
        record->kind = PROFILE_SITE;
        record->host.assign(value("HOST").c_str());
        // The port is known not to be empty here, but stoi still throws on text that does not
        // begin with a number.
        record->host_port = std::stoi(value("PY_PORT"));
        record->user_name.assign(value("PY_USER").c_str());
        record->password.assign(value("PY_PASSWORD").c_str());
        record->time_difference_set = TIME_DIFFERENCE_NEVER;
        ftp_profile* site = add_profile(profiles, std::move(record), top);
        // Starts as a failure, so zero can come only from the posted calls.
        int result = -1;
        const std::string start = remote_tree;
        // The task refers to locals of this function, so wait_idle() must come before result is
        // read and before the function returns.
        browser->post([&] {
            result = browser->connect_profile(*site);
            if (result == 0) result = browser->go_to_path(start, true);
        });
        browser->wait_idle();
        return result == 0;
    }
};

}  // namespace

void add_rextras_shots(std::vector<gallery_shot>& shots, gallery_context& context) {
    const vxlang* lang = context.language;
    fake_ui_services& ui = context.ui;
    // Static, so the browser outlives the builder call and the picker that refers to it; its
    // destructor removes the folders at normal program exit.
    static std::unique_ptr<gallery_remote> remote;
    shots.push_back({"remote_folder_picker", [lang, &ui]() -> QWidget* {
                         if (!remote) {
                             remote = std::make_unique<gallery_remote>();
                             // A failed attempt drops the browser but keeps the object, so a later
                             // call does not try to connect again and returns null below.
                             if (!remote->connect(lang)) remote->browser.reset();
                         }
                         // Without a test server there is no folder to pick from: no picture.
                         if (!remote->browser) return nullptr;
                         auto* picker = new remote_folder_picker(*remote->browser, ui, lang);
                         const QString folder = QString::fromStdString(remote->remote_tree + "/public_html");
                         // Once the known folders are shown, open one the server lists on demand.
                         QObject::connect(picker, &remote_folder_picker::answered, picker, [picker, folder] {
                             if (picker->selected_path() != folder) picker->select_path(folder);
                         });
                         picker->pick(false);
                         return picker;
                     }});
    shots.push_back({"user_command_prompt", [lang] {
                         vx_memo_prompt* prompt = make_user_command_prompt(nullptr, lang);
                         prompt->memo()->setPlainText(QStringLiteral("SYST\nHELP SITE\nSITE CHMOD 755 public_html/scripts\nNOOP"));
                         // Comes after the text is set, so the size is worked out with the memo
                         // already filled.
                         prompt->adjustSize();
                         return prompt;
                     }});
}
