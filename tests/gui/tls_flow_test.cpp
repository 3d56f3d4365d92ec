// FTP over TLS in the window, on the offscreen platform against the run's TLS servers: the
// CA-signed servers connect with the test CA and show the padlock; a certificate that does not
// verify asks, trusting it connects (and is not asked about again, also by the queue's
// connections), cancelling leaves the browser disconnected with nothing trusted; a changed
// certificate warns; a plain login is marked as not encrypted.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <filesystem>
#include <memory>

#include "browsers/remote_file_lister.h"
#include "config/ftp_profile.h"
#include "config/global_ftp_settings.h"
#include "ftp/ftp_control.h"
#include "gui/certificate_dialog.h"
#include "gui/fake_ui_services.h"
#include "gui/gui_support.h"
#include "gui/remote_browser_panel.h"
#include "net/tls_trust_store.h"
#include "net/tls_types.h"
#include "tests/ftp/ftp_support.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/server_site.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_servers.h"

using namespace ftp_test;

namespace {

QString phrase(int n) { return phrase_text(english(), n); }

// A TLS server of the run, or the reason it is not there (the run started without them).
bool tls_server(const std::string& key, server_login& out, std::string& missing) {
    const test_server_env* env = test_servers();
    if (!env) return false;
    if (!env->has(key + "_PORT") || !env->has("TLS_CA_FILE")) {
        missing = "the test servers' settings (" + env->path + ") have no " + key + " TLS server";
        return false;
    }
    return server_from_env(key, out);
}

#define TLS_SERVER_OR_SKIP(key, login)                                   \
    server_login login;                                                  \
    {                                                                    \
        std::string missing_;                                            \
        if (!tls_server(key, login, missing_)) {                         \
            if (!missing_.empty()) GTEST_SKIP() << missing_;             \
            FAIL() << "no test servers";                                 \
        }                                                                \
    }

struct status_quiet : remote_status {
    void title_text(const std::string&) override {}
};

// A remote panel with its own trust store file, connecting to one site.
struct tls_fixture {
    temp_dir dir;
    global_ftp_settings settings;
    fake_ui_services ui;
    status_quiet status;
    ftp_profile_tree profiles;
    ftp_profile* site = nullptr;
    std::shared_ptr<tls_trust_store> store;
    std::unique_ptr<vx_ftp_file_lister> core;
    std::unique_ptr<remote_browser_panel> panel;

    // with_ca: the connections also trust the run's test CA (as a user's CA file would).
    tls_fixture(const server_login& s, tls_mode mode, bool with_ca) {
        core = std::make_unique<vx_ftp_file_lister>(settings, english());
        core->load_settings();
        core->set_status(&status);
        store = std::make_shared<tls_trust_store>(dir.file(tls_trust_store::file_name));
        core->connection().trust_store = store;
        if (with_ca) core->connection().tls_ca_file = test_servers()->value("TLS_CA_FILE");
        panel = std::make_unique<remote_browser_panel>(*core, ui, english());
        panel->set_trust_store(store);
        panel->resize(900, 500);
        panel->show();
        site = add_server_site(profiles, s, reset_profiles(profiles, nullptr));
        site->encryption = static_cast<int>(mode);
    }
    ~tls_fixture() {
        panel.reset();
        core->connection().break_connection();
        core.reset();
    }
    bool settle() {
        auto done = std::make_shared<std::atomic<bool>>(false);
        core->post([done] { *done = true; });
        const bool ok = wait_until([&] { return done->load(); });
        QCoreApplication::processEvents();
        return ok;
    }
    certificate_dialog* question() const { return panel->findChild<certificate_dialog*>(); }
    // Connects; when the certificate question shows, act answers it. The question comes after
    // the failed attempt, so this waits for the answer and for the attempt it may start.
    void connect(const std::function<void(certificate_dialog&)>& act = {}) {
        const int answers = panel->certificate_answers();
        bool asked = false;
        if (act)
            when_shown([this] { return static_cast<QWidget*>(question()); },
                       [&asked, act](QWidget* w) {
                           asked = true;
                           act(*static_cast<certificate_dialog*>(w));
                       });
        panel->connect_to(*site);
        ASSERT_TRUE(settle());
        if (act) {
            ASSERT_TRUE(wait_until([&] { return panel->certificate_answers() > answers; })) << "no question";
            EXPECT_TRUE(asked);
            ASSERT_TRUE(settle());
        }
    }
    void disconnect() {
        core->disconnect();
        settle();
    }
    QStringList names() {
        QStringList out;
        auto* m = panel->list_model();
        for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, 0).data().toString();
        return out;
    }
};

}  // namespace

