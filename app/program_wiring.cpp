#include "app/program_wiring.h"

#include <chrono>
#include <future>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <map>
#include <new>
#include <thread>

#include "app/program_entry.h"
#include "browsers/local_file_lister.h"
#include "browsers/remote_file_lister.h"
#include "config/auto_transfer_resolver.h"
#include "config/ftp_profile_store.h"
#include "config/global_ftp_settings.h"
#include "config/vxlang.h"
#include "ftp/listing_parser.h"
#include "gui/app_icon.h"
#include "gui/gui_support.h"
#include "gui/help_pages.h"
#include "gui/local_browser_panel.h"
#include "gui/log_view.h"
#include "gui/queue_view.h"
#include "gui/remote_browser_panel.h"
#include "queue/queue_transfer_log.h"
#include "gui/window_queue_host.h"
#include "gui/desktop_notifier.h"
#include "gui/existing_target_dialog.h"
#include "queue/queue_store.h"
#include "ftp/ftp_control.h"
#include "browsers/remote_icons.h"
#include "gui/program_sounds.h"
#include "gui/remote_folder_picker.h"
#include "gui/settings_dialog.h"
#include "gui/site_manager_dialog.h"
#include "gui/sync_run.h"
#include "gui/sync_wizard.h"
#include "gui/user_commands.h"
#include "gui/main_window.h"
#include "gui/password_prompt.h"
#include "gui/splash.h"
#include "gui/ui_services.h"
#include "net/tls_trust_store.h"
#include "platform/registry.h"
#include "queue/ftp_queue_process_manager.h"
#include "queue/headless_queue_host.h"

namespace {

constexpr const char* settings_file_name = "vexo_gfs.txt";
constexpr const char* sites_file_name = "site_profiles.xml";

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The sockets the program needs can be made (the counterpart of starting a socket library).
bool sockets_ready() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    ::close(s);
    return true;
}

struct prompt_answer {
    QString text;
};

void ask_with_prompt(void* context, vxval& text) {
    auto* prompt = static_cast<vx_password_prompt*>(context);
    prompt_answer answer;
    prompt->set_callback([](const QString& password, void* user) { static_cast<prompt_answer*>(user)->text = password; },
                         &answer);
    text.assign("");
    if (prompt->show_prompt()) {
        const QByteArray bytes = answer.text.toUtf8();
        text.assign_bytes(bytes.constData(), static_cast<int>(bytes.size()));
    }
    prompt->set_callback(nullptr, nullptr);
}

}  // namespace

program_wiring::program_wiring(const vxlang* language, ui_services& ui, std::string program_folder)
    : language_(language), ui_(ui), folder_(std::move(program_folder)) {}

program_wiring::~program_wiring() { shut_down(); }

QString program_wiring::phrase(int n, const char* fallback) const {
    return phrase_or(language_, n, QString::fromUtf8(fallback));
}

void program_wiring::fail(const QString& text) {
    // No owner window, the program's title as caption.
    if (splash_) splash_->hide_splash();
    ui_.show_error(nullptr, QString::fromLatin1(application_title), text);
}

