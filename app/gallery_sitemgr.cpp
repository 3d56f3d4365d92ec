// The site manager in the screenshot gallery: a few groups, sites and bookmarks, one site shown
// on each tab and a bookmark under it.
#include <QTabWidget>
#include <memory>

#include "app/gui_gallery.h"
#include "config/ftp_profile.h"
#include "foundation/vxval.h"
#include "gui/fake_ui_services.h"
#include "gui/site_manager_dialog.h"
#include "net/tls_types.h"

namespace {

// Builds a sample tree of groups, sites and bookmarks and opens the site manager on it. The tree
// grows from the top down, since every new entry needs the pointer of its parent, and the helpers
// return that pointer for further filling. Each builder makes a fresh tree, keeps it in a static
// list, then selects an entry and a tab in a new dialog.
ftp_profile* add(ftp_profile_tree& tree, ftp_profile* parent, int kind, const char* label) {
    auto record = std::make_unique<ftp_profile>();
    record->kind = static_cast<int16_t>(kind);
    record->label.assign(label);
    return add_profile(tree, std::move(record), parent);
}

ftp_profile* add_site(ftp_profile_tree& tree, ftp_profile* parent, const char* label, const char* host, int port,
                      const char* user) {
    // The record has already been handed to the tree, so the fields below are set through the
    // returned pointer on the entry in place.
    ftp_profile* site = add(tree, parent, PROFILE_SITE, label);
    site->host.assign(host);
    site->host_port = port;
    site->user_name.assign(user);
    site->password.assign("not shown");
    return site;
}

// The sample tree; the entry to show is returned through which.
struct sample_sites {
    ftp_profile_tree tree;
    // This and bookmark point at entries inside tree and own nothing; they are valid as long as
    // those entries stay in it.
    ftp_profile* site = nullptr;
    ftp_profile* bookmark = nullptr;

    sample_sites(const vxlang* language, const QString& samples) {
        ftp_profile* top = reset_profiles(tree, language);
        ftp_profile* work = add(tree, top, PROFILE_GROUP, "Work");
        // Of the sites and bookmarks made here, this one and its first bookmark are remembered, as
        // the entries the shots select.
        site = add_site(tree, work, "Build server", "127.0.0.1", 2121, "deploy");
        site->directory.assign("/srv/releases");
        site->local_dir.assign(samples.toUtf8().constData());
        site->custom_commands.assign("SITE UMASK 022\r\nOPTS UTF8 ON");
        site->encryption = static_cast<int>(tls_mode::explicit_required);
        bookmark = add(tree, site, PROFILE_BOOKMARK, "Nightly builds");
        bookmark->directory.assign("/srv/releases/nightly");
        ftp_profile* logs = add(tree, site, PROFILE_BOOKMARK, "Logs");
        logs->directory.assign("/var/log/builds");
        add_site(tree, work, "Intranet", "intranet.example.test", 21, "webmaster");
        ftp_profile* clients = add(tree, work, PROFILE_GROUP, "Clients & partners");
        add_site(tree, clients, "Shop <staging>", "staging.example.test", 990, "shop");
        ftp_profile* mirrors = add(tree, top, PROFILE_GROUP, "Public mirrors");
        ftp_profile* mirror = add_site(tree, mirrors, "Mirror (anonymous)", "mirror.example.test", 21, "");
        mirror->anonymous_login = 1;
        // Called after the flag is set, so that it works on a profile already marked as anonymous.
        apply_anonymous(*mirror, language);
        add_site(tree, top, "Home NAS", "192.168.1.20", 21, "me");
    }
};

}  // namespace

void add_sitemgr_shots(std::vector<gallery_shot>& shots, gallery_context& context) {
    // The trees live as long as the gallery: each dialog edits its own.
    static std::vector<std::unique_ptr<sample_sites>> trees;
    // Static because the builders use it after this function has returned.
    static const vxval key("gallery key");
    // Returns a builder with page and bookmark copied into it, so the builder does not depend on
    // make itself, which is a local.
    auto make = [&context](int page, bool bookmark) {
        return [&context, page, bookmark]() -> QWidget* {
            // The list holds pointers, so when it grows the trees stay where they are and dialogs
            // opened earlier keep valid references.
            trees.push_back(std::make_unique<sample_sites>(context.language, context.samples_folder));
            sample_sites& s = *trees.back();
            auto* dialog = new site_manager_dialog(s.tree, context.samples_folder + QStringLiteral("/site_profiles.xml"),
                                                   key, context.ui, context.language);
            dialog->select_entry(bookmark ? s.bookmark : s.site);
            // The tab is set after the entry is selected, so this index is the last word on the
            // page shown. If no tab widget has that name, the dialog stays on the page it has.
            if (auto* pages = dialog->findChild<QTabWidget*>(QStringLiteral("PageControl1"))) pages->setCurrentIndex(page);
            return dialog;
        };
    };
    shots.push_back({"site_manager_basic", make(0, false)});
    shots.push_back({"site_manager_advanced", make(1, false)});
    shots.push_back({"site_manager_bookmark", make(0, true)});
}
