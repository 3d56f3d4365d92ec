// The certificate dialog on the offscreen platform: what it shows of a refused certificate, the
// safe default (Enter and Escape cancel), the check box, the loud warning for a changed
// certificate, and the read-only view of a connection's certificate.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "gui/certificate_dialog.h"
#include "gui/gui_support.h"
#include "net/tls_types.h"
#include "tests/gui/gui_test_support.h"

namespace {

QString phrase(int n) { return phrase_text(english(), n); }

// A complete sample whose subject equals its issuer, as in any self-signed certificate. Each call
// builds a new one, so a test can alter its copy without touching the others.
tls_certificate_info self_signed() {
    tls_certificate_info c;
    c.host = "localhost";
    c.port = 32706;
    c.subject = "CN=localhost, O=KQV tests";
    c.issuer = "CN=localhost, O=KQV tests";
    c.valid_from = "2026-12-18 06:48:21";
    c.valid_until = "2029-03-22 06:48:21";
    c.host_names = {"localhost", "127.0.0.1"};
    c.sha256_fingerprint =
        "A4:1F:6C:02:9B:E8:35:D7:40:C2:8A:5E:F1:17:63:BD:09:4E:A2:D6:78:3C:E5:91:0F:B4:2A:6D:C8:53:E0:7F";
    c.failure_reason = "self-signed certificate";
    return c;
}

QString shown(certificate_dialog& d, const char* name) {
    QLabel* l = d.value(name);
    // A missing label is recorded as a failure but does not end the test; the empty text returned
    // then fails the comparison as well, instead of a null pointer being followed.
    EXPECT_NE(l, nullptr) << name;
    return l ? l->text() : QString();
}

}  // namespace

TEST(CertificateDialog, ShowsWhatAUserNeedsToJudgeTheCertificate) {
    certificate_dialog d(english());
    d.ask(self_signed());
    EXPECT_EQ(d.objectName(), "TCertificateForm");
    EXPECT_EQ(d.windowTitle(), phrase(845));
    EXPECT_EQ(d.headline()->text(), phrase(846));
    // Host and port are joined by a colon, and the host names below by a comma and a space.
    EXPECT_EQ(shown(d, "eServer"), "localhost:32706");
    EXPECT_EQ(shown(d, "eSubject"), "CN=localhost, O=KQV tests");
    EXPECT_EQ(shown(d, "eIssuer"), "CN=localhost, O=KQV tests");
    EXPECT_EQ(shown(d, "eValidFrom"), "2026-12-18 06:48:21");
    EXPECT_EQ(shown(d, "eValidUntil"), "2029-03-22 06:48:21");
    EXPECT_EQ(shown(d, "eHostNames"), "localhost, 127.0.0.1");
    // The fingerprint is wrapped for display, so the line breaks are taken out before comparing.
    // This works on the returned copy and leaves the label alone.
    EXPECT_EQ(shown(d, "eFingerprint").remove('\n'), QString::fromStdString(self_signed().sha256_fingerprint));
    EXPECT_EQ(shown(d, "eReason"), "self-signed certificate");
    EXPECT_FALSE(d.trust_box()->isChecked());
    EXPECT_EQ(d.trust_box()->text(), phrase(855));
    // Every control has a name for tests and one for screen readers.
    for (const char* name : {"eServer", "eSubject", "eIssuer", "eValidFrom", "eValidUntil", "eHostNames", "eFingerprint",
                             "eReason", "cbAlwaysTrust", "butConnectAnyway", "butCancel", "lHeadline"}) {
        QWidget* w = d.findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(w, nullptr) << name;
        EXPECT_FALSE(w->accessibleName().isEmpty()) << name;
    }
    // The host names are the certificate's own text: nothing in them is taken as markup.
    tls_certificate_info hostile = self_signed();
    // Taken as rich text, this subject would appear as a bold word with its tags hidden. As plain
    // text the tags stay visible.
    hostile.subject = "CN=<b>bank</b>";
    d.ask(hostile);
    EXPECT_EQ(d.value("eSubject")->textFormat(), Qt::PlainText);
    EXPECT_EQ(shown(d, "eSubject"), "CN=<b>bank</b>");
}

