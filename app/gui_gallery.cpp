// Shows the interface's windows one by one on the real display and saves a picture of each
// (with its window-manager frame) into a folder. Used by scripts/screenshots.sh until the main
// window exists.
//
//   kqv-gui-gallery --language <vexo.bin> --output <folder>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "config/language_keys.h"
#include "config/vxlang.h"
#include "browsers/file_filter.h"
#include "browsers/file_node.h"
#include "gui/about_box.h"
#include "gui/fake_ui_services.h"
#include "gui/file_filter_dialog.h"
#include "gui/file_permissions_dialog.h"
#include "gui/local_properties_dialog.h"
#include "gui/open_with.h"
#include "gui/gui_support.h"
#include "gui/password_prompt.h"
#include "gui/progress_window.h"
#include "gui/prompts.h"
#include "gui/splash.h"
#include "app/gui_gallery.h"


namespace {

using shot = gallery_shot;

using gallery_clock = std::chrono::steady_clock;
// How long a busy machine may take to frame, lay out and paint one window before the gallery
// gives up on it.
constexpr std::chrono::seconds window_patience{30};

void grab(std::vector<shot>& shots, size_t i, const QString& folder, int& failures, QWidget* window,
          gallery_clock::time_point deadline);

// Shows the next window and grabs it once the window manager has framed it (a real window, as
// the user sees it); frameless windows are grabbed once shown.
void take(std::vector<shot>& shots, size_t i, const QString& folder, int& failures) {
    if (i >= shots.size()) {
        QApplication::exit(failures ? 1 : 0);
        return;
    }
    QWidget* window = shots[i].make();
    if (!window) {
        // A window that needs what this machine lacks (a test server): said, and the next one.
        std::fprintf(stderr, "kqv-gui-gallery: %s skipped (no test server)\n", shots[i].name);
        QTimer::singleShot(0, [&shots, i, folder, &failures] { take(shots, i + 1, folder, failures); });
        return;
    }
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    auto* poll = new QTimer(window);
    poll->setInterval(100);
    auto waited = std::make_shared<int>(0);
    const gallery_clock::time_point deadline = gallery_clock::now() + window_patience;
    QObject::connect(poll, &QTimer::timeout, window, [&shots, i, folder, &failures, window, poll, waited, deadline] {
        const bool frameless = window->windowFlags() & (Qt::FramelessWindowHint | Qt::SplashScreen);
        const bool framed = window->frameGeometry() != window->geometry();
        if (gallery_clock::now() < deadline && !(framed || (frameless && ++*waited >= 5))) return;
        poll->stop();
        // Let the frame and the contents paint before the picture.
        QTimer::singleShot(400, window, [&shots, i, folder, &failures, window, deadline] {
            grab(shots, i, folder, failures, window, deadline);
        });
    });
    poll->start();
}

void grab(std::vector<shot>& shots, size_t i, const QString& folder, int& failures, QWidget* window,
          gallery_clock::time_point deadline) {
    QApplication::processEvents();
    QRect frame = window->frameGeometry();
    const bool patient = gallery_clock::now() < deadline;
    auto again = [&shots, i, folder, &failures, window, deadline] {
        QTimer::singleShot(200, window, [&shots, i, folder, &failures, window, deadline] {
            grab(shots, i, folder, failures, window, deadline);
        });
    };
    // A window the window manager has not laid out yet (seen once as a 1x1 frame on a busy
    // machine) is asked again a little later; a picture of it would show nothing.
    const bool laid_out = frame.width() >= window->minimumSizeHint().width() / 2 && frame.width() > 16 && frame.height() > 16;
    if (!laid_out && patient) {
        again();
        return;
    }
    // A frame that never came (it stays 1x1 on some busy runs while the window itself is laid
    // out): the window is taken without it rather than not at all.
    if (!laid_out && !frame.contains(window->geometry())) frame = window->geometry();
    if (qEnvironmentVariableIsSet("KQV_GALLERY_DEBUG"))
        std::fprintf(stderr, "%s frame %d,%d %dx%d geometry %d,%d %dx%d\n", shots[i].name, frame.x(), frame.y(),
                     frame.width(), frame.height(), window->geometry().x(), window->geometry().y(), window->width(),
                     window->height());
    if (shots[i].name[0] == '_') {  // the probe: the window manager is up, nothing to save
        window->close();
        QTimer::singleShot(200, [&shots, i, folder, &failures] { take(shots, i + 1, folder, failures); });
        return;
    }
    QScreen* screen = window->screen();
    const QPixmap picture = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    const QString path = QDir(folder).filePath(QString::fromLatin1(shots[i].name) + QStringLiteral(".png"));
    const bool usable = frame.width() > 16 && frame.height() > 16 && !picture.isNull() && picture.width() > 16 &&
                        picture.height() > 16;
    // A busy display server may give nothing yet: tried again until the window's time is up.
    if (!usable && patient) {
        again();
        return;
    }
    if (!usable || !picture.save(path)) {
        std::fprintf(stderr, "kqv-gui-gallery: cannot save %s\n", qPrintable(path));
        ++failures;
    } else {
        std::printf("%s\n", qPrintable(path));
    }
    window->close();
    QTimer::singleShot(200, [&shots, i, folder, &failures] { take(shots, i + 1, folder, failures); });
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Each window closes after its picture; the gallery ends after the last one.
    app.setQuitOnLastWindowClosed(false);
    ensure_icon_theme();
    QString language_path, output;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QStringLiteral("--language")) language_path = args[++i];
        else if (args[i] == QStringLiteral("--output")) output = args[++i];
    }
    if (output.isEmpty() || !QDir().mkpath(output)) {
        std::fprintf(stderr, "usage: kqv-gui-gallery --language <vexo.bin> --output <folder>\n");
        return 2;
    }
    auto language = std::make_unique<vxlang>();
    set_language_keys(*language);
    const int loaded = language->load(vxval(language_path.toUtf8().constData()));
    if (loaded != 0) {
        std::fprintf(stderr, "kqv-gui-gallery: cannot load %s: %s\n", qPrintable(language_path),
                     vxlang::error_text(loaded));
        return 1;
    }
    const vxlang* lang = language.get();

    // Real entries for the properties and "open with" windows.
    QTemporaryDir samples;
    const QString sample_file = samples.filePath(QStringLiteral("quarterly report 2026.txt"));
    {
        QFile f(sample_file);
        if (f.open(QIODevice::WriteOnly)) f.write(QByteArray(1234567, 'x'));
    }
    QFile::link(QStringLiteral("quarterly report 2026.txt"), samples.filePath(QStringLiteral("latest report")));
    fake_ui_services gallery_ui;

    std::vector<shot> shots = {
        // A window manager that is still starting frames nothing: wait for it on a probe.
        {"_probe", [] { auto* w = new QWidget; w->resize(100, 40); return w; }},
        {"edit_prompt",
         [lang] {
             auto* p = new vx_edit_prompt;
             p->take_captions(lang);
             p->setWindowTitle(QStringLiteral("Rename"));
             p->set_prompt_text(QStringLiteral("New name:"));
             p->edit()->setText(QStringLiteral("quarterly report 2026.ods"));
             return p;
         }},
        {"memo_prompt",
         [lang] {
             auto* p = new vx_memo_prompt;
             p->take_captions(lang);
             p->setWindowTitle(QStringLiteral("Commands"));
             p->set_prompt_text(phrase_text(lang, 494));
             p->memo()->setPlainText(QStringLiteral("SITE UMASK 022\nSITE IDLE 600\n"));
             return p;
         }},
        {"dropdown_prompt",
         [lang] {
             auto* p = new vx_edit_dropdown_prompt;
             p->take_captions(lang);
             p->setWindowTitle(phrase_text(lang, 496));
             p->set_prompt_text(phrase_text(lang, 497));
             p->set_choices({phrase_text(lang, 435), phrase_text(lang, 434), phrase_text(lang, 495)});
             p->edit()->setText(QStringLiteral("*"));
             return p;
         }},
        {"password_prompt",
         [lang] {
             auto* p = new vx_password_prompt(false);
             p->take_captions(lang);
             p->edit()->setText(QStringLiteral("secret"));
             return p;
         }},
        {"progress_deleting",
         [lang] {
             auto* p = new vx_notification_pop_up;
             p->set_message(phrase_text(lang, 45));
             p->set_button_caption(phrase_text(lang, 47));
             p->set_modal_flag(false);
             p->prepare(vx_notification_pop_up::deleting);
             p->set_detail(QStringLiteral("/home/user/projects/site/images/header-background-large.png"));
             p->animation()->start();
             return p;
         }},
        {"progress_copying",
         [lang] {
             auto* p = new vx_notification_pop_up;
             p->set_message(phrase_text(lang, 62));
             p->set_button_caption(phrase_text(lang, 47));
             p->set_modal_flag(false);
             p->prepare(vx_notification_pop_up::copying);
             p->set_detail(QStringLiteral("/pub/releases/2026/kqv-0.1-source.tar.gz"));
             p->animation()->start();
             return p;
         }},
        {"splash",
         [] {
             auto* s = new vexo_splash_form;
             s->load_picture(splash_picture_bytes());
             return s;
         }},
        {"about_box", [lang] { return new vx_about_box(lang); }},
        {"filter_dialog",
         [lang] {
             auto* f = new file_filter_form;
             f->take_captions(lang);
             file_filter_data filter;
             filter.files_include.assign("*.html; *.css; *.js");
             filter.files_skip.assign("draft*; *.bak");
             filter.time_filter = 1;
             filter.time_start = local_to_utc_seconds(QDate(2026, 1, 1), QTime(0, 0));
             filter.time_end = local_to_utc_seconds(QDate(2026, 12, 31), QTime(23, 59, 59));
             filter.size_start = 1024;
             filter.size_end = 1048576;
             f->load(filter);
             return f;
         }},
        {"filter_buttons",
         [lang] {
             // The browser's filter button, off and on, at toolbar size and larger.
             auto* w = new QWidget;
             w->setWindowTitle(phrase_text(lang, 199));
             auto* row = new QHBoxLayout(w);
             file_filter_data off, on;
             on.files_skip.assign("*.bak");
             for (const file_filter_data* f : {&off, &on}) {
                 const filter_button_look look = filter_button_look_of(*f, lang);
                 for (int side : {16, 24, 48}) {
                     auto* b = new QToolButton(w);
                     b->setAutoRaise(true);
                     b->setIcon(look.icon);
                     b->setIconSize(QSize(side, side));
                     b->setToolTip(look.hint);
                     row->addWidget(b);
                 }
                 row->addWidget(new QLabel(look.hint, w));
             }
             return w;
         }},
        {"permissions_file",
         [lang] {
             auto* d = new file_permissions_dialog(lang, false);
             vxfile_node file;
             file.name.assign("index.html");
             file.attributes = 0644;
             d->load({&file});
             return d;
         }},
        {"permissions_folders",
         [lang] {
             // Several entries with a folder among them, the special bits on.
             auto* d = new file_permissions_dialog(lang, true);
             vxfile_node folder, file;
             folder.name.assign("cgi-bin");
             folder.is_dir = 1;
             folder.attributes = 04755;
             file.name.assign("run.sh");
             file.attributes = 0755;
             d->load({&folder, &file});
             return d;
         }},
        {"properties_file",
         [lang, sample_file] {
             auto* d = new local_properties_dialog(lang);
             local_entry_properties p;
             read_local_properties(sample_file, p, lang, nullptr);
             d->show_properties(p);
             return d;
         }},
        {"properties_link",
         [lang, &samples] {
             auto* d = new local_properties_dialog(lang);
             local_entry_properties p;
             read_local_properties(samples.filePath(QStringLiteral("latest report")), p, lang, nullptr);
             d->show_properties(p);
             return d;
         }},
        {"properties_folder",
         [lang] {
             auto* d = new local_properties_dialog(lang);
             local_entry_properties p;
             read_local_properties(QStringLiteral("/usr/share/icons"), p, lang, nullptr);
             d->show_properties(p);
             return d;
         }},
        {"open_with_menu",
         [lang, sample_file, &gallery_ui] {
             // The submenu as the browser's context menu hosts it.
             auto* host = new QWidget;
             host->setWindowTitle(phrase_text(lang, 432));
             auto* context = new QMenu(host);
             context->addAction(phrase_text(lang, 193));
             context->addMenu(build_open_with_menu(sample_file, gallery_ui, lang, host));
             context->addAction(phrase_text(lang, 90));
             host->resize(640, 360);
             QTimer::singleShot(300, host, [host, context] {
                 context->popup(host->mapToGlobal(QPoint(20, 20)));
                 if (QAction* sub = context->actions().value(1)) {
                     context->setActiveAction(sub);
                     if (sub->menu()) sub->menu()->popup(host->mapToGlobal(QPoint(20 + context->sizeHint().width(), 40)));
                 }
             });
             return host;
         }},
    };

    // Each area's own windows (app/gallery_<area>.cpp) go after these.
    gallery_context context{lang, gallery_ui, samples.path()};
    add_sitemgr_shots(shots, context);
    add_mainwin_shots(shots, context);
    add_settings_shots(shots, context);
    add_rextras_shots(shots, context);
    add_sync_shots(shots, context);
    add_views_shots(shots, context);
    add_queue_shots(shots, context);
    (void)context;
    add_rpanel_shots(shots, context);
    add_tls_shots(shots, context);

    // --only <name> keeps one window (for looking at one window while working on it).
    const int only = static_cast<int>(args.indexOf(QStringLiteral("--only")));
    if (only > 0 && only + 1 < args.size()) {
        std::erase_if(shots, [&](const shot& s) { return s.name[0] != '_' && QString::fromLatin1(s.name) != args[only + 1]; });
    }
    int failures = 0;
    QTimer::singleShot(0, [&] { take(shots, 0, output, failures); });
    return app.exec();
}
