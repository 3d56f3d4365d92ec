/*
 * Checks when the modal prompts hand a text to their callback and what they keep afterwards. A run
 * goes through run_modal: one lambda opens the prompt and blocks, the other types or clicks while
 * it is open. The callback copies what it gets into a record, which the test compares once the
 * prompt has closed. Several tests run the same prompt twice to see what survives a cancel or a
 * confirmation, so the record is either reset in between or deliberately left alone. The last test
 * shows a prompt without blocking and measures its layout at two font sizes.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "gui/gui_support.h"
#include "gui/password_prompt.h"
#include "gui/prompts.h"
#include "tests/gui/gui_test_support.h"

namespace {

struct callback_record {
    int calls = 0;
    // The edit prompt reports -1 and the dropdown an index from 0, so -2 can only mean that no
    // callback came.
    int choice = -2;
    QString text;
    void* user = nullptr;
};

// Reads the text from the prompt during the call, so the prompt must have stored its new result
// before it calls back. The user pointer is kept as well, to prove that it came through unchanged.
void record(vx_prompt_form& prompt, void* user, int choice) {
    auto* r = static_cast<callback_record*>(user);
    ++r->calls;
    r->choice = choice;
    r->text = prompt.result_text();
    r->user = user;
}

enum class action { type_enter, type_escape, click_ok, click_cancel };

struct edit_case {
    // Becomes part of the GoogleTest name through the generator below, so it must be unique and
    // made of letters and digits.
    const char* name;
    const char* initial;
    const char* typed;       // replaces the selected initial text
    action act;
    int calls;
    const char* result;      // the result text afterwards (it starts as "before")
    int dialog_result;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const edit_case& c, std::ostream* os) { *os << c.name; }

class EditPromptCases : public testing::TestWithParam<edit_case> {};

// Runs the prompt twice. The first run confirms "before", so that the second can tell a result
// that was kept from one that was replaced.
TEST_P(EditPromptCases, ConfirmsOnlyANonEmptyTextTheUserAccepted) {
    const edit_case& c = GetParam();
    vx_edit_prompt prompt;
    prompt.take_captions(english());
    callback_record rec;
    prompt.set_callback(record, &rec);
    // An earlier confirmation left "before" as the result.
    prompt.set_initial_text(QStringLiteral("before"));
    run_modal(prompt, [&] { return prompt.run(); }, [&] { QTest::keyClick(prompt.edit(), Qt::Key_Return); });
    // An assertion that ends the test, since the expected "before" means nothing if this
    // confirmation failed.
    ASSERT_EQ(rec.calls, 1);

    // Forgets the first confirmation, so that calls counts the second run alone.
    rec = {};
    // Must not touch the stored result: the cancelled cases start from "x" and still expect
    // "before".
    prompt.set_initial_text(QString::fromUtf8(c.initial));
    bool left_open = false;
    const int result = run_modal(
        prompt, [&] { return prompt.run(); },
        [&] {
            // The initial text is in the edit, selected, and the edit has the focus.
            EXPECT_EQ(prompt.edit()->text(), QString::fromUtf8(c.initial));
            EXPECT_EQ(QApplication::focusWidget(), prompt.edit());
            // Key clicks carry ASCII only; other text arrives as the input method would put it.
            const QString typed = QString::fromUtf8(c.typed);
            // The two encodings agree only for pure ASCII: é is one byte in Latin-1 but two in
            // UTF-8. Such text is inserted instead, which also replaces the selection. For an
            // empty typed text the selected initial text is deleted, which leaves the edit empty.
            if (!typed.isEmpty() && typed.toLatin1() == typed.toUtf8()) QTest::keyClicks(prompt.edit(), typed);
            else if (!typed.isEmpty()) prompt.edit()->insert(typed);
            else if (prompt.edit()->hasSelectedText()) QTest::keyClick(prompt.edit(), Qt::Key_Delete);
            switch (c.act) {
            case action::type_enter: QTest::keyClick(prompt.edit(), Qt::Key_Return); break;
            case action::type_escape: QTest::keyClick(prompt.edit(), Qt::Key_Escape); break;
            case action::click_ok: QTest::mouseClick(prompt.ok_button(), Qt::LeftButton); break;
            case action::click_cancel: QTest::mouseClick(prompt.cancel_button(), Qt::LeftButton); break;
            }
        },
        &left_open);
    EXPECT_FALSE(left_open);
    EXPECT_EQ(result, c.dialog_result);
    EXPECT_EQ(rec.calls, c.calls);
    // Without a call the record still holds its defaults, so its fields are compared only when one
    // was expected. The prompt's own result is checked in both cases.
    if (c.calls) {
        EXPECT_EQ(rec.choice, -1);
        EXPECT_EQ(rec.user, &rec);
        EXPECT_EQ(rec.text, QString::fromUtf8(c.result));
    }
    EXPECT_EQ(prompt.result_text(), QString::fromUtf8(c.result));
}

// Confirming an empty text differs from cancelling, though neither calls back: it ends as Accepted
// and replaces "before" with an empty result, while Escape and Cancel end as Rejected and leave
// "before" in place.
INSTANTIATE_TEST_SUITE_P(
    Keys, EditPromptCases,
    testing::Values(edit_case{"EnterConfirms", "x", "new name.txt", action::type_enter, 1, "new name.txt", QDialog::Accepted},
                    edit_case{"OkConfirms", "x", "a", action::click_ok, 1, "a", QDialog::Accepted},
                    edit_case{"EmptyConfirmDoesNotCallBack", "x", "", action::type_enter, 0, "", QDialog::Accepted},
                    edit_case{"EscapeDoesNotCallBack", "x", "typed", action::type_escape, 0, "before", QDialog::Rejected},
                    edit_case{"CancelDoesNotCallBack", "x", "typed", action::click_cancel, 0, "before", QDialog::Rejected},
                    edit_case{"Utf8Text", "x", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac", action::type_enter, 1,
                              "\xc3\xa9t\xc3\xa9 \xe2\x82\xac", QDialog::Accepted}),
    [](const testing::TestParamInfo<edit_case>& info) { return std::string(info.param.name); });

// Uses Key_Enter, the keypad key, where the other tests send Key_Return; both have to confirm. No
// typing is needed, as the initial text counts as the user's answer.
TEST(EditPrompt, EnterWithTheInitialTextUntouchedConfirmsIt) {
    vx_edit_prompt prompt;
    callback_record rec;
    prompt.set_callback(record, &rec);
    prompt.set_initial_text(QStringLiteral("*.txt"));
    run_modal(prompt, [&] { return prompt.run(); }, [&] { QTest::keyClick(prompt.edit(), Qt::Key_Enter); });
    EXPECT_EQ(rec.calls, 1);
    EXPECT_EQ(rec.text, QStringLiteral("*.txt"));
}

TEST(EditPrompt, ControlsNamedCaptionedAndInTabOrder) {
    vx_edit_prompt prompt;
    prompt.take_captions(english());
    prompt.set_prompt_text(QStringLiteral("New name:"));
    EXPECT_EQ(prompt.ok_button()->text(), QStringLiteral("OK"));
    EXPECT_EQ(prompt.cancel_button()->text(), QStringLiteral("Cancel"));
    // The object names are checked against the accessors, because code that looks a control up
    // with findChild depends on them.
    EXPECT_EQ(prompt.findChild<QPushButton*>(QStringLiteral("bOK")), prompt.ok_button());
    EXPECT_EQ(prompt.findChild<QLineEdit*>(QStringLiteral("eText")), prompt.edit());
    // A line edit has no caption of its own, so a screen reader gets the prompt text as its name.
    EXPECT_EQ(prompt.edit()->accessibleName(), QStringLiteral("New name:"));
    EXPECT_EQ(prompt.ok_button()->accessibleName(), QStringLiteral("OK"));
    // The tab order is a closed ring: edit, OK, Cancel and back to the edit.
    EXPECT_EQ(next_tab_stop(prompt.edit()), prompt.ok_button());
    EXPECT_EQ(next_tab_stop(prompt.ok_button()), prompt.cancel_button());
    EXPECT_EQ(next_tab_stop(prompt.cancel_button()), prompt.edit());

    // Without a phrase table the buttons keep a caption.
    vx_edit_prompt bare;
    bare.take_captions(nullptr);
    EXPECT_FALSE(bare.ok_button()->text().isEmpty());
    EXPECT_FALSE(bare.cancel_button()->text().isEmpty());
    vx_password_prompt bare_password;
    bare_password.take_captions(nullptr);
    EXPECT_FALSE(bare_password.button()->text().isEmpty());
    EXPECT_FALSE(bare_password.windowTitle().isEmpty());

    // Here the list comes before the edit in the ring, although the edit has the focus when the
    // prompt opens.
    vx_edit_dropdown_prompt dropdown;
    EXPECT_EQ(next_tab_stop(dropdown.choices()), dropdown.edit());
    EXPECT_EQ(next_tab_stop(dropdown.edit()), dropdown.ok_button());
    EXPECT_EQ(next_tab_stop(dropdown.ok_button()), dropdown.cancel_button());
}

// In a memo plain Enter belongs to the text, so confirming takes Ctrl+Enter or the OK button.
TEST(MemoPrompt, EnterAddsALineEscapeCancelsCtrlEnterConfirms) {
    vx_memo_prompt prompt;
    callback_record rec;
    prompt.set_callback(record, &rec);
    prompt.set_initial_text(QString());

    bool left_open = false;
    run_modal(
        prompt, [&] { return prompt.run(); },
        [&] {
            QTest::keyClicks(prompt.memo(), QStringLiteral("SITE CHMOD 644 a"));
            QTest::keyClick(prompt.memo(), Qt::Key_Return);
            QTest::keyClicks(prompt.memo(), QStringLiteral("NOOP"));
            // Still open after Enter, nothing called back.
            EXPECT_TRUE(prompt.isVisible());
            EXPECT_EQ(rec.calls, 0);
            QTest::keyClick(prompt.memo(), Qt::Key_Return, Qt::ControlModifier);
        },
        &left_open);
    EXPECT_FALSE(left_open);
    EXPECT_EQ(rec.calls, 1);
    // The lines arrive joined by a single "\n", and the confirming Ctrl+Enter adds no line of its
    // own.
    EXPECT_EQ(rec.text, QStringLiteral("SITE CHMOD 644 a\nNOOP"));

    // In the second run "more" is typed and then dropped by Escape: no callback comes, and the
    // result stays the one confirmed before.
    rec = {};
    const int result = run_modal(
        prompt, [&] { return prompt.run(); },
        [&] {
            QTest::keyClicks(prompt.memo(), QStringLiteral("more"));
            QTest::keyClick(prompt.memo(), Qt::Key_Escape);
        },
        &left_open);
    EXPECT_FALSE(left_open);
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(rec.calls, 0);
    EXPECT_EQ(prompt.result_text(), QStringLiteral("SITE CHMOD 644 a\nNOOP"));
}

TEST(MemoPrompt, OkButtonConfirmsTheMemo) {
    vx_memo_prompt prompt;
    callback_record rec;
    prompt.set_callback(record, &rec);
    prompt.set_initial_text(QStringLiteral("one\ntwo"));
    run_modal(prompt, [&] { return prompt.run(); }, [&] { QTest::mouseClick(prompt.ok_button(), Qt::LeftButton); });
    EXPECT_EQ(rec.calls, 1);
    EXPECT_EQ(rec.text, QStringLiteral("one\ntwo"));

    // From the keyboard: Tab leaves the memo for OK, where Enter confirms.
    rec = {};
    run_modal(prompt, [&] { return prompt.run(); },
              [&] {
                  // A QPlainTextEdit takes Tab as text by default, so the focus moves only if the
                  // prompt has switched that off. Otherwise keyboard users could not reach OK.
                  QTest::keyClick(prompt.memo(), Qt::Key_Tab);
                  EXPECT_EQ(QApplication::focusWidget(), prompt.ok_button());
                  QTest::keyClick(prompt.ok_button(), Qt::Key_Return);
              });
    EXPECT_EQ(rec.calls, 1);
    EXPECT_EQ(rec.text, QStringLiteral("one\ntwo"));
    EXPECT_EQ(prompt.memo()->lineWrapMode(), QPlainTextEdit::NoWrap);
}

TEST(DropdownPrompt, CallsBackWithTheChosenEntry) {
    vx_edit_dropdown_prompt prompt;
    callback_record rec;
    prompt.set_callback(record, &rec);
    prompt.set_choices({QStringLiteral("Files"), QStringLiteral("Folders"), QStringLiteral("Both")});
    prompt.set_initial_text(QStringLiteral("*"));
    // With a fixed list the index alone identifies the entry, so the callback needs to pass no
    // more than that.
    EXPECT_FALSE(prompt.choices()->isEditable());
    run_modal(
        prompt, [&] { return prompt.run(); },
        [&] {
            EXPECT_EQ(QApplication::focusWidget(), prompt.edit());
            // Indexes count from 0, so 2 is "Both". The typed text then replaces the selected "*"
            // and gives "*.log", not "**.log".
            prompt.choices()->setCurrentIndex(2);
            QTest::keyClicks(prompt.edit(), QStringLiteral("*.log"));
            QTest::keyClick(prompt.edit(), Qt::Key_Return);
        });
    EXPECT_EQ(rec.calls, 1);
    EXPECT_EQ(rec.choice, 2);
    EXPECT_EQ(rec.text, QStringLiteral("*.log"));

    // Enter on the list itself confirms too.
    rec = {};
    // Nothing is set again before this run. The edit goes back to the initial "*" instead of the
    // confirmed "*.log", while the list keeps entry 2.
    run_modal(prompt, [&] { return prompt.run(); },
              [&] {
                  prompt.choices()->setFocus();
                  QTest::keyClick(prompt.choices(), Qt::Key_Return);
              });
    EXPECT_EQ(rec.calls, 1);
    EXPECT_EQ(rec.choice, 2);
    EXPECT_EQ(rec.text, QStringLiteral("*"));
}

struct password_record {
    int calls = 0;
    QString password;
};

// Keeps its own QString, because the reference is only good for the length of the call. The test
// can then compare it after the prompt's edit has been emptied.
void take_password(const QString& password, void* user) {
    auto* r = static_cast<password_record*>(user);
    ++r->calls;
    r->password = password;
}

// The password may stay in the edit only while the prompt is open: it must be empty on opening,
// after a confirmation and after a cancel.
TEST(PasswordPrompt, ButtonHandsOverTheTextAndTheEditForgetsIt) {
    vx_password_prompt prompt(true);
    prompt.take_captions(english());
    EXPECT_EQ(prompt.windowTitle(), QStringLiteral("Enter master password"));
    EXPECT_EQ(prompt.edit()->echoMode(), QLineEdit::Password);
    password_record rec;
    prompt.set_callback(take_password, &rec);
    // Text put in before the prompt opens has to be gone once it is shown, which the lambda checks
    // before typing.
    prompt.edit()->setText(QStringLiteral("left over"));

    // show_prompt returns a bool, which is carried out through this variable; the 0 returned to
    // run_modal has no meaning.
    bool confirmed = false;
    run_modal(prompt,
              [&] {
                  confirmed = prompt.show_prompt();
                  return 0;
              },
              [&] {
                  EXPECT_TRUE(prompt.is_shown());
                  EXPECT_TRUE(prompt.edit()->text().isEmpty());
                  QTest::keyClicks(prompt.edit(), QStringLiteral("s3cr"));
                  // Key clicks carry ASCII only, so the accented letter is inserted at the cursor
                  // behind "s3cr".
                  prompt.edit()->insert(QString::fromUtf8("\xc3\xa9t"));
                  QTest::keyClick(prompt.edit(), Qt::Key_Return);
              });
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(rec.calls, 1);
    // The full text arrives although the edit is empty afterwards, so the prompt has to take it
    // before clearing.
    EXPECT_EQ(rec.password, QString::fromUtf8("s3cr\xc3\xa9t"));
    EXPECT_FALSE(prompt.is_shown());
    EXPECT_TRUE(prompt.edit()->text().isEmpty());

    // The record is not reset here: calls staying at 1 shows that Escape hands over nothing.
    // confirmed still holds true from the first run and has to turn false.
    run_modal(prompt,
              [&] {
                  confirmed = prompt.show_prompt();
                  return 0;
              },
              [&] {
                  QTest::keyClicks(prompt.edit(), QStringLiteral("typed"));
                  QTest::keyClick(prompt.edit(), Qt::Key_Escape);
              });
    EXPECT_FALSE(confirmed);
    EXPECT_EQ(rec.calls, 1);
    EXPECT_FALSE(prompt.is_shown());
    EXPECT_TRUE(prompt.edit()->text().isEmpty());
}

}  // namespace

namespace {

// With a large desktop font every prompt grows: no caption or text is cut off and the design
// proportions stay.
TEST(PromptLayout, FollowsTheFont) {
    // The application font is shared by everything in this process, so it is put back at the end;
    // otherwise later tests would be measured with 24 pixel text.
    const QFont original = QApplication::font();
    for (int pixels : {12, 24}) {
        SCOPED_TRACE(pixels);
        QFont font = QApplication::font();
        font.setPixelSize(pixels);
        // Set before the prompt is built, so the prompt has the new font from the start.
        QApplication::setFont(font);
        vx_edit_dropdown_prompt prompt;
        prompt.take_captions(english());
        prompt.set_prompt_text(phrase_text(english(), 497));
        prompt.set_choices({phrase_text(english(), 435), phrase_text(english(), 434)});
        // Sizes are reliable only after the prompt is shown, fitted to its contents and the
        // pending layout events are handled, so measuring waits for all three.
        prompt.show();
        prompt.adjustSize();
        QCoreApplication::processEvents();
        // The casts give the braced list one element type, which the loop needs to deduce it.
        for (QWidget* w : {static_cast<QWidget*>(prompt.ok_button()), static_cast<QWidget*>(prompt.cancel_button()),
                           static_cast<QWidget*>(prompt.choices())}) {
            // sizeHint is the room a control asks for in the current font; anything smaller could
            // cut off its caption.
            EXPECT_GE(w->width(), w->sizeHint().width()) << w->objectName().toStdString();
            EXPECT_GE(w->height(), w->sizeHint().height()) << w->objectName().toStdString();
        }
        QLabel* label = prompt.prompt_label();
        // The height the text needs at the label's present width, so a wrapped prompt text must
        // not lose its last line.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        // The design's width at least, scaled with the font.
        EXPECT_GE(prompt.width(), design_px(&prompt, 385) - 1);
        // The one pixel of slack absorbs rounding when the design size is scaled.
        EXPECT_GE(prompt.ok_button()->width(), design_px(&prompt, 107) - 1);
        prompt.hide();
    }
    QApplication::setFont(original);
}

}  // namespace
