/*
 * Takes raw FTP command lines from a memo prompt, checks them on the calling thread and posts them
 * to the remote browser's worker. The connection is tested twice: before the prompt, so that
 * nobody types in vain, and again on submission, because it can drop while the prompt is open.
 */
#include "gui/user_commands.h"

#include <QDialog>
#include <QString>
#include <memory>
#include <string>

#include "browsers/remote_commands.h"
#include "browsers/remote_file_lister.h"
#include "gui/gui_support.h"
#include "gui/prompts.h"
#include "gui/ui_services.h"

vx_memo_prompt* make_user_command_prompt(QWidget* parent, const vxlang* language) {
    auto* prompt = new vx_memo_prompt(parent);
    prompt->setWindowTitle(phrase_or(language, 438, QStringLiteral("Execute FTP commands")));
    prompt->set_prompt_text(phrase_text(language, 437));
    prompt->take_captions(language);
    prompt->set_initial_text(QString());
    return prompt;
}

bool submit_user_commands(QWidget* parent, vx_ftp_file_lister& browser, ui_services& ui, const vxlang* language,
                          const QString& text) {
    // The posted job captures this copy by value, so it does not depend on text once this function
    // has returned.
    const std::string bytes = text.toStdString();
    std::string bad_line;
    // The whole text is checked before anything is posted, so one refused line also holds back the
    // good ones.
    if (refused_command_line(bytes, &bad_line) != std::string::npos) {
        show_error_box(ui, language, parent,
                       phrase_text(language, 630) + QString::fromStdString(vx_file_lister::display_name(bad_line)));
        return false;
    }
    // A text without any command ends here silently: no box is shown and nothing is posted.
    if (user_command_lines(bytes).empty()) return false;
    if (!browser.is_connected()) {
        show_warning_box(ui, language, parent, phrase_text(language, 196));
        return false;
    }
    // The worker reports a failure (a lost connection, a busy connection) through the browser.
    browser.post([&browser, bytes] { send_user_commands(browser, bytes); });
    return true;
}

void run_user_commands(QWidget* parent, vx_ftp_file_lister& browser, ui_services& ui, const vxlang* language) {
    if (!browser.is_connected()) {
        show_warning_box(ui, language, parent, phrase_text(language, 196));
        return;
    }
    // The prompt is deleted on every return from here, not kept until its parent goes.
    std::unique_ptr<vx_memo_prompt> prompt(make_user_command_prompt(parent, language));
    if (prompt->run() != QDialog::Accepted) return;
    submit_user_commands(parent, browser, ui, language, prompt->result_text());
}