bool program_wiring::start() {
    const QString component_failed = phrase(11, "KQV could not start: a component could not be created or initialized.");
    try {
        // Splash while the rest comes up.
        if (show_splash) {
            splash_ = std::make_unique<vexo_splash_form>();
            if (splash_->load_picture(splash_picture_bytes(design_scale(splash_.get())))) {
                splash_->show_splash();
                splash_->repaint_now();
            }
        }
        if (!sockets_ready()) {
            fail(phrase(171, "TCP/IP error: WinSock start up failed"));
            return false;
        }

        // The settings: a missing file is a first start with the defaults; one that does not
        // load is reported and never written over.
        settings_ = std::make_unique<global_ftp_settings>();
        set_global_settings(settings_.get());
        settings_->program_folder.assign(folder_.c_str());
        const std::string settings_path = folder_ + settings_file_name;
        settings_->file_path.assign(settings_path.c_str());
        if (file_exists(settings_path) && settings_->load() != 0) {
            vxval message;
            settings_->load_failure_message(language_, message);
            fail(QString::fromUtf8(message.c_str()));
            return false;
        }
        settings_loaded_ = true;

        remote_.reset(new (std::nothrow) vx_ftp_file_lister(*settings_, language_));
        if (!remote_) {
            fail(QStringLiteral("Memory error"));
            return false;
        }

        // The transfer-type rules: a missing file leaves the built-in default; a damaged one
        // ends the start with its reason, so the user can repair it.
        resolver_ = std::make_unique<auto_transfer_resolver>();
        vxval rules_path((folder_ + "ext.txt").c_str());
        vxval rules_error;
        const int rules = resolver_->load_rules(rules_path, &rules_error);
        if (rules == RULES_NOT_WELL_FORMED || rules == RULES_MISSING_SECTION) {
            fail(component_failed + "\n\next.txt: " + QString::fromUtf8(rules_error.c_str()));
            return false;
        }

        // The queue engine, with the remote browser's connection as its browser connection.
        queue_host_ = std::make_unique<headless_queue_host>(remote_->connection());
        queue_ = std::make_unique<ftp_queue_process_manager>();
        if (queue_->init() != 0) {
            fail(component_failed);
            return false;
        }
        queue_->browser = queue_host_.get();
        queue_->view = queue_host_.get();
        queue_->local_browser = queue_host_.get();
        queue_->phrases = language_;
        queue_->settings = settings_.get();
        queue_->resolver = resolver_.get();
        queue_->apply_settings(*settings_);

        // The master key; a missing stored key is created anew (passwords under an older key
        // then no longer decipher).
        set_registry_folder(folder_ + "registry");
        prompt_ = std::make_unique<vx_password_prompt>();
        prompt_->setObjectName("password_prompt");
        prompt_->take_captions(language_);
        master_password_prompt ask = password_prompt;
        if (!ask.ask) ask = {ask_with_prompt, prompt_.get()};
        int key = establish_master_key(*settings_, ask);
        if (key == MASTER_KEY_NOT_STORED && settings_->password_stored()) key = create_master_key(*settings_);
        // A prompt closed without a password gives no key: going on would save the sites
        // without their passwords.
        if (key == MASTER_KEY_OK && settings_->master_key().text().empty()) key = MASTER_KEY_NOT_STORED;
        if (key != MASTER_KEY_OK) {
            fail(phrase(243, "Can't unlock or create the master key for stored passwords. KQV will now close."));
            return false;
        }

        // The site tree: a missing file leaves it empty; a damaged one is reported and kept.
        vxval sites_path((folder_ + sites_file_name).c_str());
        vxval sites_error;
        sites_result_ = load_profiles(sites_path, settings_->master_key(), language_, sites_, &sites_error);
        if (sites_result_ == PROFILES_NOT_WELL_FORMED) {
            reset_profiles(sites_, language_);
            ui_.show_warning(nullptr, QString::fromLatin1(application_title),
                             QString::fromLatin1(sites_file_name) + ": " + QString::fromUtf8(sites_error.c_str()));
        } else {
            sites_usable_ = true;
        }
        settings_->proxies.decipher_passwords(settings_->master_key());

        debug_file_ = std::make_unique<listing_debug_file>();
        if (debug_file_->open((folder_ + listing_debug_file::default_name).c_str()))
            remote_->connection().listing_debug_file = debug_file_->get();

        window_ = std::make_unique<kqv_main_window>(*settings_, ui_, language_);
        window_->set_program_folder(QString::fromUtf8(folder_.c_str()));
        window_->set_remote_browser(remote_.get());
        window_->set_queue(queue_.get());
        remote_->set_status(window_.get());
        remote_->set_peer(&window_->local_browser());
        window_->local_browser().set_peer(remote_.get());
        // The queue view and the log, docked in the window; the engine reports to the view
        // from its start on.
        queue_view_ = new ui_queue_manager(*queue_, *settings_, ui_, language_);
        window_->set_queue_panel(queue_view_);
        queue_view_->load_settings();
        queue_view_->apply_speed_limits();
        queue_->view = queue_view_;
        log_view_ = new kqv_log_view(language_);
        window_->set_log_panel(log_view_);
        log_ = log_view_->hand_over();
        // Every line goes to the command log file (while the settings keep one) and on to the
        // log view; the queue's and the synchronization's connections copy this hook.
        log_files_.configure(*settings_, folder_);
        log_files_.set_error_hook(&kqv_log_view::log_hook, log_view_->log_context(), language_);
        log_tee_.files = &log_files_;
        log_tee_.next = &kqv_log_view::log_hook;
        log_tee_.next_context = log_view_->log_context();
        queue_->log_hook = &log_to_files;
        queue_->log_context = &log_tee_;
        remote_->connection().log_hook = &log_to_files;
        remote_->connection().log_context = &log_tee_;
        // A file given up shows a pop-up (while the settings ask for it) that does not stop the
        // user; the queue calls from its own threads.
        queue_->popup_context = this;
        queue_->popup_hook = [](void* context, std::string_view title, std::string_view text) {
            auto* self = static_cast<program_wiring*>(context);
            QString caption = QString::fromUtf8(title.data(), static_cast<int>(title.size())).trimmed();
            while (caption.endsWith(QLatin1Char(':'))) caption.chop(1);
            const QString message = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
            QMetaObject::invokeMethod(self->window_.get(), [self, caption, message] {
                self->ui_.show_notification(self->window_.get(), caption, message);
            }, Qt::QueuedConnection);
        };
        transfer_records_.files = &log_files_;
        queue_->record_hook = &write_queue_record;
        queue_->record_context = &transfer_records_;
        // The remote browser's panel with the file-type pictures of "ext.txt" (a missing file
        // leaves the desktop's pictures; a damaged one ends the start with its reason).
        remote_->load_settings();
        remote_panel_ = new remote_browser_panel(*remote_, ui_, language_);
        window_->set_remote_panel(remote_panel_);
        {
            const std::string rules_file = folder_ + "ext.txt";
            const std::string icons = folder_ + "icons/";
            if (file_exists(rules_file)) {
                remote_icon_rules icon_rules;
                std::string message;
                if (icon_rules.load_file(rules_file, [&icons](const std::string& f) { return file_exists(icons + f); },
                                         language_, message) != ICON_RULES_LOADED) {
                    fail(QString::fromUtf8(message.c_str()));
                    return false;
                }
                remote_panel_->set_icon_rules(icon_rules, QString::fromUtf8(icons.c_str()));
            }
        }
        remote_panel_->set_site_tree(&sites_, [this](std::string& reason) {
            if (!sites_usable_) {
                reason = sites_file_name;
                return false;
            }
            vxval path((folder_ + sites_file_name).c_str());
            if (save_profiles(sites_, path, settings_->master_key()) == PROFILES_SAVED) return true;
            reason = folder_ + sites_file_name;
            return false;
        });

        // The certificates the user trusted. The browser's connection holds the store; the
        // queue's and the synchronization's connections take it with the browser's site.
        trust_store_ = std::make_shared<tls_trust_store>(folder_ + tls_trust_store::file_name);
        std::string trust_error;
        if (!trust_store_->load(&trust_error))
            ui_.show_warning(nullptr, QString::fromLatin1(application_title),
                             QString::fromLatin1(tls_trust_store::file_name) + ": " + QString::fromUtf8(trust_error.c_str()));
        remote_->connection().trust_store = trust_store_;
        // TLS sessions shared by every connection of this run: a queue connection resumes the
        // browser's session instead of a full handshake.
        remote_->connection().tls_sessions = std::make_shared<tls_session_cache>();
        remote_panel_->set_trust_store(trust_store_);

        // The queue's window side: the two browsers, their transfer sinks and the messages.
        window_host_ = std::make_unique<window_queue_host>(*queue_, *remote_, window_->local_browser(), ui_, window_.get());
        queue_->browser = &window_host_->remote_side();
        queue_->local_browser = &window_host_->local_side();
        remote_->set_transfer_sink(&window_host_->download_sink());
        window_->local_browser().set_transfer_sink(&window_host_->upload_sink());
        remote_panel_->set_download_sink(&window_host_->download_sink());
        remote_panel_->set_edit_queue(queue_.get());
        queue_view_->on_drop = [this](const QMimeData* data) {
            // Rows of one browser dropped on the queue go into the other browser's folder.
            local_browser_panel* local = window_->local_panel();
            if (local && local->can_drop(data, -1)) return local->drop_on_row(data, -1);
            if (remote_panel_ && remote_panel_->can_drop(data, -1)) return remote_panel_->drop_on_row(data, -1);
            return false;
        };
        // The existing-target question, and the desktop's notifications while the window is in
        // the background.
        asker_ = std::make_unique<existing_target_window_asker>(language_, window_.get());
        asker_->set_default_action(static_cast<existing_target_action>(settings_->existing_target_action));
        queue_->target_asker = asker_.get();
        notifier_ = new desktop_notifier(window_.get());
        notifier_->application = QString::fromLatin1(application_title);
        queue_->start();
        restore_queue();

        create_forms();
        window_->restore_layout();
    } catch (const std::bad_alloc&) {
        fail(QStringLiteral("Memory error"));
        return false;
    } catch (const std::exception& e) {
        fail(component_failed + "\n\n" + QString::fromUtf8(e.what()));
        return false;
    }
    if (splash_) {
        splash_->hide_splash();
        splash_.reset();
    }
    started_ = true;
    return true;
}