// Enter and Escape never connect; only the button does, and the box says whether to keep it.
TEST(CertificateDialog, CancelIsTheDefaultAndConnectAnywayCarriesTheTrustChoice) {
    struct step {
        const char* what;
        std::function<void(certificate_dialog&)> act;
        int result;
        bool always;
    };
    // Each row is one way to leave the dialog, with the result and trust choice expected
    // afterwards.
    const step steps[] = {
        {"Escape", [](certificate_dialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, QDialog::Rejected, false},
        {"Enter", [](certificate_dialog& d) { QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &d, Qt::Key_Return); },
         QDialog::Rejected, false},
        {"Cancel with the box ticked",
         [](certificate_dialog& d) {
             // Ticking the box and then cancelling must leave always_trust false: the tick counts
             // only together with connecting.
             d.trust_box()->click();
             d.cancel_button()->click();
         },
         QDialog::Rejected, false},
        {"Connect Anyway", [](certificate_dialog& d) { d.connect_button()->click(); }, QDialog::Accepted, false},
        {"Connect Anyway, always",
         [](certificate_dialog& d) {
             // Space toggles the box from the keyboard, where the Cancel row used a click.
             QTest::keyClick(d.trust_box(), Qt::Key_Space);
             d.connect_button()->click();
         },
         QDialog::Accepted, true},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        // A new dialog for each step, so a tick from one row cannot carry over to the next.
        certificate_dialog d(english());
        d.ask(self_signed());
        bool left_open = false;
        // run blocks until the dialog closes, so the step is passed in as a function to be carried
        // out while it is open.
        const int result = run_modal(d, [&] { return d.run(); }, [&] {
            if (s.act) s.act(d);
        }, &left_open);
        // The step itself has to close the dialog. If it were left open, the result would say
        // nothing about the key or button under test.
        EXPECT_FALSE(left_open);
        EXPECT_EQ(result, s.result);
        EXPECT_EQ(d.always_trust(), s.always);
    }
}

TEST(CertificateDialog, AChangedCertificateIsALoudWarning) {
    certificate_dialog d(english());
    tls_certificate_info changed = self_signed();
    // This flag selects the warning headline; the reason text is changed along with it.
    changed.changed = true;
    changed.failure_reason = "unable to get local issuer certificate";
    d.ask(changed);
    EXPECT_EQ(d.headline()->text(), phrase(847));
    EXPECT_TRUE(d.headline()->font().bold());
    EXPECT_EQ(d.headline()->accessibleName(), phrase(847));
    EXPECT_TRUE(d.cancel_button()->isDefault());
    // Asked again about an ordinary one, the warning's look does not stay behind.
    d.ask(self_signed());
    EXPECT_EQ(d.headline()->text(), phrase(846));
    // The same dialog is used twice, so ask has to reset the font as well as the text.
    EXPECT_FALSE(d.headline()->font().bold());
}

TEST(CertificateDialog, AConnectionsCertificateIsShownWithoutAQuestion) {
    tls_connection_info connection;
    connection.encrypted = true;
    connection.version = "TLSv1.3";
    connection.cipher = "TLS_AES_256_GCM_SHA384";
    connection.certificate = self_signed();
    // An empty reason stands for a certificate that verified, which is what hides the eReason
    // label below.
    connection.certificate.failure_reason.clear();
    certificate_dialog d(english());
    d.show_connection(connection);
    // A child of a hidden window reports isVisible as false, so without show the checks for hidden
    // controls would pass for the wrong reason.
    d.show();
    EXPECT_FALSE(d.asking());
    EXPECT_EQ(d.headline()->text(), phrase(857));
    EXPECT_TRUE(d.findChild<QLabel*>("lConnection")->text().contains("TLSv1.3"));
    EXPECT_TRUE(d.findChild<QLabel*>("lConnection")->text().contains("TLS_AES_256_GCM_SHA384"));
    EXPECT_FALSE(d.trust_box()->isVisible());
    EXPECT_FALSE(d.connect_button()->isVisible());
    EXPECT_TRUE(d.close_button()->isVisible());
    EXPECT_FALSE(d.value("eReason")->isVisible());  // it verified: no problem to show
    EXPECT_FALSE(d.always_trust());
    d.close_button()->click();
    // Closing the view accepts nothing, so it ends with the same result as Cancel.
    EXPECT_EQ(d.result(), QDialog::Rejected);
}
