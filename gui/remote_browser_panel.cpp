#include "gui/remote_browser_panel.h"

#include "gui/menu_copies.h"

#include "gui/file_filter_dialog.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QHBoxLayout>
#include <QLabel>
#include <QThread>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <future>
#include <mutex>

#include "config/ftp_profile.h"
#include "config/global_ftp_settings.h"
#include "gui/certificate_dialog.h"
#include "net/tls_trust_store.h"
#include "gui/file_permissions_dialog.h"
#include "gui/gui_support.h"
#include "gui/icons.h"
#include "gui/progress_window.h"
#include "gui/remote_edit_session.h"
#include "gui/prompts.h"
#include "gui/ui_services.h"

namespace {

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
std::string bytes(const QString& s) { return s.toUtf8().toStdString(); }

bool on_ui_thread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

QIcon themed(const QString& name, QStyle::StandardPixmap fallback) {
    QIcon icon = QIcon::fromTheme(name);
    return icon.isNull() ? QApplication::style()->standardIcon(fallback) : icon;
}

// The status picture while there is no connection: a grey ring, or a red dot when the server
// ended the session.
QPixmap unconnected_picture(bool lost, int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF dot(size * 0.25, size * 0.25, size * 0.5, size * 0.5);
    if (lost) {
        p.setPen(QPen(QColor(130, 20, 20), size / 12.0));
        p.setBrush(QColor(210, 50, 40));
    } else {
        p.setPen(QPen(QColor(110, 110, 110), size / 10.0));
        p.setBrush(Qt::NoBrush);
    }
    p.drawEllipse(dot);
    return pm;
}

// The padlock of the status line: closed and dark for an encrypted connection, open and red for
// a password sent in the clear.
QIcon padlock_icon(bool closed) {
    QIcon icon;
    for (int size : {16, 20, 24, 32, 48}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        const double u = size / 16.0;
        const QColor body = closed ? QColor(60, 120, 60) : QColor(200, 45, 35);
        const QColor edge = closed ? QColor(30, 70, 30) : QColor(120, 20, 15);
        // The shackle: an arch over the body, lifted and turned aside when open.
        p.setPen(QPen(edge, 1.8 * u, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        QPainterPath shackle;
        const double left = 4.5 * u, right = 11.5 * u, top = closed ? 2.0 * u : 0.3 * u;
        const double foot = 8.0 * u;
        // Open: the left leg stops short of the body.
        shackle.moveTo(left, closed ? foot : top + 3.5 * u);
        shackle.lineTo(left, top + 3.5 * u);
        shackle.arcTo(QRectF(left, top, right - left, 7.0 * u), 180, -180);
        shackle.lineTo(right, foot);
        p.drawPath(shackle);
        // The body, with a keyhole.
        p.setPen(QPen(edge, 1.0 * u));
        p.setBrush(body);
        p.drawRoundedRect(QRectF(2.5 * u, 7.5 * u, 11.0 * u, 7.5 * u), 1.5 * u, 1.5 * u);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 220));
        p.drawEllipse(QPointF(8.0 * u, 10.6 * u), 1.3 * u, 1.3 * u);
        p.drawRect(QRectF(7.4 * u, 10.8 * u, 1.2 * u, 2.6 * u));
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

// The picture of a folder not listed yet: the folder icon, faded.
QIcon faded(const QIcon& base) {
    QIcon out;
    for (int size : icon_sizes) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setOpacity(0.45);
        base.paint(&p, QRect(0, 0, size, size));
        p.end();
        out.addPixmap(pm);
    }
    return out;
}

}  // namespace

// ================================================================ the display bridge

// What the core's worker calls: every call goes to the UI thread as a queued call carrying
// values. After detach (the panel closes) calls are dropped, queued ones are discarded and a
// worker waiting for an answer gets the default one.
class remote_display_bridge final : public browser_display {
public:
    remote_display_bridge(remote_browser_panel* panel, vx_ftp_file_lister& core)
        : panel_(panel), core_(core), receiver_(new QObject) {}
    ~remote_display_bridge() override { detach(); }

    // UI thread.
    void detach() {
        QObject* receiver = nullptr;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            receiver = receiver_;
            receiver_ = nullptr;
            panel_ = nullptr;
        }
        // Queued calls go with their receiver; their answers' promises break, which releases a
        // waiting worker.
        if (receiver && receiver->thread() == QThread::currentThread()) delete receiver;
        else if (receiver) receiver->deleteLater();
    }