namespace {

// A record's place in the tree in pre-order, counted from 1 below the top group; 0 when it is
// not in the tree.
int place_of(ftp_profile_tree& tree, const ftp_profile* wanted) {
    int place = 0;
    for (ftp_profile* p = tree.root ? ftp_profile_tree::next_preorder(tree.root) : nullptr; p;
         p = ftp_profile_tree::next_preorder(p)) {
        ++place;
        if (p == wanted) return place;
    }
    return 0;
}

ftp_profile* profile_at(ftp_profile_tree& tree, int place) {
    if (place <= 0) return nullptr;
    for (ftp_profile* p = tree.root ? ftp_profile_tree::next_preorder(tree.root) : nullptr; p;
         p = ftp_profile_tree::next_preorder(p))
        if (--place == 0) return p;
    return nullptr;
}

}  // namespace

existing_target_asker* program_wiring::existing_asker() const { return asker_.get(); }

ftp_site_ptr program_wiring::site_of(ftp_profile& entry) {
    ftp_profile* source = connection_source(&entry);
    ftp_control c;
    apply_with_proxy(*source, c, settings_->proxies);
    if (source->anonymous_login && language_) {
        if (const char* user = language_->phrase(PHRASE_ANONYMOUS_USER)) c.user_name.assign(user);
        if (const char* password = language_->phrase(PHRASE_ANONYMOUS_PASSWORD)) c.password.assign(password);
    }
    c.passive = settings_->is_passive ? 1 : 0;
    c.allow_passive_drop_to_port = settings_->allow_passive_drop_to_port ? 1 : 0;
    c.listing_bounds = listing_limits_of(*settings_);
    c.trust_store = trust_store_;
    return c.make_site();
}

