// What the windows ask of the desktop: message boxes, file and folder dialogs, sounds and
// "open with the desktop". Behind an interface so that tests answer from a script.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>

class QMessageBox;
class QWidget;
class vxlang;

// Makes a message box at least as wide as its caption needs (set the caption first).
void widen_for_caption(QMessageBox& box);

enum class ui_answer { ok, yes, no, cancel };

// Which buttons a question offers; Escape answers no (yes_no) or cancel (yes_no_cancel).
// yes_no_default_no: for questions that delete or end something, Enter answers No.
enum class ui_question_buttons { yes_no, yes_no_cancel, ok_cancel, yes_no_default_no };

// One request for the open or save dialog, in "/" paths. filters are Qt filter strings
// ("Text files (*.txt)"); the first one is preselected.
struct file_dialog_request {
    bool save = false;
    bool multiple = false;          // open only: several files may be chosen
    QString title;
    QStringList filters;
    QString default_suffix;         // without the dot
    QString initial_folder;
    QString initial_name;
};

class ui_services {
public:
    virtual ~ui_services() = default;

    virtual void show_error(QWidget* parent, const QString& caption, const QString& text) = 0;
    virtual void show_warning(QWidget* parent, const QString& caption, const QString& text) = 0;
    virtual void show_information(QWidget* parent, const QString& caption, const QString& text) = 0;
    // A pop-up that does not wait for an answer (a transfer that failed while the user works
    // on); several in a row gather in one window instead of piling up.
    virtual void show_notification(QWidget* parent, const QString& caption, const QString& text) = 0;
    virtual ui_answer ask(QWidget* parent, const QString& caption, const QString& text,
                          ui_question_buttons buttons) = 0;

    // The chosen files (absolute paths), empty when the user cancelled.
    virtual QStringList choose_files(QWidget* parent, const file_dialog_request& request) = 0;
    // The chosen folder, empty when the user cancelled.
    virtual QString choose_folder(QWidget* parent, const QString& title, const QString& initial_folder) = 0;

    // Plays a wave file; false when it cannot be played (missing or unreadable file).
    virtual bool play_sound(const QString& wave_path) = 0;
    virtual void beep() = 0;
    // Opens a file or folder with the desktop's default application; false on failure.
    virtual bool open_with_desktop(const QString& path) = 0;
};

// The message boxes with the captions of the phrase table: errors phrase 12, warnings
// phrase 196; questions take their caption from the caller.
void show_error_box(ui_services& ui, const vxlang* language, QWidget* parent, const QString& text);
void show_warning_box(ui_services& ui, const vxlang* language, QWidget* parent, const QString& text);
ui_answer ask_question(ui_services& ui, QWidget* parent, const QString& caption, const QString& text,
                       ui_question_buttons buttons = ui_question_buttons::yes_no);

// The real desktop: QMessageBox, QFileDialog, QSoundEffect, QDesktopServices.
class qt_ui_services : public ui_services {
public:
    qt_ui_services();
    ~qt_ui_services() override;

    void show_error(QWidget* parent, const QString& caption, const QString& text) override;
    void show_warning(QWidget* parent, const QString& caption, const QString& text) override;
    void show_information(QWidget* parent, const QString& caption, const QString& text) override;
    void show_notification(QWidget* parent, const QString& caption, const QString& text) override;
    ui_answer ask(QWidget* parent, const QString& caption, const QString& text,
                  ui_question_buttons buttons) override;
    QStringList choose_files(QWidget* parent, const file_dialog_request& request) override;
    QString choose_folder(QWidget* parent, const QString& title, const QString& initial_folder) override;
    bool play_sound(const QString& wave_path) override;
    void beep() override;
    bool open_with_desktop(const QString& path) override;

private:
    class sound_player;
    sound_player* sounds_;
    QPointer<QMessageBox> notification_;  // the pop-up shown now, if any
};
