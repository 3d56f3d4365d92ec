/*
 * Builds a fixed-size dialog: a sunken panel with four lines of text above a centred button that
 * accepts it. The constructor creates and lays out the widgets first, then fills them through
 * set_texts and from phrases 1 to 3 of the language table. Sizing and centring come last because
 * they depend on the finished texts.
 */
#include "gui/about_box.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/gui_support.h"

#ifndef KQV_VERSION_TEXT
// Applies only when the build defines no version. Any replacement must also be a string literal,
// since QStringLiteral works on literals alone.
#define KQV_VERSION_TEXT "0.1"
#endif

QString vx_about_box::program_name_and_version() {
    return QStringLiteral("KQV %1").arg(QStringLiteral(KQV_VERSION_TEXT));
}

QString vx_about_box::copyright_line() {
    return QStringLiteral("Copyright \u00a9 2026 The KQV developers");
}

QString vx_about_box::support_contact() { return QStringLiteral("Support: support@kqv.example"); }

vx_about_box::vx_about_box(const vxlang* language, QWidget* parent)
    : QDialog(parent), panel_(new QFrame(this)), button_(new QPushButton(this)) {
    setObjectName(QStringLiteral("vx_about_box"));
    use_dialog_frame(this);
    panel_->setObjectName(QStringLiteral("pAbout"));
    panel_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    button_->setObjectName(QStringLiteral("bOK"));

    // Listed in the order of labels_, which is also the argument order of set_texts; index 2 is
    // the wrapping text line.
    static const char* const names[4] = {"lName", "lCopyright", "lText", "lSupport"};
    auto* lines = new QVBoxLayout(panel_);
    lines->setContentsMargins(design_px(this, 12), design_px(this, 12), design_px(this, 12), design_px(this, 12));
    lines->setSpacing(design_px(this, 8));
    for (int i = 0; i < 4; ++i) {
        labels_[i] = new QLabel(panel_);
        labels_[i]->setObjectName(QString::fromLatin1(names[i]));
        // Without this QLabel guesses the format, and a text that looks like markup would be
        // rendered instead of shown as written.
        labels_[i]->setTextFormat(Qt::PlainText);
        labels_[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        lines->addWidget(labels_[i]);
    }
    labels_[2]->setWordWrap(true);
    QFont bold = labels_[0]->font();
    bold.setBold(true);
    labels_[0]->setFont(bold);
    panel_->setMinimumWidth(design_px(this, 346));

    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(design_px(this, 10), design_px(this, 10), design_px(this, 10), design_px(this, 10));
    form->setSpacing(design_px(this, 8));
    form->addWidget(panel_);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(button_);
    row->addStretch(1);
    form->addLayout(row);
    // Holds the dialog at the layout's size hint, so the user cannot resize it and it follows
    // later changes of text.
    form->setSizeConstraint(QLayout::SetFixedSize);
    button_->setMinimumSize(design_px(this, 92), design_px(this, 30));
    button_->setDefault(true);
    connect(button_, &QPushButton::clicked, this, &QDialog::accept);

    // The third text stays empty here because phrase 2 fills that label just below.
    set_texts(program_name_and_version(), copyright_line(), QString(), support_contact());
    setWindowTitle(phrase_or(language, 1, QStringLiteral("About KQV")));
    labels_[2]->setText(phrase_text(language, 2));
    button_->setText(phrase_or(language, 3, QStringLiteral("OK")));
    button_->setAccessibleName(button_->text());
    // Must follow the texts: centring needs the final size.
    adjustSize();
    centre_on_screen(this);
}

// Arguments go to labels_ 0 to 3 in order, each also becoming the name that screen readers
// announce.
void vx_about_box::set_texts(const QString& name_and_version, const QString& copyright, const QString& text,
                             const QString& support) {
    const QString texts[4] = {name_and_version, copyright, text, support};
    for (int i = 0; i < 4; ++i) {
        labels_[i]->setText(texts[i]);
        labels_[i]->setAccessibleName(texts[i]);
    }
}