void program_wiring::restore_queue() {
    const std::string path = folder_ + queue_store_file_name;
    std::vector<queue_store_item> items;
    std::string reason, aside;
    const queue_store_result loaded = load_queue_store(path, items, reason, aside);
    if (loaded == QUEUE_STORE_DAMAGED) {
        // Set aside, it no longer stands in the way; left in place, it is never written over.
        queue_restored_ = !aside.empty();
        ui_.show_warning(nullptr, QString::fromLatin1(application_title),
                         phrase(978, "The saved transfer queue could not be read and was set aside as ") +
                             QString::fromUtf8((aside.empty() ? path : aside).c_str()) + QStringLiteral("\n") +
                             QString::fromUtf8(reason.c_str()));
        return;
    }
    queue_restored_ = true;
    std::map<std::string, ftp_site_ptr> sites;
    QStringList missing;
    for (const queue_store_item& i : items) {
        ftp_site_ptr site;
        if (auto known = sites.find(i.site_key); known != sites.end()) {
            site = known->second;
        } else if (ftp_profile* entry = queue_site_for_key(sites_, i.site_key)) {
            site = site_of(*entry);
            sites[i.site_key] = site;
        }
        const std::string shown = (i.direction == 1 ? i.remote_folder : i.local_folder) + i.name;
        if (!site) {
            missing << QString::fromUtf8(shown.c_str()) +
                           (i.site_key.empty() ? QString() : QStringLiteral(" (") + QString::fromUtf8(i.site_key.c_str()) + QStringLiteral(")"));
            continue;
        }
        queue_transfer_request r;
        r.direction = i.direction;
        r.name = i.name;
        r.local_folder = i.local_folder;
        r.remote_folder = i.remote_folder;
        r.root_local = i.root_local;
        r.root_remote = i.root_remote;
        r.size = i.size;
        r.modified = i.modified;
        r.is_folder = i.is_folder;
        r.is_link = i.is_link;
        r.transfer_type = i.transfer_type;
        r.overwrite_mode = i.overwrite_mode;
        r.site = site;
        r.start_stopped = true;
        // A target that exists by the time the user starts it gets the queue's rule (it may ask).
        r.existing_target = -1;
        if (queue_->enqueue_transfer(r) != 0) missing << QString::fromUtf8(shown.c_str());
    }
    if (!missing.isEmpty())
        ui_.show_warning(nullptr, QString::fromLatin1(application_title),
                         phrase(979, "These transfers were left out: their site is no longer in the site manager:") +
                             QStringLiteral("\n") + missing.join(QLatin1Char('\n')));
}

