// The text prompts: a label, one input control and OK / Cancel. The answer reaches the owner
// through a callback, and only when the user confirmed a non-empty text.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class vxlang;

class vx_prompt_form : public QDialog {
    Q_OBJECT
public:
    // choice is the index of the chosen list entry in the drop-down prompt, else -1.
    using callback_fn = void (*)(vx_prompt_form& prompt, void* user_value, int choice);

    void set_prompt_text(const QString& text);
    void set_initial_text(const QString& text) { initial_text_ = text; }
    void set_callback(callback_fn callback, void* user_value);
    // The button texts; the program uses phrase 13 and phrase 47.
    void set_captions(const QString& ok_caption, const QString& cancel_caption);
    void take_captions(const vxlang* language);

    // Puts the initial text into the input control and shows the prompt modally; returns the
    // dialog result (Accepted when the user confirmed).
    int run();
    // The text of the last confirmation; Cancel leaves it as it was.
    const QString& result_text() const { return result_text_; }

    QPushButton* ok_button() const { return ok_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }
    QLabel* prompt_label() const { return prompt_label_; }

protected:
    explicit vx_prompt_form(QWidget* parent);
    // Adds a control to the client panel below the label (or below the previous control).
    void add_input(QWidget* control);
    void showEvent(QShowEvent* event) override;

    virtual void load_input(const QString& text) = 0;
    virtual QString read_input() const = 0;
    virtual QWidget* focus_control() const = 0;
    virtual int choice() const { return -1; }
    virtual void on_ok();

private:
    QWidget* client_panel_;
    QWidget* bottom_panel_;
    QPushButton* cancel_button_;
    QPushButton* ok_button_;
    QLabel* prompt_label_;
    callback_fn callback_ = nullptr;
    void* user_value_ = nullptr;
    QString initial_text_;
    QString result_text_;
};

// A one-line edit.
class vx_edit_prompt : public vx_prompt_form {
    Q_OBJECT
public:
    explicit vx_edit_prompt(QWidget* parent = nullptr);
    QLineEdit* edit() const { return edit_; }

protected:
    void load_input(const QString& text) override;
    QString read_input() const override;
    QWidget* focus_control() const override;

private:
    QLineEdit* edit_;
};

// A multi-line memo: Enter makes a new line there; Ctrl+Enter confirms.
class vx_memo_prompt : public vx_prompt_form {
    Q_OBJECT
public:
    explicit vx_memo_prompt(QWidget* parent = nullptr);
    QPlainTextEdit* memo() const { return memo_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void load_input(const QString& text) override;
    QString read_input() const override;
    QWidget* focus_control() const override;

private:
    QPlainTextEdit* memo_;
};

// A drop-down list (no typing) above a one-line edit; the callback gets the chosen entry.
class vx_edit_dropdown_prompt : public vx_prompt_form {
    Q_OBJECT
public:
    explicit vx_edit_dropdown_prompt(QWidget* parent = nullptr);
    void set_choices(const QStringList& entries, int selected = 0);
    QComboBox* choices() const { return choices_; }
    QLineEdit* edit() const { return edit_; }

protected:
    void load_input(const QString& text) override;
    QString read_input() const override;
    QWidget* focus_control() const override;
    int choice() const override;

private:
    QComboBox* choices_;
    QLineEdit* edit_;
};
