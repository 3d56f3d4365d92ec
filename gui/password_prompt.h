// The one-field password prompt start-up uses to ask for the password that protects the
// stored site passwords.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class vxlang;

class vx_password_prompt : public QDialog {
    Q_OBJECT
public:
    using callback_fn = void (*)(const QString& password, void* user_value);

    explicit vx_password_prompt(bool modal = true, QWidget* parent = nullptr);

    // Caption and label phrase 238, button phrase 13.
    void take_captions(const vxlang* language);
    void set_callback(callback_fn callback, void* user_value);

    // Clears the edit and shows the prompt (modally when it was built modal). Modal: true when
    // the user pressed the button, false when the prompt was closed without an answer.
    bool show_prompt();
    bool is_shown() const { return shown_; }

    QLineEdit* edit() const { return edit_; }
    QPushButton* button() const { return button_; }

protected:
    void done(int result) override;

private:
    void confirm();

    QLabel* label_;
    QLineEdit* edit_;
    QPushButton* button_;
    bool shown_ = false;
    bool modal_;
    callback_fn callback_ = nullptr;
    void* user_value_ = nullptr;
};