void program_wiring::save_queue() {
    if (!queue_ || !queue_restored_ || !started_ || queue_saved_) return;
    queue_saved_ = true;
    std::vector<queue_store_item> items;
    std::vector<ftp_site_ptr> item_sites;
    queue_->visit_items([&](const ftp_queue_item& in) {
        auto& item = const_cast<ftp_queue_item&>(in);  // vxval reads refresh their text cache
        queue_store_item out;
        out.direction = item.direction;
        out.is_folder = item.is_folder;
        out.is_link = item.is_link;
        out.size = item.size;
        out.modified = item.modified;
        out.transfer_type = static_cast<int32_t>(item.transfer_type);
        out.overwrite_mode = item.overwrite_mode;
        const uint32_t state = item.state();
        out.failed = state != QUEUE_WAITING && state != QUEUE_RUNNING && state != QUEUE_STOPPED;
        out.name = item.name.str();
        out.local_folder = item.local_folder.str();
        out.remote_folder = item.remote_folder.str();
        if (item.user_named) {
            out.root_local = item.local_path.str();
            out.root_remote = item.remote_path.str();
        }
        if (out.failed) out.reason = item.message.str();
        items.push_back(std::move(out));
        item_sites.push_back(item.site);
    });
    // Named as the site manager names the site: never the address, login or password.
    for (size_t k = 0; k < items.size(); ++k)
        if (item_sites[k]) items[k].site_key = queue_site_key_for(sites_, *item_sites[k]);
    const std::string path = folder_ + queue_store_file_name;
    if (!save_queue_store(path, items))
        ui_.show_error(nullptr, QString::fromLatin1(application_title),
                       phrase(980, "The transfer queue could not be saved: ") + QString::fromUtf8(path.c_str()));
}

void program_wiring::connect_entry(ftp_profile& entry) {
    // The panel remembers the site for Bookmark and Copy URL and connects on a detached copy.
    if (remote_panel_) remote_panel_->connect_to(entry);
}