    // A call on the UI thread, not waited for; made at once when posted there, unless queued.
    void post(std::function<void(remote_browser_panel&)> call, bool queued = false) {
        std::unique_lock<std::mutex> guard(mutex_);
        if (!receiver_) return;
        if (on_ui_thread() && !queued) {
            remote_browser_panel* panel = panel_;
            guard.unlock();
            call(*panel);
            return;
        }
        remote_browser_panel* panel = panel_;
        QMetaObject::invokeMethod(receiver_, [panel, call = std::move(call)] { call(*panel); }, Qt::QueuedConnection);
    }

    // A call on the UI thread the worker waits for; fallback when the panel is gone.
    template <class R>
    R wait(std::function<R(remote_browser_panel&)> call, R fallback) {
        std::unique_lock<std::mutex> guard(mutex_);
        if (!receiver_) return fallback;
        remote_browser_panel* panel = panel_;
        if (on_ui_thread()) {
            guard.unlock();
            return call(*panel);
        }
        auto promise = std::make_shared<std::promise<R>>();
        std::future<R> answer = promise->get_future();
        // The queued call holds the only reference to the promise: when it is discarded
        // unanswered, the promise breaks and the worker stops waiting.
        QMetaObject::invokeMethod(
            receiver_, [panel, call = std::move(call), promise = std::move(promise)] { promise->set_value(call(*panel)); },
            Qt::QueuedConnection);
        guard.unlock();
        try {
            return answer.get();
        } catch (const std::future_error&) {
            return fallback;  // discarded unanswered: the panel closed
        }
    }

    void rows_about_to_change() override {
        wait<bool>([](remote_browser_panel& p) { p.browser_panel::rows_about_to_change(); return true; }, false);
    }
    // The two "changed" calls wait as well: the panel takes what it needs of the rows and the
    // tree while the worker holds still, and reads nothing live afterwards.
    void rows_changed() override {
        const int sorted = core_.sorted_column();
        const bool inverted = core_.sort_inverted();
        const int rows = core_.row_count();
        wait<bool>([=](remote_browser_panel& p) { p.rows_shown(sorted, inverted, rows); return true; }, false);
    }
    void selection_changed() override {
        post([selected = core_.selection()](remote_browser_panel& p) { p.apply_selection(selected); });
    }
    void folder_tree_about_to_change() override {
        wait<bool>([](remote_browser_panel& p) { p.browser_panel::folder_tree_about_to_change(); return true; }, false);
    }
    void folder_tree_changed(vxfile_node*) override {
        wait<bool>([](remote_browser_panel& p) { p.tree_shown(); return true; }, false);
    }
    void columns_changed() override {
        // The panel reads the core's columns: the worker waits until it has.
        wait<bool>([](remote_browser_panel& p) { p.browser_panel::columns_changed(); return true; }, false);
    }
    void status_text(const std::string& text) override {
        post([text](remote_browser_panel& p) { p.browser_panel::status_text(text); });
    }
    void path_text(const std::string& text) override {
        post([text](remote_browser_panel& p) { p.browser_panel::path_text(text); });
    }
    void progress_detail(const std::string& text) override {
        post([text](remote_browser_panel& p) { p.progress_->set_detail(qs(text)); });
    }
    void enabling_changed(const browser_enabling& enabling) override {
        post([enabling](remote_browser_panel& p) { p.browser_panel::enabling_changed(enabling); });
    }
    void set_busy(bool busy) override {
        post([busy](remote_browser_panel& p) { p.busy_shown(busy); });
    }
    void connection_state_changed(remote_state state) override {
        // Queued even on the UI thread: the browser reports under its state lock.
        post([state](remote_browser_panel& p) { p.connection_shown(state); }, true);
    }
    bool certificate_refused(const tls_certificate_info& certificate) override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (!receiver_ || !asks_certificates_) return false;
        }
        // Not waited for: the question comes after the failed attempt has ended.
        post([certificate](remote_browser_panel& p) { p.ask_about_certificate(certificate); }, true);
        return true;
    }
    // UI thread: whether refused certificates become a question (the panel has a trust store).
    void ask_certificates(bool on) {
        std::lock_guard<std::mutex> guard(mutex_);
        asks_certificates_ = on;
    }
    void show_error(const std::string& text) override {
        post([text](remote_browser_panel& p) { p.browser_panel::show_error(text); });
    }
    void show_warning(const std::string& caption, const std::string& text) override {
        post([caption, text](remote_browser_panel& p) { p.browser_panel::show_warning(caption, text); });
    }
    bool ask_yes_no(const std::string& caption, const std::string& text) override {
        // Closing the panel answers No: nothing is done on a question nobody saw.
        return wait<bool>([caption, text](remote_browser_panel& p) { return p.browser_panel::ask_yes_no(caption, text); },
                          false);
    }
    std::string format_number(uint64_t value) override { return browser_panel::number_text(value); }
    std::string format_time(int32_t unix_seconds) override { return browser_panel::time_text(unix_seconds); }

