// ui_services for tests: records every request and answers from a script. An empty script
// answers as a user who cancels (no, cancel, nothing chosen).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <deque>

#include "gui/ui_services.h"

class fake_ui_services : public ui_services {
public:
    enum class kind { error, warning, information, question, files, folder, sound, beep, open, notification };

    struct request {
        kind what;
        QString caption;              // message caption, dialog title
        QString text;                 // message text, initial folder, sound or opened path
        file_dialog_request files;    // for kind::files
        ui_question_buttons buttons = ui_question_buttons::yes_no;  // for kind::question
    };

    // Scripted answers, taken in order by the matching calls.
    std::deque<ui_answer> answers;
    std::deque<QStringList> chosen_files;
    std::deque<QString> chosen_folders;
    bool sounds_play = true;
    bool opens_succeed = true;

    QList<request> requests;

    int count(kind what) const;
    // The last request of a kind; a default request when there is none.
    request last(kind what) const;

    void show_error(QWidget* parent, const QString& caption, const QString& text) override;
    void show_warning(QWidget* parent, const QString& caption, const QString& text) override;
    void show_notification(QWidget* parent, const QString& caption, const QString& text) override;
    void show_information(QWidget* parent, const QString& caption, const QString& text) override;
    ui_answer ask(QWidget* parent, const QString& caption, const QString& text,
                  ui_question_buttons buttons) override;
    QStringList choose_files(QWidget* parent, const file_dialog_request& request) override;
    QString choose_folder(QWidget* parent, const QString& title, const QString& initial_folder) override;
    bool play_sound(const QString& wave_path) override;
    void beep() override;
    bool open_with_desktop(const QString& path) override;
};