void program_wiring::create_forms() {
    kqv_main_window* window = window_.get();
    const QString folder = QString::fromUtf8(folder_.c_str());
    QApplication::setWindowIcon(application_icon());

    sounds_ = std::make_unique<program_sounds>(ui_, folder + "sounds");
    sounds_->set_settings(settings_.get());

    site_dialog_ = new site_manager_dialog(sites_, folder + sites_file_name, settings_->master_key(), ui_, language_, window);
    site_dialog_->on_connect = [this](ftp_profile& entry) { connect_entry(entry); };
    site_dialog_->on_local_folder = [window](const QString& local) {
        window->local_browser().go_to_path(local.toStdString(), true);
    };
    site_dialog_->on_help = [this, window, folder](const char* page) {
        return open_help_page(ui_, language_, window, folder, QString::fromLatin1(page));
    };
    // The entry used last time is the one offered first.
    if (ftp_profile* last = profile_at(sites_, settings_->last_used_site)) site_dialog_->select_entry(last);

    settings_dialog_ = new settings_dialog(*settings_, ui_, language_, folder, window);
    settings_dialog_->on_help = [this, window, folder](const QString& page) {
        open_help_page(ui_, language_, window, folder, page);
    };
    QObject::connect(settings_dialog_, &settings_dialog::settings_applied, window, [this, window] {
        queue_->apply_settings(*settings_);
        queue_view_->apply_speed_limits();
        if (asker_) asker_->set_default_action(static_cast<existing_target_action>(settings_->existing_target_action));
        log_files_.configure(*settings_, folder_);
        // The connection's own fields change on the thread that uses it.
        const int passive = settings_->is_passive ? 1 : 0;
        const int drop = settings_->allow_passive_drop_to_port ? 1 : 0;
        vx_ftp_file_lister* remote = remote_.get();
        remote->post([remote, passive, drop] {
            remote->connection().passive = passive;
            remote->connection().allow_passive_drop_to_port = drop;
        });
        window->local_browser().request_redisplay(false);
        remote->post([remote] { remote->request_redisplay(false); });
    });

    wizard_ = new sync_wizard(ui_, language_, window);
    wizard_->program_folder = folder;
    wizard_->queue_transfer_type = [this] { return static_cast<int>(queue_->transfer_type.load()); };
    wizard_->pick_remote_folder = [this](QWidget* parent, const QString& current) {
        (void)current;
        remote_folder_picker picker(*remote_, ui_, language_, parent);
        return picker.pick_folder();
    };
    sync_run_ = new sync_run(*queue_, ui_, language_, window);
    sync_run_->delete_to_trash = [this] { return settings_->local_delete_to_recycler; };

    main_window_hooks hooks;
    hooks.site_manager = [this, window] {
        centre_over_window(site_dialog_, window);
        site_dialog_->run();
    };
    hooks.new_site = [this, window] {
        site_dialog_->new_entry(PROFILE_SITE);
        centre_over_window(site_dialog_, window);
        site_dialog_->run();
    };
    hooks.settings = [this, window] {
        centre_over_window(settings_dialog_, window);
        settings_dialog_->exec();
    };
    hooks.synchronize = [this](const std::string& local_folder, const std::string& remote_folder) {
        if (wizard_->open_for(remote_->is_connected(), QString::fromStdString(local_folder),
                              QString::fromStdString(remote_folder)))
            sync_run_->start(wizard_->job(), settings_->sync_time_equal_interval);
    };
    hooks.user_commands = [this, window] { run_user_commands(window, *remote_, ui_, language_); };
    hooks.help = [this, window, folder](const QString& page) {
        return open_help_page(ui_, language_, window, folder, page);
    };
    hooks.play_sound = [this](int event_bit) { sounds_->play(event_bit); };
    hooks.stop_selected = [this] { queue_view_->stop_selected(); };
    hooks.stop_all = [this] { queue_view_->stop_all(); };
    // The window stops the queue on a thread of its own once this returns: the queue is kept
    // first, and no question of it waits for the user any more.
    hooks.close_prepared = [this] {
        save_queue();
        queue_view_->stop_updates();
        if (asker_) asker_->close();
    };
    hooks.bookmark = [this] { remote_panel_->add_bookmark(); };
    // Called on the browser's worker: the sound is played on the UI thread.
    window_host_->on_queue_emptied = [this, window = QPointer<kqv_main_window>(window)] {
        QMetaObject::invokeMethod(window, [this, window] {
            if (sounds_) sounds_->play(SOUND_TRANSFER);
            // The next run of the queue asks afresh.
            if (asker_) asker_->forget_rest();
            if (notifier_ && window && !window->isActiveWindow())
                notifier_->notify(phrase(976, "Transfers finished"), phrase(982, "All transfers in the queue are done."));
        }, Qt::QueuedConnection);
    };
    // An item given up for good, while the window is in the background: the desktop tells of
    // it (the in-window message follows the settings as before). Called on the queue's threads.
    queue_->add_item_listener([this, window](const ftp_queue_item& item, bool failed) {
        if (!failed || item.result == FTP_CANCELLED) return;
        vxval path(item.direction == 1 ? item.remote_path : item.local_path);
        vxval message(item.message);
        const QString what = QString::fromUtf8(path.c_str()) + QStringLiteral("\n") + QString::fromUtf8(message.c_str());
        QMetaObject::invokeMethod(window, [this, window, what] {
            if (notifier_ && !window->isActiveWindow()) notifier_->notify(phrase(977, "Transfer failed"), what);
        }, Qt::QueuedConnection);
    });
    window->set_hooks(std::move(hooks));
}