private:
    std::mutex mutex_;  // guards the two pointers and the flag; nothing is waited for under it
    bool asks_certificates_ = false;
    remote_browser_panel* panel_;
    vx_ftp_file_lister& core_;
    QObject* receiver_;  // lives on the UI thread
};

// ================================================================ panel

// The remote panel's only extra is the filter dialog: it edits a copy, which the browser takes
// on its worker (the rows are filtered there).
class remote_browser_panel::filter_extras : public browser_panel_extras {
public:
    filter_extras(remote_browser_panel& panel, const vxlang* language) : panel_(panel), language_(language) {}
    bool filter_dialog(browser_panel& panel) override {
        file_filter_form form(&panel);
        form.take_captions(language_);
        file_filter_data next = panel_.remote_.filter;
        if (form.run(next)) panel_.apply_filter(next);
        return true;
    }

private:
    remote_browser_panel& panel_;
    const vxlang* language_;
};

void remote_browser_panel::apply_filter(const file_filter_data& next) {
    vx_ftp_file_lister* core = &remote_;
    core->post([core, next] { core->set_filter(next); });
}

remote_browser_panel::remote_browser_panel(vx_ftp_file_lister& core, ui_services& ui, const vxlang* language, QWidget* parent)
    : browser_panel(core, ui, language, parent), remote_(core), icons_(new file_icon_list), mime_(new QMimeDatabase) {
    setObjectName("remote_browser");
    // Set while the worker is idle (the panel is made before any operation is posted).
    bridge_ = std::make_shared<remote_display_bridge>(this, core);
    remote_.keep_display(bridge_);
    extras_owned_ = std::make_unique<filter_extras>(*this, language);
    set_extras(extras_owned_.get());

    progress_ = new vx_notification_pop_up(this);
    progress_->setObjectName("remote_progress");
    progress_->set_button_caption(phrase(47, "Cancel"));
    progress_->set_callback([](vx_notification_pop_up&, void* user) {
        // Between items the operation looks at the flag and ends with "cancelled".
        static_cast<vx_ftp_file_lister*>(user)->cancel_flag = true;
    }, &remote_);

    go_to_prompt_ = new vx_edit_prompt(this);
    go_to_prompt_->setObjectName("go_to_folder_prompt");
    go_to_prompt_->take_captions(language);
    permissions_ = nullptr;

    // The remote commands take the actions the local side uses for its own.
    auto rewire = [this](const char* name, void (remote_browser_panel::*slot)()) {
        QAction* a = action(name);
        disconnect(a, &QAction::triggered, nullptr, nullptr);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    rewire("miGoTo", &remote_browser_panel::go_to_prompt);
    rewire("miProperties", &remote_browser_panel::permissions);
    rewire("miCopyPath", &remote_browser_panel::copy_url)->setText(phrase(610, "Copy URL"));
    rewire("miCopy", &remote_browser_panel::copy_url);
    rewire("miBookmark", &remote_browser_panel::add_bookmark);
    rewire("miTransferTo", &remote_browser_panel::download_to);
    rewire("miEdit", &remote_browser_panel::edit_file);
    rewire("miDelete", &remote_browser_panel::delete_command);
    // Stop (Escape, or the button beside the status text, which the busy panel leaves usable)
    // ends a connect attempt at once.
    stop_connect_ = new QAction(phrase(47, "Cancel"), this);
    stop_connect_->setObjectName("miStopConnect");
    stop_connect_->setShortcut(QKeySequence(Qt::Key_Escape));
    stop_connect_->setShortcutContext(Qt::WindowShortcut);
    stop_connect_->setEnabled(false);
    addAction(stop_connect_);
    connect(stop_connect_, &QAction::triggered, this, [c = &remote_] { c->stop_connecting(); });
    stop_button_ = new QToolButton(this);
    stop_button_->setObjectName("bStopConnect");
    stop_button_->setDefaultAction(stop_connect_);
    stop_button_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    stop_button_->setAutoRaise(true);
    stop_button_->hide();
    if (QWidget* bar = findChild<QWidget*>("status_bar"))
        if (auto* layout = qobject_cast<QHBoxLayout*>(bar->layout())) {
            stop_button_->setParent(bar);
            layout->addWidget(stop_button_);
        }
    tls_button_ = new QToolButton(this);
    tls_button_->setObjectName("bTls");
    tls_button_->setAutoRaise(true);
    tls_button_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    tls_button_->hide();
    connect(tls_button_, &QToolButton::clicked, this, [this] { show_certificate(); });
    if (QWidget* bar = findChild<QWidget*>("status_bar"))
        if (auto* layout = qobject_cast<QHBoxLayout*>(bar->layout())) {
            tls_button_->setParent(bar);
            const int size = busy_picture()->width();
            tls_button_->setIconSize(QSize(size, size));
            // Right after the connection picture: it speaks of the same connection.
            layout->insertWidget(layout->indexOf(busy_picture()) + 1, tls_button_);
        }
    show_connection_picture();
    // No desktop clipboard of files on the server: cut and paste keep no shortcut here.
    removeAction(action("miCut"));
    removeAction(action("miPaste"));
    removeAction(action("miOpen"));
    removeAction(action("miSystemMenu"));
    give_mnemonics(menu_actions());  // "Copy URL" came after the panel gave out the letters
}

remote_browser_panel::~remote_browser_panel() {
    edit_session_.reset();
    // No waiting for the worker: calls on their way are dropped, a waiting worker released.
    bridge_->detach();
    delete mime_;
    delete icons_;
}

void remote_browser_panel::busy_shown(bool busy) {
    busy_ = busy;
    browser_panel::set_busy(busy);
    show_connection_picture();
}

void remote_browser_panel::connection_shown(remote_state state) {
    state_ = state;
    const bool connecting = state == remote_state::connecting;
    stop_connect_->setEnabled(connecting);
    stop_button_->setVisible(connecting);
    show_connection_picture();
    show_tls_state();
}

void remote_browser_panel::show_tls_state() {
    if (state_ != remote_state::connected) {
        tls_shown_ = tls_connection_info{};
        tls_button_->hide();
        return;
    }
    // Copies, readable from any thread.
    tls_shown_ = remote_.connection().tls_info();
    const ftp_site_ptr site = remote_.connection().site_snapshot();
    const QString user = site ? qs(site->user_name).toLower() : QString();
    const bool anonymous = user == QStringLiteral("anonymous") || user == QStringLiteral("ftp");
    QString tip;
    if (tls_shown_.encrypted) {
        tls_button_->setIcon(padlock_icon(true));
        tip = phrase(860, "Encrypted connection: ") + qs(tls_shown_.version) + QStringLiteral(", ") + qs(tls_shown_.cipher);
        if (!tls_shown_.data_protected) tip += QStringLiteral("\n") + phrase(863, "Listings and transfers are not encrypted.");
        tls_button_->setAccessibleName(tip);
        tip += QStringLiteral("\n") + phrase(864, "Click to see the server's certificate.");
    } else if (!anonymous) {
        // A password crossed the network in the clear: say so where the padlock would be.
        tls_button_->setIcon(padlock_icon(false));
        tip = phrase(861, "Not encrypted: the password and the files cross the network in the clear.");
        tls_button_->setAccessibleName(tip);
    } else {
        tls_button_->hide();
        return;
    }
    tls_button_->setToolTip(tip);
    tls_button_->show();
}

certificate_dialog* remote_browser_panel::certificate_form() {
    if (!certificate_) certificate_ = new certificate_dialog(language_, this);
    return certificate_;
}

void remote_browser_panel::show_certificate() {
    if (!tls_shown_.encrypted) return;
    certificate_dialog* d = certificate_form();
    d->show_connection(tls_shown_);
    d->run();
}

void remote_browser_panel::set_trust_store(std::shared_ptr<tls_trust_store> store) {
    trust_store_ = std::move(store);
    bridge_->ask_certificates(trust_store_ != nullptr);
}

void remote_browser_panel::ask_about_certificate(const tls_certificate_info& certificate) {
    // One question at a time: a refusal while it is open is answered by that question.
    if (certificate_ && certificate_->isVisible()) return;
    const std::function<void()> again = connect_again_;
    certificate_dialog* d = certificate_form();
    d->ask(certificate);
    const bool go = d->run() == QDialog::Accepted;
    ++certificate_answers_;
    if (!go || !again || !trust_store_) {
        // Nothing trusted: the browser stays disconnected and says why.
        browser_panel::status_text(phrase(859, "Not connected: the server's certificate was not trusted.").toStdString());
        return;
    }
    std::string error;
    // A file that could not be written still leaves the certificate trusted for this run.
    if (!trust_store_->trust(certificate, d->always_trust(), &error))
        browser_panel::show_warning(phrase(845, "Server Certificate").toStdString(),
                                    phrase(862, "The certificate could not be kept as trusted: ").toStdString() + error);
    again();
}

void remote_browser_panel::show_connection_picture() {
    // Busy or connected: the browser's own busy and ready pictures.
    if (busy_ || state_ == remote_state::connecting || state_ == remote_state::connected) return;
    QLabel* picture = busy_picture();
    picture->setPixmap(unconnected_picture(state_ == remote_state::lost, picture->width()));
    picture->setToolTip(qs(remote_.phrase(196)));
    picture->setAccessibleName(picture->toolTip());
}

void remote_browser_panel::own_enabling(const browser_enabling& enabling) {
    action("miProperties")->setEnabled(enabling.entry_group);
    action("miCopy")->setEnabled(enabling.entry_group);
    action("miBookmark")->setEnabled(enabling.folder_group && sites_ != nullptr);
    // Remote entries have no clipboard form of their own (Copy gives their address).
    for (const char* name : {"miCut", "miPaste"})
        if (QAction* a = action(name)) a->setEnabled(false);
}

void remote_browser_panel::set_icon_rules(const remote_icon_rules& rules, const QString& icons_folder) {
    rules_ = rules;
    icons_folder_ = icons_folder;
    images_.clear();
    // Icons worked out with other rules are worked out again when shown.
    run_core([c = &remote_] {
        c->request_redisplay(false);
    });
}

void remote_browser_panel::set_site_tree(ftp_profile_tree* sites, std::function<bool(std::string&)> save) {
    sites_ = sites;
    save_sites_ = std::move(save);
    update_enabling();
}

// ---------------------------------------------------------------- running on the worker

void remote_browser_panel::run_core(std::function<void()> job) { remote_.post(std::move(job)); }

void remote_browser_panel::run_operation(int title_phrase, int kind, std::function<void()> job) {
    remote_.cancel_flag = false;
    progress_->set_message(phrase(title_phrase));
    progress_->prepare(kind);
    std::weak_ptr<remote_display_bridge> bridge = bridge_;
    remote_.post([c = &remote_, bridge, job = std::move(job)] {
        // The connection renames, deletes and changes entries of the tree as it goes, before
        // the folder is read again: the views show nothing of it meanwhile.
        if (auto b = bridge.lock()) b->wait<bool>([](remote_browser_panel& p) { p.freeze_views(); return true; }, false);
        job();
        if (auto b = bridge.lock()) b->wait<bool>([](remote_browser_panel& p) { p.thaw_views(); return true; }, false);
        if (remote_status* status = c->status()) status->play_sound(8);
        if (auto b = bridge.lock()) b->post([](remote_browser_panel& p) { p.operation_ended(); });
    });
    progress_->show_window();
}

void remote_browser_panel::freeze_views() {
    list_model()->begin_rows_change();
    tree_model()->begin_change();
}

void remote_browser_panel::thaw_views() {
    // An operation that ended before the folder was read again (busy, refused at once).
    if (list_model()->resetting()) rows_shown(remote_.sorted_column(), remote_.sort_inverted(), remote_.row_count());
    if (tree_model()->resetting()) tree_shown();
}

void remote_browser_panel::operation_ended() {
    progress_->hide_window();
    ++operations_done_;
    list_view()->setFocus();
    emit operation_finished();
}

void remote_browser_panel::rows_shown(int sorted, bool inverted, int rows) {
    // Icons and type texts are worked out now: a link's may look up its target in the tree.
    for (int r = 0; r < remote_.row_count(); ++r)
        if (vxfile_node* n = remote_.row_node(r)) remote_icon_of(n, remote_.tree(), rules_, language_, true);
    apply_rows_changed(sorted, inverted, rows);
}

void remote_browser_panel::tree_shown() {
    browser_panel::folder_tree_changed(nullptr);
    tree_model()->cache_all();
}

void remote_browser_panel::on_tree_expand(vxfile_node* node) {
    std::string path;
    if (remote_.path_of(node, path)) run_core([c = &remote_, path] { c->expand_folder(path); });
}

void remote_browser_panel::open_tree_node(vxfile_node* node) {
    std::string path;
    if (!remote_.path_of(node, path)) return;
    // By path where the core runs: the node may be gone by the time the call runs.
    run_core([c = &remote_, path] {
        vxfile_node* n = c->tree().find_path(path, nullptr);
        if (n && n != c->current_folder()) c->open_folder(n, true);
    });
}

// ---------------------------------------------------------------- connection

void remote_browser_panel::connect_to(ftp_profile& profile) {
    // The site a bookmark belongs to: the URL and the bookmark command speak of it.
    ftp_profile* site = site_of_entry(&profile);
    site_ = site;
    // After the user trusted a certificate the same entry connects again, unless deleted since.
    ftp_profile* entry = &profile;
    connect_again_ = [this, entry] {
        if (!sites_ || profile_in_tree(*sites_, entry)) connect_to(*entry);
    };
    std::shared_ptr<detached_profile> copy = detach_profile(profile);
    const int32_t detect_before = copy->site.time_difference_set;
    std::weak_ptr<remote_display_bridge> bridge = bridge_;
    run_core([c = &remote_, copy, detect_before, bridge, site] {
        c->connect_profile(copy->entry());
        if (copy->site.time_difference_set == detect_before) return;
        // What the run detected goes back to the site, if the user has not deleted it since.
        const int32_t difference = copy->site.time_difference;
        const int32_t state = copy->site.time_difference_set;
        if (auto b = bridge.lock())
            b->post([site, difference, state](remote_browser_panel& p) {
                if (!p.sites_ || !profile_in_tree(*p.sites_, site)) return;
                site->time_difference = difference;
                site->time_difference_set = state;
            }, true);
    });
}

ftp_profile* remote_browser_panel::connected_site() const {
    // Remembered on the UI thread; the user may have deleted it in the site manager since.
    if (!site_ || (sites_ && !profile_in_tree(*sites_, site_))) return nullptr;
    return site_;
}

void remote_browser_panel::disconnect_from_server() { remote_.disconnect(); }

// ---------------------------------------------------------------- commands

std::vector<std::string> remote_browser_panel::selected_remote_paths() {
    std::vector<std::string> out;
    for (int r : view_selected_rows()) {
        std::string p;
        if (remote_.path_of(remote_.row_node(r), p)) out.push_back(p);
    }
    if (out.empty()) run_core([c = &remote_] { c->require_selection(); });  // the core's warning
    return out;
}

void remote_browser_panel::go_to_prompt() {
    go_to_prompt_->setWindowTitle(phrase(131, "Go to folder"));
    go_to_prompt_->set_prompt_text(phrase(339, "Remote path:"));
    go_to_prompt_->set_initial_text(qs(remote_.shown_path()));
    if (go_to_prompt_->run() != QDialog::Accepted) return;
    const QString path = go_to_prompt_->result_text().trimmed();
    if (path.isEmpty()) return;
    run_core([c = &remote_, p = bytes(path)] { c->go_to_path(p, true); });
}

void remote_browser_panel::delete_command() {
    if (list_view()->editing()) return;
    push_selection_to_core();
    const std::vector<int> rows = view_selected_rows();
    if (rows.empty()) {
        run_core([c = &remote_] { c->require_selection(); });
        return;
    }
    // Named before the question, asked here before the progress window shows; the worker
    // finds the names again when it runs.
    const entry_names entries = view_entries(rows);
    if (entries.empty()) return;
    if (remote_.settings().delete_confirm_prompt &&
        !browser_panel::ask_yes_no(remote_.phrase(35), remote_.delete_question(entries)))
        return;
    run_operation(45, vx_notification_pop_up::deleting, [c = &remote_, entries] { c->remove(entries); });
}

void remote_browser_panel::permissions() {
    push_selection_to_core();
    const std::vector<int> rows = view_selected_rows();
    if (rows.empty()) {
        run_core([c = &remote_] { c->require_selection(); });
        return;
    }
    // The server's kind is the worker's to read; the answer comes back with the rows asked for.
    std::weak_ptr<remote_display_bridge> bridge = bridge_;
    const std::string folder = remote_.shown_path();
    run_core([c = &remote_, bridge, folder, rows] {
        const bool supported = c->permissions_supported();
        if (auto b = bridge.lock())
            b->post([supported, folder, rows](remote_browser_panel& p) { p.permissions_checked(supported, folder, rows); });
    });
}

void remote_browser_panel::permissions_checked(bool supported, const std::string& folder, const std::vector<int>& rows) {
    if (!supported) {
        browser_panel::show_error(remote_.phrase(73));
        return;
    }
    if (remote_.shown_path() != folder) return;  // the folder changed meanwhile
    std::vector<const vxfile_node*> entries;
    std::vector<std::string> paths;
    for (int r : rows)
        if (vxfile_node* n = remote_.row_node(r)) {
            std::string p;
            if (!remote_.path_of(n, p)) continue;
            entries.push_back(n);
            paths.push_back(p);
        }
    if (entries.empty()) return;
    if (!permissions_) {
        permissions_ = new file_permissions_dialog(language_, remote_.settings().owner_exe_bit_enabled, this);
        permissions_->setObjectName("permissions_dialog");
    }
    const std::optional<permissions_choice> choice = permissions_->run(entries);
    if (!choice) return;
    run_operation(72, vx_notification_pop_up::no_animation,
                  [c = &remote_, paths, mode = bytes(choice->mode_text), recursive = choice->recursive] {
                      std::vector<vxfile_node*> nodes;
                      for (const std::string& p : paths)
                          if (vxfile_node* n = c->tree().find_path(p, nullptr)) nodes.push_back(n);
                      c->change_permissions(nodes, mode, recursive);
                  });
}

QString remote_browser_panel::url_of(const std::string& user, const std::string& host, int port, const std::string& path) {
    QUrl url;
    url.setScheme(QStringLiteral("ftp"));
    if (!user.empty()) url.setUserName(qs(user), QUrl::DecodedMode);
    url.setHost(qs(host));
    if (port > 0) url.setPort(port);
    url.setPath(qs(path.empty() ? std::string("/") : path), QUrl::DecodedMode);
    // Fully encoded: spaces, "#", "?" and bytes outside ASCII become %XX, so the text is one URL.
    return QString::fromLatin1(url.toEncoded(QUrl::FullyEncoded));
}

void remote_browser_panel::copy_url() {
    const std::vector<std::string> paths = selected_remote_paths();
    if (paths.empty()) return;
    ftp_profile* source = connected_site();
    if (!source) return;
    QStringList lines;
    for (const std::string& p : paths)
        lines << url_of(source->anonymous_login ? std::string() : source->user_name.str(), source->host.str(), source->host_port, p);
    QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

void remote_browser_panel::add_bookmark() {
    ftp_profile* site = connected_site();
    if (!sites_ || !site || !remote_.is_connected()) {
        browser_panel::show_warning(remote_.phrase(196), remote_.phrase(613));
        return;
    }
    const std::string folder = remote_.shown_path();
    if (folder.empty()) return;
    // Under the site connected to, labelled with the folder's path; the site tree is saved.
    auto record = std::make_unique<ftp_profile>();
    record->kind = PROFILE_BOOKMARK;
    record->label.assign(folder.c_str());
    record->directory.assign(folder.c_str());
    ftp_profile* added = add_profile(*sites_, std::move(record), site);
    if (!added) {
        browser_panel::show_error(remote_.phrase(615) + vx_file_lister::display_name(folder));
        return;
    }
    std::string reason;
    if (save_sites_ && !save_sites_(reason)) {
        browser_panel::show_error(remote_.phrase(615) + reason);
        return;
    }
    status_text(remote_.phrase(614) + vx_file_lister::display_name(folder));
}

void remote_browser_panel::download_to() {
    const std::vector<std::string> paths = selected_remote_paths();
    if (paths.empty()) return;
    if (!download_sink_ || !download_sink_->connected()) {
        browser_panel::show_warning(remote_.phrase(196), remote_.phrase(379));
        return;
    }
    const QString folder = ui_.choose_folder(this, phrase(618, "Download to folder"), QString());
    if (folder.isEmpty()) return;
    // Queued on a transfer thread: the sink may wait for the connection.
    remote_.transfer_paths(paths, bytes(folder));
}

void remote_browser_panel::set_edit_queue(ftp_queue_process_manager* queue) {
    edit_session_.reset();
    if (queue) edit_session_ = std::make_unique<remote_edit_session>(remote_, *queue, ui_, language_, this);
}

void remote_browser_panel::edit_file() {
    // Every selected file: downloaded into a private folder through the queue, opened with the
    // desktop's application, and offered back to the server when it changes.
    std::vector<std::pair<std::string, std::string>> files;  // folder, name
    std::string first_folder_name;
    for (int r : view_selected_rows()) {
        vxfile_node* node = remote_.row_node(r);
        std::string folder;
        if (!node || !remote_.path_of(node->parent_node(), folder)) continue;
        const vxfile_node* target = node->is_link() ? vxfile_tree::link_target_of(node) : nullptr;
        const bool is_folder = node->is_dir || (target && target->is_dir);
        if (is_folder) {
            if (first_folder_name.empty()) first_folder_name = std::string(node->name.text().view());
            continue;
        }
        files.emplace_back(folder, std::string(node->name.text().view()));
    }
    if (files.empty() && first_folder_name.empty()) {
        run_core([c = &remote_] { c->require_selection(); });  // the core's warning
        return;
    }
    if (!edit_session_) {
        browser_panel::show_warning(remote_.phrase(196), remote_.phrase(379));
        return;
    }
    if (files.empty()) {
        browser_panel::show_error(remote_.phrase(628) + vx_file_lister::display_name(first_folder_name));
        return;
    }
    for (const auto& [folder, name] : files) edit_session_->edit(folder, name);
}

// ---------------------------------------------------------------- icons

QString remote_browser_panel::mime_of(const std::string& name) const {
    return mime_->mimeTypeForFile(qs(name), QMimeDatabase::MatchExtension).name();
}

QIcon remote_browser_panel::image(int position) {
    auto it = images_.constFind(position);
    if (it != images_.constEnd()) return *it;
    const int set = rules_.set_size();
    const int offset = position % set;
    const int mark = position / set;  // 0 plain, 1 link, 2 executable
    QIcon base;
    switch (offset) {
        case ICON_PARENT_ROW: base = parent_row_icon(); break;
        case ICON_FOLDER: base = icons_->folder_icon(); break;
        case ICON_FOLDER_OPEN: base = themed("folder-open", QStyle::SP_DirOpenIcon); break;
        case ICON_FOLDER_UNLISTED: base = faded(icons_->folder_icon()); break;
        case ICON_FOLDER_UNLISTED_OPEN: base = faded(themed("folder-open", QStyle::SP_DirOpenIcon)); break;
        case ICON_UNRESOLVED_LINK: base = icon_overlay(faded(icons_->icon_for_mime("application/octet-stream")), link_mark_icon()); break;
        case ICON_DOT_FILE: base = faded(icons_->icon_for_mime("text/plain")); break;
        default:
            if (offset >= remote_builtin_images) {
                const QString file = icons_folder_ + QLatin1Char('/') + qs(rules_.icon_files()[static_cast<size_t>(offset - remote_builtin_images)]);
                base = QIcon(file);
            }
            if (base.isNull()) base = icons_->icon_for_mime("application/octet-stream");
    }
    if (mark == 1) base = icon_overlay(base, link_mark_icon());
    else if (mark == 2) base = icon_overlay(base, executable_mark_icon());
    images_.insert(position, base);
    return base;
}

QIcon remote_browser_panel::row_icon(vxfile_node* node) {
    if (!node) return parent_row_icon();
    if (node == remote_.tree().root) return themed("network-server", QStyle::SP_DriveNetIcon);
    const int position = remote_icon_of(node, remote_.tree(), rules_, language_, true);
    if (position < 0) return {};
    const int set = rules_.set_size();
    const int offset = position % set;
    if (offset == ICON_FOLDER && node->is_dir && node->needs_listing) return image(position - offset + ICON_FOLDER_UNLISTED);
    if (offset != ICON_FILE) return image(position);
    // A file without an icon of its own: the desktop's icon for its name (the rules' use of the
    // system icon), with the link or executable mark.
    const QString mime = mime_of(std::string(node->name.text().view()));
    const int mark = position / set;
    const QString key = mime + QLatin1Char('|') + QString::number(mark);
    auto it = mime_icons_.constFind(key);
    if (it != mime_icons_.constEnd()) return *it;
    QIcon icon = icons_->icon_for_mime(mime);
    if (mark == 1) icon = icons_->linked(mime, icon);
    else if (mark == 2) icon = icons_->executable(mime, icon);
    mime_icons_.insert(key, icon);
    return icon;
}

QString remote_browser_panel::row_type(vxfile_node* node) {
    if (!node) return {};
    remote_icon_of(node, remote_.tree(), rules_, language_, true);
    const std::string_view type = node->type_text.text().view();
    if (!type.empty()) return QString::fromUtf8(type.data(), static_cast<int>(type.size()));
    if (node->is_dir) return {};
    return mime_->mimeTypeForName(mime_of(std::string(node->name.text().view()))).comment();
}
