/*
 * Shows a server's certificate in one modal dialog that serves two purposes: asking whether to
 * connect in spite of a problem, and describing the connection already made. The constructor
 * builds the widgets for both uses once. Then ask() or show_connection() fills the shared value
 * labels and shows or hides what differs, and run() sizes, places and executes the dialog, so one
 * of those two must come before run(). The flag asking_ remembers which use was prepared last, and
 * always_trust() reads it together with the dialog's result.
 */
#include "gui/certificate_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "gui/gui_support.h"

namespace {

// Passes the length explicitly, so a NUL byte inside the text does not cut it short; bytes that
// are not valid UTF-8 become replacement characters.
QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Drops the mnemonic marks for accessible names, which would otherwise contain them: "C&onnect
// Anyway" becomes "Connect Anyway".
QString without_ampersand(QString text) {
    text.remove(QLatin1Char('&'));
    return text;
}

}  // namespace

certificate_dialog::certificate_dialog(const vxlang* language, QWidget* parent)
    : QDialog(parent), language_(language) {
    setObjectName(QStringLiteral("TCertificateForm"));
    use_dialog_frame(this);
    setModal(true);
    setWindowTitle(phrase(845, "Server Certificate"));

    picture_ = new QLabel(this);
    picture_->setObjectName(QStringLiteral("imgWarning"));
    headline_ = new QLabel(this);
    headline_->setObjectName(QStringLiteral("lHeadline"));
    headline_->setTextFormat(Qt::PlainText);
    headline_->setWordWrap(true);
    // A word-wrapped label can be squeezed very narrow, so this floor keeps the warning in a few
    // long lines.
    headline_->setMinimumWidth(design_px(this, 420));
    connection_ = new QLabel(this);
    connection_->setObjectName(QStringLiteral("lConnection"));
    connection_->setTextFormat(Qt::PlainText);
    connection_->setWordWrap(true);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(design_px(this, 10));
    grid->setVerticalSpacing(design_px(this, 4));
    int row = 0;
    // Adds one caption and value pair to the grid and returns the value label. Both go into the
    // same row; row advances only with the second addWidget, so the order of the calls below is
    // the order on screen. caption_out may be null and is needed only for a row that is hidden
    // later.
    auto add = [&](const char* caption_name, int n, const char* fallback, const char* value_name, QLabel** caption_out) {
        auto* caption = new QLabel(phrase(n, fallback), this);
        caption->setObjectName(QString::fromLatin1(caption_name));
        caption->setTextFormat(Qt::PlainText);
        caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        auto* value = new QLabel(this);
        value->setObjectName(QString::fromLatin1(value_name));
        // The values come from the certificate. With QLabel's automatic format, text that looks
        // like HTML would be rendered as markup instead of being shown literally.
        value->setTextFormat(Qt::PlainText);
        value->setWordWrap(true);
        // Copyable and reachable with the keyboard, so that a screen reader reads it out.
        value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Must follow the interaction flags: QLabel changes its focus policy when they are set,
        // and for selectable text it picks click focus, which the Tab key skips.
        value->setFocusPolicy(Qt::StrongFocus);
        // Turns a caption such as "Server:" into the name "Server".
        value->setAccessibleName(without_ampersand(caption->text()).remove(QLatin1Char(':')).trimmed());
        caption->setBuddy(value);
        grid->addWidget(caption, row, 0);
        grid->addWidget(value, row++, 1);
        if (caption_out) *caption_out = caption;
        return value;
    };
    host_ = add("lServer", 858, "Server:", "eServer", nullptr);
    subject_ = add("lSubject", 848, "Subject:", "eSubject", nullptr);
    issuer_ = add("lIssuer", 849, "Issuer:", "eIssuer", nullptr);
    valid_from_ = add("lValidFrom", 850, "Valid from:", "eValidFrom", nullptr);
    valid_until_ = add("lValidUntil", 851, "Valid until:", "eValidUntil", nullptr);
    names_ = add("lHostNames", 852, "Host names:", "eHostNames", nullptr);
    fingerprint_ = add("lFingerprint", 853, "SHA-256 fingerprint:", "eFingerprint", nullptr);
    reason_ = add("lReason", 854, "Problem:", "eReason", &reason_caption_);
    // Equal character widths line up the bytes of the two fingerprint lines.
    fingerprint_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    fingerprint_->setWordWrap(false);  // broken only where fill() breaks it
    grid->setColumnStretch(1, 1);

    trust_ = new QCheckBox(phrase(855, "&Always trust this certificate for this server"), this);
    trust_->setObjectName(QStringLiteral("cbAlwaysTrust"));
    trust_->setAccessibleName(without_ampersand(trust_->text()));

    auto* buttons = new QDialogButtonBox(this);
    buttons->setObjectName(QStringLiteral("bbButtons"));
    connect_ = buttons->addButton(phrase(856, "C&onnect Anyway"), QDialogButtonBox::AcceptRole);
    connect_->setObjectName(QStringLiteral("butConnectAnyway"));
    cancel_ = buttons->addButton(phrase(47, "Cancel"), QDialogButtonBox::RejectRole);
    cancel_->setObjectName(QStringLiteral("butCancel"));
    // Cancel and Close both reject. They exist side by side, and ask() and show_connection() each
    // leave just one of them visible.
    close_ = buttons->addButton(phrase(269, "Close"), QDialogButtonBox::RejectRole);
    close_->setObjectName(QStringLiteral("butClose"));
    for (QPushButton* b : {connect_, cancel_, close_}) b->setAccessibleName(without_ampersand(b->text()));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* top = new QHBoxLayout;
    top->setSpacing(design_px(this, 12));
    top->addWidget(picture_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->addWidget(headline_);
    texts->addWidget(connection_);
    top->addLayout(texts, 1);

    auto* form = new QVBoxLayout(this);
    const int margin = design_px(this, 12);
    form->setContentsMargins(margin, margin, margin, margin);
    form->setSpacing(design_px(this, 10));
    form->addLayout(top);
    form->addLayout(grid);
    form->addWidget(trust_);
    form->addWidget(buttons);
    form->setSizeConstraint(QLayout::SetMinimumSize);
}

QString certificate_dialog::phrase(int n, const char* fallback) const {
    return phrase_or(language_, n, QString::fromUtf8(fallback));
}

// Finds a value label by the object name given in the constructor, such as "eSubject"; the result
// is null when no label has that name.
QLabel* certificate_dialog::value(const char* object_name) const {
    return findChild<QLabel*>(QString::fromLatin1(object_name));
}

// Sets every value label on each call, so nothing from an earlier certificate stays behind when
// the dialog is used again.
void certificate_dialog::fill(const tls_certificate_info& certificate) {
    host_->setText(qs(certificate.host) + QStringLiteral(":") + QString::number(certificate.port));
    subject_->setText(qs(certificate.subject));
    issuer_->setText(qs(certificate.issuer));
    valid_from_->setText(qs(certificate.valid_from));
    valid_until_->setText(qs(certificate.valid_until));
    QStringList names;
    for (const std::string& n : certificate.host_names) names << qs(n);
    names_->setText(names.join(QStringLiteral(", ")));
    // Two lines of 16 bytes: easier to compare with a fingerprint read out elsewhere.
    QString print = qs(certificate.sha256_fingerprint);
    // At two digits and a separator per byte, 16 bytes take 48 characters, so the break falls just
    // before byte 17. A text of 48 characters or fewer stays on one line.
    if (print.size() > 48) print.insert(48, QLatin1Char('\n'));
    fingerprint_->setText(print);
    reason_->setText(qs(certificate.failure_reason));
    const bool has_reason = !certificate.failure_reason.empty();
    // Caption and value are hidden together, otherwise an empty reason would leave a lone caption.
    reason_->setVisible(has_reason);
    reason_caption_->setVisible(has_reason);
}

// Prepares the question but does not show it; the answer comes from run() and always_trust().
void certificate_dialog::ask(const tls_certificate_info& certificate) {
    asking_ = true;
    fill(certificate);
    const QStyle* style = QApplication::style();
    const int size = style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    if (certificate.changed) {
        picture_->setPixmap(style->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this).pixmap(size, size));
        headline_->setText(phrase(847, "WARNING: the server's certificate has CHANGED since you trusted it. Someone may "
                                       "be intercepting the connection. Connect only if you know why it changed."));
        // Loud in every style: bold and in the style's colour for errors where it has one.
        QFont bold = headline_->font();
        bold.setBold(true);
        headline_->setFont(bold);
        QPalette p = headline_->palette();
        p.setColor(QPalette::WindowText, QColor(180, 0, 0));
        headline_->setPalette(p);
    } else {
        picture_->setPixmap(style->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(size, size));
        headline_->setText(phrase(846, "The server's certificate could not be verified, so this may not be the server "
                                       "you meant to reach. Check the certificate before you connect."));
        // Undoes the bold font and red text that an earlier call for a changed certificate may
        // have left on the label.
        headline_->setFont(font());
        headline_->setPalette(palette());
    }
    headline_->setAccessibleName(headline_->text());
    connection_->hide();
    trust_->show();
    // Consent is given per question: a tick from an earlier one must not carry over.
    trust_->setChecked(false);
    connect_->show();
    cancel_->show();
    close_->hide();
    // The safe answer is the default: Enter and Escape both cancel.
    connect_->setAutoDefault(false);
    connect_->setDefault(false);
    // An explicit default is needed, because a QDialogButtonBox in a dialog without one makes its
    // first accept button the default when shown, and that would be connect_.
    cancel_->setDefault(true);
    cancel_->setFocus();
}

