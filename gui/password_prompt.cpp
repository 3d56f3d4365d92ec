/*
 * Asks for one password in a small dialog and hands the typed text to a callback. show_prompt
 * empties the edit, marks the prompt as shown and either blocks in exec or returns at once,
 * depending on modal_. The button leads to confirm, which reads the edit, empties it, calls the
 * callback and then accepts; accepting ends in done, where the edit is emptied again and the shown
 * flag drops.
 */
#include "gui/password_prompt.h"

#include <QGridLayout>
#include <algorithm>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "gui/gui_support.h"

vx_password_prompt::vx_password_prompt(bool modal, QWidget* parent)
    : QDialog(parent), label_(new QLabel(this)), edit_(new QLineEdit(this)), button_(new QPushButton(this)),
      modal_(modal) {
    setObjectName(QStringLiteral("vx_password_prompt"));
    use_dialog_frame(this);
    label_->setObjectName(QStringLiteral("lPassword"));
    edit_->setObjectName(QStringLiteral("ePassword"));
    button_->setObjectName(QStringLiteral("bOK"));
    label_->setTextFormat(Qt::PlainText);
    label_->setBuddy(edit_);
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setMinimumSize(design_px(this, 121), design_px(this, 24));
    // Room for a real password, whatever the design width says.
    edit_->setMinimumWidth(std::max(design_px(this, 121), edit_->fontMetrics().averageCharWidth() * 24));
    button_->setMinimumWidth(design_px(this, 60));
    button_->setDefault(true);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(design_px(this, 8), design_px(this, 12), design_px(this, 10), design_px(this, 10));
    grid->setHorizontalSpacing(design_px(this, 8));
    grid->setVerticalSpacing(design_px(this, 8));
    grid->addWidget(label_, 0, 0, 1, 2);
    grid->addWidget(edit_, 1, 0);
    grid->addWidget(button_, 1, 1);
    // Ties the window to the layout's size hint, so a longer caption from take_captions widens it
    // and the user can't resize it.
    grid->setSizeConstraint(QLayout::SetFixedSize);

    connect(button_, &QPushButton::clicked, this, [this] { confirm(); });
    setWindowTitle(QStringLiteral("Password"));
    label_->setText(windowTitle());
    button_->setText(QStringLiteral("OK"));
}

void vx_password_prompt::take_captions(const vxlang* language) {
    const QString caption = phrase_or(language, 238, windowTitle());
    setWindowTitle(caption);
    label_->setText(caption);
    edit_->setAccessibleName(caption);
    button_->setText(phrase_or(language, 13, button_->text()));
    button_->setAccessibleName(button_->text());
}

void vx_password_prompt::set_callback(callback_fn callback, void* user_value) {
    callback_ = callback;
    user_value_ = user_value;
}

bool vx_password_prompt::show_prompt() {
    edit_->clear();
    shown_ = true;
    centre_on_screen(this);
    edit_->setFocus(Qt::OtherFocusReason);
    // Asked during start-up: in front of the splash.
    raise();
    activateWindow();
    // Built non-modal, the prompt returns false at once, which says nothing about the answer; that
    // comes through the callback alone.
    if (modal_) return exec() == QDialog::Accepted;
    setModal(false);
    show();
    return false;
}

void vx_password_prompt::confirm() {
    const QString password = edit_->text();
    // The widget does not keep the password once it is handed over.
    edit_->clear();
    if (callback_) callback_(password, user_value_);
    accept();
}

// Accepting, Escape and the close box end up here, so each of them empties the edit and drops the
// flag.
void vx_password_prompt::done(int result) {
    shown_ = false;
    edit_->clear();
    QDialog::done(result);
}
