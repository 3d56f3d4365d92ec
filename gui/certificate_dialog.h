// The server certificate dialog: what a user needs to judge a certificate that did not verify
// (subject, issuer, validity, host names, SHA-256 fingerprint, why it failed, a loud warning when
// it changed from the one trusted), with "Connect Anyway" or Cancel (the default, also Escape).
// The same dialog shows the certificate of an encrypted connection, read-only.
#pragma once

#include <QDialog>

#include "net/tls_types.h"

class QCheckBox;
class QLabel;
class QPushButton;
class vxlang;

class certificate_dialog : public QDialog {
    Q_OBJECT
public:
    explicit certificate_dialog(const vxlang* language, QWidget* parent = nullptr);

    // Asks about a refused certificate: Accepted means connect anyway (always_trust() then
    // tells whether to keep it for the server); Rejected means nothing is trusted.
    void ask(const tls_certificate_info& certificate);
    // Shows the certificate of a connection (its version and cipher in the first line), with
    // one Close button and nothing to decide.
    void show_connection(const tls_connection_info& connection);
    // Centres the dialog over its parent window and runs it modally.
    int run();

    // After Connect Anyway: whether the box asks to keep trusting it (never after Cancel).
    bool always_trust() const;
    bool asking() const { return asking_; }

    // For tests and the gallery.
    QLabel* headline() const { return headline_; }
    QLabel* value(const char* object_name) const;
    QCheckBox* trust_box() const { return trust_; }
    QPushButton* connect_button() const { return connect_; }
    QPushButton* cancel_button() const { return cancel_; }
    QPushButton* close_button() const { return close_; }

private:
    void fill(const tls_certificate_info& certificate);
    QString phrase(int n, const char* fallback) const;

    const vxlang* language_;
    bool asking_ = false;
    QLabel* picture_;
    QLabel* headline_;
    QLabel* connection_;
    QLabel* host_;
    QLabel* subject_;
    QLabel* issuer_;
    QLabel* valid_from_;
    QLabel* valid_until_;
    QLabel* names_;
    QLabel* fingerprint_;
    QLabel* reason_caption_;
    QLabel* reason_;
    QCheckBox* trust_;
    QPushButton* connect_;
    QPushButton* cancel_;
    QPushButton* close_;
};