// Every kind of CA-signed server, explicit and implicit: verified with the test CA, no
// question, the padlock with version and cipher, and its click shows the certificate.
TEST(TlsWindow, CaSignedServersConnectWithoutAQuestionAndShowThePadlock) {
    struct server_case {
        const char* key;
        tls_mode mode;
    };
    for (const server_case& c : {server_case{"PYTLS", tls_mode::explicit_required},
                                 {"VSFTPDTLS", tls_mode::explicit_required},
                                 {"PROFTPDTLS", tls_mode::explicit_optional},
                                 {"PUREFTPDTLS", tls_mode::explicit_required},
                                 {"IMPLICITTLS", tls_mode::implicit}}) {
        SCOPED_TRACE(c.key);
        TLS_SERVER_OR_SKIP(c.key, s);
        tls_fixture f(s, c.mode, true);
        f.connect();
        ASSERT_TRUE(f.core->is_connected()) << f.panel->status_label()->text().toStdString();
        EXPECT_EQ(f.panel->certificate_answers(), 0);
        EXPECT_EQ(f.ui.count(fake_ui_services::kind::error), 0);
        EXPECT_TRUE(f.names().contains("dir"));  // the listing came through the encrypted data connection
        QToolButton* lock = f.panel->tls_button();
        ASSERT_NE(lock, nullptr);
        EXPECT_EQ(lock->objectName(), "bTls");
        EXPECT_TRUE(lock->isVisible());
        EXPECT_TRUE(f.panel->tls_shown().encrypted);
        EXPECT_TRUE(f.panel->tls_shown().data_protected);
        EXPECT_TRUE(lock->toolTip().startsWith(phrase(860) + "TLSv1.")) << lock->toolTip().toStdString();
        EXPECT_TRUE(lock->toolTip().contains(QString::fromStdString(f.panel->tls_shown().cipher)));
        EXPECT_FALSE(lock->accessibleName().isEmpty());
        // A click shows the certificate, with nothing to decide.
        QString subject;
        bool read_only = false;
        when_shown([&f] { return static_cast<QWidget*>(f.question()); },
                   [&](QWidget* w) {
                       auto* d = static_cast<certificate_dialog*>(w);
                       subject = d->value("eSubject")->text();
                       read_only = !d->trust_box()->isVisible() && !d->connect_button()->isVisible();
                       d->close_button()->click();
                   });
        lock->click();
        EXPECT_TRUE(subject.contains("localhost")) << subject.toStdString();
        EXPECT_TRUE(read_only);
        f.disconnect();
        EXPECT_FALSE(lock->isVisible());
    }
}

// The self-signed server asks; trusting it for good connects, a second connect does not ask,
// the file keeps it for the next run, and a connection made from the browser's site (as the
// queue's and the synchronization's are) logs in with the same trust.
TEST(TlsWindow, ASelfSignedCertificateAsksAndTrustingItConnectsForGood) {
    TLS_SERVER_OR_SKIP("PYTLS_SELF", s);
    tls_fixture f(s, tls_mode::explicit_required, true);
    tls_certificate_info asked_about;
    f.connect([&](certificate_dialog& d) {
        EXPECT_TRUE(d.asking());
        EXPECT_FALSE(d.value("eReason")->text().isEmpty());
        EXPECT_TRUE(d.cancel_button()->isDefault());
        asked_about.sha256_fingerprint = d.value("eFingerprint")->text().remove('\n').toStdString();
        d.trust_box()->click();
        d.connect_button()->click();
    });
    ASSERT_TRUE(f.core->is_connected()) << f.panel->status_label()->text().toStdString();
    EXPECT_EQ(f.panel->certificate_answers(), 1);
    EXPECT_EQ(f.ui.count(fake_ui_services::kind::error), 0);
    EXPECT_EQ(f.ui.count(fake_ui_services::kind::warning), 0);
    EXPECT_TRUE(f.panel->tls_button()->isVisible());
    EXPECT_EQ(f.store->check(s.host, static_cast<uint16_t>(s.port), asked_about.sha256_fingerprint),
              tls_trust_store::verdict::trusted);

    // The queue's way: a connection of its own from the browser's site snapshot.
    {
        ftp_control queue_connection;
        queue_connection.use_site(f.core->connection().site_snapshot());
        EXPECT_EQ(queue_connection.log_in(), 0);
        EXPECT_TRUE(queue_connection.tls_info().encrypted);
        queue_connection.log_out();
    }

    f.disconnect();
    EXPECT_FALSE(f.core->is_connected());
    f.connect();
    EXPECT_TRUE(f.core->is_connected());
    EXPECT_EQ(f.panel->certificate_answers(), 1);  // not asked again

    // The next run reads it from the file.
    tls_trust_store next_run(f.store->path());
    ASSERT_TRUE(next_run.load());
    EXPECT_EQ(next_run.check(s.host, static_cast<uint16_t>(s.port), asked_about.sha256_fingerprint),
              tls_trust_store::verdict::trusted);
}

