/*
 * Stands in for the user interface by writing each call to one list and answering from queues the
 * test fills beforehand. Questions, file choices and folder choices each take from the front of
 * their own queue, while sounds and openings return a fixed flag. The call is recorded before the
 * queue is consulted, so an unscripted call still shows up in requests. The parent widget is
 * ignored.
 */
#include "gui/fake_ui_services.h"

int fake_ui_services::count(kind what) const {
    int n = 0;
    for (const request& r : requests) n += r.what == what;
    return n;
}

// Searches from the newest back; a miss returns a request with the asked kind and empty texts, so
// count() is what tells the two cases apart.
fake_ui_services::request fake_ui_services::last(kind what) const {
    for (auto it = requests.crbegin(); it != requests.crend(); ++it)
        if (it->what == what) return *it;
    return request{what, {}, {}, {}};
}

void fake_ui_services::show_error(QWidget*, const QString& caption, const QString& text) {
    requests.append({kind::error, caption, text, {}});
}

void fake_ui_services::show_notification(QWidget*, const QString& caption, const QString& text) {
    requests.append({kind::notification, caption, text, {}});
}

void fake_ui_services::show_warning(QWidget*, const QString& caption, const QString& text) {
    requests.append({kind::warning, caption, text, {}});
}

void fake_ui_services::show_information(QWidget*, const QString& caption, const QString& text) {
    requests.append({kind::information, caption, text, {}});
}

ui_answer fake_ui_services::ask(QWidget*, const QString& caption, const QString& text,
                                ui_question_buttons buttons) {
    requests.append({kind::question, caption, text, {}, buttons});
    // With no script left, the answer is No where the buttons are one of the two yes/no sets,
    // otherwise Cancel.
    if (answers.empty())
        return buttons == ui_question_buttons::yes_no || buttons == ui_question_buttons::yes_no_default_no
                   ? ui_answer::no
                   : ui_answer::cancel;
    const ui_answer answer = answers.front();
    answers.pop_front();
    return answer;
}

QStringList fake_ui_services::choose_files(QWidget*, const file_dialog_request& dialog) {
    requests.append({kind::files, dialog.title, dialog.initial_folder, dialog});
    if (chosen_files.empty()) return {};
    QStringList chosen = chosen_files.front();
    chosen_files.pop_front();
    return chosen;
}

QString fake_ui_services::choose_folder(QWidget*, const QString& title, const QString& initial_folder) {
    requests.append({kind::folder, title, initial_folder, {}});
    if (chosen_folders.empty()) return {};
    QString chosen = chosen_folders.front();
    chosen_folders.pop_front();
    return chosen;
}

bool fake_ui_services::play_sound(const QString& wave_path) {
    // The path goes into text; the caption stays empty.
    requests.append({kind::sound, {}, wave_path, {}});
    return sounds_play;
}

void fake_ui_services::beep() { requests.append({kind::beep, {}, {}, {}}); }

bool fake_ui_services::open_with_desktop(const QString& path) {
    requests.append({kind::open, {}, path, {}});
    return opens_succeed;
}