void certificate_dialog::show_connection(const tls_connection_info& connection) {
    asking_ = false;
    // The reason row appears here too when the certificate of the connection carries a failure
    // reason.
    fill(connection.certificate);
    const QStyle* style = QApplication::style();
    const int size = style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    picture_->setPixmap(style->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this).pixmap(size, size));
    headline_->setText(phrase(857, "The connection to the server is encrypted."));
    headline_->setFont(font());
    headline_->setPalette(palette());
    headline_->setAccessibleName(headline_->text());
    connection_->setText(qs(connection.version) + QStringLiteral(", ") + qs(connection.cipher));
    connection_->setAccessibleName(connection_->text());
    connection_->show();
    trust_->hide();
    connect_->hide();
    cancel_->hide();
    close_->show();
    close_->setDefault(true);
    close_->setFocus();
}

// The tick counts only if the question was asked and accepted. Cancelling with the box ticked
// gives false, and so does a later show_connection(), which hides the box without clearing it.
bool certificate_dialog::always_trust() const { return asking_ && result() == Accepted && trust_->isChecked(); }

int certificate_dialog::run() {
    // Comes after the texts are set and before centring, since the position depends on the final
    // size.
    adjustSize();
    if (parentWidget()) centre_over_window(this, parentWidget()->window());
    else centre_on_screen(this);
    return exec();
}
