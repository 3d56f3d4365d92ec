/*
 * Builds the common prompt dialog and its three variants: a one-line edit, a memo and a drop-down
 * list with an edit. The base class owns the label, the buttons and the flow, and the variants
 * supply the input through load_input, read_input, focus_control and choice. run loads the initial
 * text, places the window and blocks in exec; showEvent puts the focus on the input. OK goes to
 * on_ok, which stores the text, closes the dialog and then calls the callback if the text isn't
 * empty.
 */
#include "gui/prompts.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/gui_support.h"

vx_prompt_form::vx_prompt_form(QWidget* parent)
    : QDialog(parent),
      client_panel_(new QWidget(this)),
      bottom_panel_(new QWidget(this)),
      cancel_button_(new QPushButton(bottom_panel_)),
      ok_button_(new QPushButton(bottom_panel_)),
      prompt_label_(new QLabel(client_panel_)) {
    use_dialog_frame(this);
    client_panel_->setObjectName(QStringLiteral("pClient"));
    bottom_panel_->setObjectName(QStringLiteral("pBottom"));
    cancel_button_->setObjectName(QStringLiteral("bCancel"));
    ok_button_->setObjectName(QStringLiteral("bOK"));
    prompt_label_->setObjectName(QStringLiteral("lPrompt"));

    // Long prompts wrap instead of being cut off.
    prompt_label_->setWordWrap(true);
    // Plain text keeps a prompt that holds markup characters, such as a file name with angle
    // brackets, from being shown as rich text.
    prompt_label_->setTextFormat(Qt::PlainText);

    const int margin = design_px(this, 16);
    auto* client = new QVBoxLayout(client_panel_);
    client->setContentsMargins(margin, margin, margin, design_px(this, 8));
    client->setSpacing(design_px(this, 8));
    client->addWidget(prompt_label_);

    auto* bottom = new QHBoxLayout(bottom_panel_);
    bottom->setContentsMargins(margin, design_px(this, 8), margin, design_px(this, 8));
    bottom->setSpacing(design_px(this, 13));
    bottom->addStretch(1);
    bottom->addWidget(ok_button_);
    bottom->addWidget(cancel_button_);
    const QSize button(design_px(this, 107), design_px(this, 25));
    ok_button_->setMinimumSize(button);
    cancel_button_->setMinimumSize(button);

    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);
    form->addWidget(client_panel_, 1);
    form->addWidget(bottom_panel_);
    setMinimumWidth(design_px(this, 385));

    ok_button_->setDefault(true);
    connect(ok_button_, &QPushButton::clicked, this, [this] { on_ok(); });
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
    set_captions(QStringLiteral("OK"), QStringLiteral("Cancel"));
}

void vx_prompt_form::add_input(QWidget* control) {
    // The variants create their controls without a parent; from here the client panel owns them.
    // Being its direct children is also what lets set_prompt_text find them.
    control->setParent(client_panel_);
    client_panel_->layout()->addWidget(control);
    // OK comes first in the tab order after the inputs, then Cancel.
    QWidget::setTabOrder(control, ok_button_);
    QWidget::setTabOrder(ok_button_, cancel_button_);
}

void vx_prompt_form::set_prompt_text(const QString& text) {
    prompt_label_->setText(text);
    // The inputs are named after what the label asks for.
    QString plain = text;
    // The mnemonic mark is not part of the spoken name: "&Name" is announced as "Name".
    plain.remove(QLatin1Char('&'));
    // Direct children only, so the inner widgets of a memo or a drop-down list keep their own
    // names. A control has to be added before this runs to get its name.
    for (QWidget* w : client_panel_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w != prompt_label_) w->setAccessibleName(plain);
}

void vx_prompt_form::set_callback(callback_fn callback, void* user_value) {
    callback_ = callback;
    user_value_ = user_value;
}

void vx_prompt_form::set_captions(const QString& ok_caption, const QString& cancel_caption) {
    ok_button_->setText(ok_caption);
    ok_button_->setAccessibleName(ok_caption);
    cancel_button_->setText(cancel_caption);
    cancel_button_->setAccessibleName(cancel_caption);
}

void vx_prompt_form::take_captions(const vxlang* language) {
    set_captions(phrase_or(language, 13, ok_button_->text()), phrase_or(language, 47, cancel_button_->text()));
}