// Trusted for this run only: connects, but the file does not keep it.
TEST(TlsWindow, TrustingForThisRunOnlyLeavesTheFileAlone) {
    TLS_SERVER_OR_SKIP("PYTLS_WRONGHOST", s);
    tls_fixture f(s, tls_mode::explicit_required, true);
    f.connect([](certificate_dialog& d) { d.connect_button()->click(); });
    ASSERT_TRUE(f.core->is_connected()) << f.panel->status_label()->text().toStdString();
    const std::string fingerprint = f.panel->tls_shown().certificate.sha256_fingerprint;
    EXPECT_EQ(f.store->check(s.host, static_cast<uint16_t>(s.port), fingerprint), tls_trust_store::verdict::trusted);
    tls_trust_store next_run(f.store->path());
    next_run.load();
    EXPECT_EQ(next_run.check(s.host, static_cast<uint16_t>(s.port), fingerprint), tls_trust_store::verdict::unknown);
}

// Cancel (Escape) trusts nothing and leaves the browser disconnected, saying why; no error box
// comes on top of the question.
TEST(TlsWindow, CancellingTheQuestionLeavesItDisconnectedWithNothingTrusted) {
    TLS_SERVER_OR_SKIP("PYTLS_EXPIRED", s);
    tls_fixture f(s, tls_mode::explicit_required, true);
    std::string fingerprint;
    f.connect([&](certificate_dialog& d) {
        fingerprint = d.value("eFingerprint")->text().remove('\n').toStdString();
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    EXPECT_FALSE(f.core->is_connected());
    EXPECT_EQ(f.panel->connection_state_shown(), remote_state::disconnected);
    EXPECT_EQ(f.panel->status_label()->text(), phrase(859));
    EXPECT_EQ(f.ui.count(fake_ui_services::kind::error), 0);
    EXPECT_FALSE(f.panel->tls_button()->isVisible());
    ASSERT_FALSE(fingerprint.empty());
    EXPECT_EQ(f.store->check(s.host, static_cast<uint16_t>(s.port), fingerprint), tls_trust_store::verdict::unknown);
    EXPECT_FALSE(std::filesystem::exists(f.store->path()));
}

// A certificate other than the one trusted for the server: the loud warning, and the choice
// again.
TEST(TlsWindow, AChangedCertificateWarnsBeforeAnythingIsSent) {
    TLS_SERVER_OR_SKIP("PYTLS_SELF", s);
    tls_fixture f(s, tls_mode::explicit_required, true);
    tls_certificate_info earlier;
    earlier.host = s.host;
    earlier.port = static_cast<uint16_t>(s.port);
    earlier.sha256_fingerprint =
        "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";
    ASSERT_TRUE(f.store->trust(earlier, false));
    bool warned = false;
    f.connect([&](certificate_dialog& d) {
        warned = d.headline()->text() == phrase(847);
        d.cancel_button()->click();
    });
    EXPECT_TRUE(warned);
    EXPECT_FALSE(f.core->is_connected());
    EXPECT_EQ(f.panel->status_label()->text(), phrase(859));
    // Still the earlier one that is trusted.
    EXPECT_EQ(f.store->check(s.host, static_cast<uint16_t>(s.port), earlier.sha256_fingerprint),
              tls_trust_store::verdict::trusted);
}

// Without a trust store (nothing to add to) a refused certificate is an error box, as every
// failed connect is.
TEST(TlsWindow, WithoutATrustStoreARefusedCertificateIsAnError) {
    TLS_SERVER_OR_SKIP("PYTLS_SELF", s);
    tls_fixture f(s, tls_mode::explicit_required, true);
    f.panel->set_trust_store(nullptr);
    f.core->connection().trust_store = nullptr;
    f.connect();
    EXPECT_FALSE(f.core->is_connected());
    EXPECT_EQ(f.panel->certificate_answers(), 0);
    EXPECT_EQ(f.ui.count(fake_ui_services::kind::error), 1);
}

// A plain login with a password is marked as not encrypted; "TLS if available" on a server
// without TLS connects in plain FTP and says so the same way.
TEST(TlsWindow, APlainLoginIsMarkedAsNotEncrypted) {
    for (tls_mode mode : {tls_mode::plain, tls_mode::explicit_optional}) {
        SCOPED_TRACE(static_cast<int>(mode));
        server_login s;
        ASSERT_TRUE(server_from_env("PY", s));
        tls_fixture f(s, mode, false);
        f.connect();
        ASSERT_TRUE(f.core->is_connected());
        QToolButton* lock = f.panel->tls_button();
        EXPECT_TRUE(lock->isVisible());
        EXPECT_FALSE(f.panel->tls_shown().encrypted);
        EXPECT_EQ(lock->toolTip(), phrase(861));
        EXPECT_EQ(lock->accessibleName(), phrase(861));
        // Nothing to show on a click.
        lock->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(f.question(), nullptr);
        f.disconnect();
    }
}
