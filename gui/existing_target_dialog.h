// The question a transfer asks when its target exists: the source and the target with their
// sizes and times, and the answers Overwrite, Overwrite if the source is newer, Resume (only
// when the target can be continued), Rename (to an editable free name) and Skip, with "do the
// same for the rest of this queue". Escape skips.
//
// existing_target_window_asker puts the question to the user for the queue engine: the engine
// asks on one of its threads and waits; the dialog shows on the UI thread, one question at a
// time. Once close() ran (the program is closing) every question, waiting or new, is answered
// Skip at once, so shut-down never waits for a dialog.
#pragma once

#include <QDialog>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "queue/existing_target.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class vxlang;

class existing_target_dialog : public QDialog {
    Q_OBJECT
public:
    existing_target_dialog(const existing_target_question& question, const vxlang* language, QWidget* parent = nullptr);

    // What the user chose; Skip until a button was pressed.
    const existing_target_answer& answer() const { return answer_; }
    // A name Rename may use: not empty, no "/", not "." or "..", not the target's own name.
    static bool usable_new_name(const QString& name, const QString& target_name);

    QPushButton* overwrite_button() const { return overwrite_; }
    QPushButton* newer_button() const { return newer_; }
    QPushButton* resume_button() const { return resume_; }
    QPushButton* rename_button() const { return rename_; }
    QPushButton* skip_button() const { return skip_; }
    QLineEdit* new_name_edit() const { return new_name_; }
    QCheckBox* same_for_rest_box() const { return same_for_rest_; }

public slots:
    void reject() override;  // Escape, the close button: Skip

private:
    void choose(existing_target_action action);

    existing_target_question question_;
    existing_target_answer answer_;
    QPushButton* overwrite_;
    QPushButton* newer_;
    QPushButton* resume_;
    QPushButton* rename_;
    QPushButton* skip_;
    QLineEdit* new_name_;
    QCheckBox* same_for_rest_;
};

class existing_target_window_asker : public QObject, public existing_target_asker {
    Q_OBJECT
public:
    // window parents the dialogs; this object lives on the UI thread.
    existing_target_window_asker(const vxlang* language, QWidget* window);
    ~existing_target_window_asker() override;

    // Any thread; on the UI thread itself the dialog runs at once.
    existing_target_answer ask_existing_target(const existing_target_question& question) override;

    // The settings' default: ask (0) shows the dialog, any other action answers at once.
    void set_default_action(existing_target_action action) { default_action_ = static_cast<int>(action); }
    // A new queue run: "the same for the rest" no longer holds (the queue ran empty).
    void forget_rest();
    // The program is closing: every question is answered Skip from now on (UI thread).
    void close();

    // The dialog shown now (tests), or null.
    existing_target_dialog* current_dialog() const { return dialog_; }

    // The answer a kept choice gives to a question: Rename takes the question's free name;
    // Resume where the target cannot be continued skips, which never touches the target.
    static existing_target_answer fitted(existing_target_answer kept, const existing_target_question& question);

private:
    struct request {
        existing_target_question question;
        existing_target_answer answer;
        bool done = false;
    };
    void show_next();  // UI thread
    void answered(const existing_target_answer& answer);  // UI thread

    const vxlang* language_;
    QPointer<QWidget> window_;
    std::atomic<int> default_action_{0};
    QPointer<existing_target_dialog> dialog_;  // UI thread only

    // Guards what follows; taken alone (no engine or view lock is held by any caller).
    std::mutex lock_;
    std::condition_variable answered_;
    std::deque<std::shared_ptr<request>> pending_;  // the front one is on screen
    std::optional<existing_target_answer> kept_;    // "the same for the rest"
    bool closed_ = false;
};