int vx_prompt_form::run() {
    // Loaded anew on each run, so text typed in an earlier run does not come back unless it was
    // set as the initial text.
    load_input(initial_text_);
    adjustSize();
    if (parentWidget()) centre_over_window(this, parentWidget()->window());
    else centre_on_screen(this);
    return exec();
}

void vx_prompt_form::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (QWidget* control = focus_control()) control->setFocus(Qt::OtherFocusReason);
}

// The text is stored before accept, so it is there for the callback and for the code after run.
// The callback runs with the dialog already hidden but before exec has returned. Confirming an
// empty text still makes run return Accepted, with an empty result_text and no callback.
void vx_prompt_form::on_ok() {
    result_text_ = read_input();
    accept();
    if (!result_text_.isEmpty() && callback_) callback_(*this, user_value_, choice());
}

vx_edit_prompt::vx_edit_prompt(QWidget* parent) : vx_prompt_form(parent), edit_(new QLineEdit) {
    setObjectName(QStringLiteral("vx_edit_prompt"));
    edit_->setObjectName(QStringLiteral("eText"));
    edit_->setMinimumHeight(design_px(this, 24));
    add_input(edit_);
}

void vx_edit_prompt::load_input(const QString& text) {
    edit_->setText(text);
    // Selected in full, so that typing replaces the initial text.
    edit_->selectAll();
}

QString vx_edit_prompt::read_input() const { return edit_->text(); }

QWidget* vx_edit_prompt::focus_control() const { return edit_; }

vx_memo_prompt::vx_memo_prompt(QWidget* parent) : vx_prompt_form(parent), memo_(new QPlainTextEdit) {
    setObjectName(QStringLiteral("vx_memo_prompt"));
    memo_->setObjectName(QStringLiteral("mText"));
    memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo_->setMinimumHeight(design_px(this, 120));
    // Tab moves on to the buttons instead of typing a tab into the commands.
    memo_->setTabChangesFocus(true);
    memo_->installEventFilter(this);
    add_input(memo_);
    // Enter belongs to the memo: no default button takes it there. A button that has the
    // focus still answers Enter.
    ok_button()->setDefault(false);
}

// Ctrl with Return or with the keypad's Enter confirms, even when other modifiers are held too.
// Returning true keeps the key from the memo; plain Enter goes on to it and makes a new line.
bool vx_memo_prompt::eventFilter(QObject* watched, QEvent* event) {
    if (watched == memo_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & Qt::ControlModifier)) {
            on_ok();
            return true;
        }
    }
    return vx_prompt_form::eventFilter(watched, event);
}

void vx_memo_prompt::load_input(const QString& text) { memo_->setPlainText(text); }

QString vx_memo_prompt::read_input() const { return memo_->toPlainText(); }

QWidget* vx_memo_prompt::focus_control() const { return memo_; }

vx_edit_dropdown_prompt::vx_edit_dropdown_prompt(QWidget* parent)
    : vx_prompt_form(parent), choices_(new QComboBox), edit_(new QLineEdit) {
    setObjectName(QStringLiteral("vx_edit_dropdown_prompt"));
    choices_->setObjectName(QStringLiteral("cbChoice"));
    edit_->setObjectName(QStringLiteral("eText"));
    choices_->setEditable(false);
    edit_->setMinimumHeight(design_px(this, 24));
    add_input(choices_);
    add_input(edit_);
    // add_input links each control to the OK button only, so the order from the list to the edit
    // and on to OK is spelled out here.
    QWidget::setTabOrder(choices_, edit_);
    QWidget::setTabOrder(edit_, ok_button());
}

void vx_edit_dropdown_prompt::set_choices(const QStringList& entries, int selected) {
    choices_->clear();
    choices_->addItems(entries);
    // An index out of range is ignored, which leaves the first entry chosen when there are
    // entries.
    if (selected >= 0 && selected < entries.size()) choices_->setCurrentIndex(selected);
    // Takes the label's text as it is now; a later set_prompt_text renames the list as well.
    choices_->setAccessibleName(prompt_label()->text());
}

void vx_edit_dropdown_prompt::load_input(const QString& text) {
    edit_->setText(text);
    edit_->selectAll();
}

QString vx_edit_dropdown_prompt::read_input() const { return edit_->text(); }

QWidget* vx_edit_dropdown_prompt::focus_control() const { return edit_; }

// An empty list gives -1, the same value the prompts without a list pass.
int vx_edit_dropdown_prompt::choice() const { return choices_->currentIndex(); }