void program_wiring::shut_down() {
    if (shut_down_) return;
    shut_down_ = true;
    // Save (only after a complete start): the layout, the queue's transfer type and the
    // settings, then the sites.
    if (window_ && started_) {
        window_->store_settings();
        window_->save_layout();
    }
    // The queue is kept before it stops; no question of it waits for the user any more.
    save_queue();
    if (asker_) asker_->close();
    if (queue_view_) queue_view_->stop_updates();
    if (queue_) queue_->shutdown();
    if (remote_ && remote_->is_connected()) {
        ftp_control& c = remote_->connection();
        if (c.acquire_waiting(10000) == 0) {
            c.quit();
            c.logged_in = 0;
            c.release();
        }
    }
    if (settings_ && settings_loaded_ && started_) {
        // Edits the user chose not to save stay out of the file; then the entry used last is
        // counted in the tree as it is written.
        if (site_dialog_) {
            site_dialog_->drop_declined_changes();
            if (const int place = place_of(sites_, site_dialog_->last_connected())) settings_->last_used_site = place;
        }
        if (queue_) queue_->store_settings(*settings_);
        if (queue_view_) queue_view_->store_settings();
        QString problem;
        if (settings_->save_file() != 0) problem += QString::fromLatin1(settings_file_name);
        if (sites_usable_) {
            vxval path((folder_ + sites_file_name).c_str());
            if (save_profiles(sites_, path, settings_->master_key()) != PROFILES_SAVED)
                problem += (problem.isEmpty() ? "" : ", ") + QString::fromLatin1(sites_file_name);
        }
        if (!problem.isEmpty())
            ui_.show_error(nullptr, QString::fromLatin1(application_title),
                           phrase(673, "The settings or the site list could not be saved: ") + problem);
    }
    // Point D: the remote browser gets at most 5 s to finish what it is doing.
    if (remote_) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
        while (remote_->is_busy() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        remote_->set_peer(nullptr);
        // The window hears of the browser until it goes (a disconnect above still reports).
        remote_->set_status(nullptr);
    }
    if (window_) window_->local_browser().set_peer(nullptr);
    if (remote_) remote_->set_transfer_sink(nullptr);
    if (window_) window_->local_browser().set_transfer_sink(nullptr);
    window_.reset();
    site_dialog_ = nullptr;
    settings_dialog_ = nullptr;
    wizard_ = nullptr;
    sync_run_ = nullptr;
    queue_view_ = nullptr;
    log_view_ = nullptr;
    remote_panel_ = nullptr;
    queue_.reset();
    // Jobs the queue posted to the browser's worker (the folder read again once the queue
    // emptied) name the queue's window side: they have run before it goes.
    if (remote_) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ran = done->get_future();
        remote_->post([done] { done->set_value(); });
        ran.wait_for(std::chrono::seconds(15));
    }
    window_host_.reset();
    asker_.reset();
    notifier_ = nullptr;
    queue_host_.reset();
    sounds_.reset();
    resolver_.reset();
    if (remote_) remote_->connection().listing_debug_file = nullptr;
    remote_.reset();
    log_.reset();
    debug_file_.reset();
    prompt_.reset();
    splash_.reset();
    if (settings_) set_global_settings(nullptr);
    settings_.reset();
}

// ---------------------------------------------------------------- signals

namespace {

int signal_pipe[2] = {-1, -1};

void on_close_signal(int) {
    const int saved = errno;
    const char byte = 1;
    // Nothing else is safe here; a full pipe already holds a pending close.
    [[maybe_unused]] const ssize_t n = ::write(signal_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

close_signal_watch::close_signal_watch(std::function<void()> on_signal, QObject* parent)
    : QObject(parent), on_signal_(std::move(on_signal)) {
    if (signal_pipe[0] >= 0) return;  // another watcher has the signals
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        signal_pipe[0] = signal_pipe[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        while (::read(signal_pipe[0], buffer, sizeof buffer) > 0) {
        }
        if (on_signal_) on_signal_();
    });
    struct sigaction action {};
    action.sa_handler = on_close_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

close_signal_watch::~close_signal_watch() {
    if (!notifier_) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    delete notifier_;
    notifier_ = nullptr;
    ::close(signal_pipe[0]);
    ::close(signal_pipe[1]);
    signal_pipe[0] = signal_pipe[1] = -1;
}

// ---------------------------------------------------------------- normal mode

int run_program_window(vxlang& language, int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KQV"));
    ensure_icon_theme();
    qt_ui_services ui;
    std::string folder = QDir::currentPath().toStdString();
    if (folder.empty() || folder.back() != '/') folder += '/';
    program_wiring wiring(&language, ui, folder);
    if (wiring.start()) {
        kqv_main_window* window = wiring.window();
        close_signal_watch signal_watch([window] { window->request_close(false); });
        window->show();
        window->start();
        try {
            app.exec();
        } catch (const std::exception& e) {
            // Shown, and then the same save and tear-down as after a normal close.
            ui.show_error(nullptr, QString::fromLatin1(application_title), QString::fromUtf8(e.what()));
        }
    }
    wiring.shut_down();
    return 0;
}
