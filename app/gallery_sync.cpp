// The synchronization wizard's four pages with a real job, and the list of planned deletions.
#include <QDateTime>

#include "app/gui_gallery.h"
#include "gui/fake_ui_services.h"
#include "gui/sync_deletion_preview.h"
#include "gui/sync_wizard.h"

namespace {

// Prepares one filled synchronization job and shows it in the wizard, one shot per page, with a
// separate shot for the deletion list. A wizard first gets its two callbacks, then its folders,
// then the job's values, and last the page to show.
dir_sync_settings_ex sample_job(const QString& samples) {
    dir_sync_settings_ex job;
    job.set_rule(SYNC_DOWNLOAD | SYNC_TYPE_BY_NAME | SYNC_COPY_MISSING | SYNC_COPY_OVERWRITE | SYNC_LINK_FILES |
                 SYNC_RESERVED | SYNC_TIME_NEWER | SYNC_SIZE_LARGER | SYNC_SIZE_SMALLER);
    job.recursively = -1;
    job.delete_missing = 1;
    job.files_include.assign("*.html;*.css;*.js;*.png");
    job.files_skip.assign("*.tmp;*~");
    job.folders_include.assign("*");
    job.folders_skip.assign(".git;cache");
    const int32_t now = static_cast<int32_t>(QDateTime::currentSecsSinceEpoch());
    job.filter.time_filter = 1;
    // The range is the last 30 days, 2592000 seconds, ending at the moment of the call, so the
    // dates in the picture move with the day it is made.
    job.filter.time_start = now - 30 * 86400;
    job.filter.time_end = now;
    job.filter.size_filter = 1;
    job.filter.size_start = 0;
    // 50 * 1024 * 1024 is 52428800.
    job.filter.size_end = 50 * 1024 * 1024;
    const QByteArray local = (samples + QStringLiteral("/website")).toUtf8();
    job.local_dir.assign(local.constData());
    job.remote_dir.assign("/var/www/example.org/htdocs");
    // Takes no arguments and works from the job itself, so it has to follow the four mask
    // assignments.
    job.split_masks();
    return job;
}

QWidget* wizard_on_page(gallery_context& context, int page) {
    auto* wizard = new sync_wizard(context.ui, context.language);
    // Fixed answers stand in for the queue and the folder picker: the picker callback returns the
    // path it was given, so no server is needed.
    wizard->queue_transfer_type = [] { return 2; };
    wizard->pick_remote_folder = [](QWidget*, const QString& current) { return current; };
    const dir_sync_settings_ex job = sample_job(context.samples_folder);
    // The local folder goes from the job's UTF-8 text back to a QString. The temporaries last
    // until the end of the statement, and fromUtf8 copies the bytes before then.
    wizard->reset(QString::fromUtf8(vxval(job.local_dir).str().c_str()), QStringLiteral("/var/www/example.org/htdocs"));
    // Page 0 is shown as reset() leaves it; pages 1 to 3 get the sample job first.
    if (page > 0) wizard->fill_controls(job);
    wizard->show_page(page);
    return wizard;
}

}  // namespace

void add_sync_shots(std::vector<gallery_shot>& shots, gallery_context& context) {
    shots.push_back({"sync_wizard_load", [&context] { return wizard_on_page(context, 0); }});
    shots.push_back({"sync_wizard_folders", [&context] { return wizard_on_page(context, 1); }});
    shots.push_back({"sync_wizard_filters", [&context] { return wizard_on_page(context, 2); }});
    shots.push_back({"sync_wizard_save", [&context] { return wizard_on_page(context, 3); }});
    shots.push_back({"sync_deletion_preview", [&context]() -> QWidget* {
                         auto* preview = new sync_deletion_preview(context.language);
                         const QString root = QStringLiteral("/var/www/example.org/htdocs");
                         // The flag is true for folders. Contents come before the folder that
                         // holds them: the two files in drafts/2019, then that folder, then
                         // readme.txt, and drafts itself after them.
                         std::vector<sync_deletion_preview::entry> entries = {
                             {root + "/old-index.html", false},
                             {root + "/drafts/2019/notes.txt", false},
                             {root + "/drafts/2019/summer.png", false},
                             {root + "/drafts/2019", true},
                             {root + "/drafts/readme.txt", false},
                             {root + "/drafts", true},
                             {root + "/stats/usage_202612.html", false},
                         };
                         preview->set_entries(entries, true);
                         return preview;
                     }});
}
