/*
 * Asks what to do about a transfer whose target exists and carries the answer back to the thread
 * that asked. ask_existing_target answers from the preset or a kept choice when it can; otherwise
 * it queues a request and waits. show_next opens a dialog for the front request on the UI thread,
 * and the dialog's finished signal leads to answered, which fills in the request, wakes the
 * waiters and schedules the next dialog. One mutex guards the queue, the kept choice and the
 * closed flag; it is released before dialogs are opened or events processed, as their handlers
 * take it again.
 */
#include "gui/existing_target_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "gui/gui_support.h"

namespace {

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// Removes the mnemonic mark for accessible names: "New na&me:" becomes "New name:".
QString without_ampersand(QString text) {
    text.remove(QLatin1Char('&'));
    return text;
}

// "1,234 bytes, 18/12/2026 09:30"; what is unknown is left out.
QString details(const vxlang* l, int64_t size, int64_t time) {
    QLocale locale;
    QStringList parts;
    // A negative size means unknown, while 0 is a real size and is shown; a time of 0 or less
    // means unknown.
    if (size >= 0)
        parts << locale.toString(static_cast<qlonglong>(size)) + QLatin1Char(' ') +
                     phrase_or(l, 961, QStringLiteral("bytes"));
    if (time > 0) parts << locale.toString(QDateTime::fromSecsSinceEpoch(time), QLocale::ShortFormat);
    if (parts.isEmpty()) return phrase_or(l, 981, QStringLiteral("size and time unknown"));
    return parts.join(QStringLiteral(", "));
}

QString file_name_of(const std::string& path) {
    const QString p = qs(path);
    const int slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? p : p.mid(slash + 1);
}

}  // namespace

existing_target_dialog::existing_target_dialog(const existing_target_question& question, const vxlang* l,
                                               QWidget* parent)
    : QDialog(parent), question_(question) {
    setObjectName(QStringLiteral("ExistingTargetDialog"));
    setWindowTitle(phrase_or(l, 950, QStringLiteral("Target Exists")));
    setAccessibleName(windowTitle());
    auto* layout = new QVBoxLayout(this);

    auto* message = new QLabel(
        phrase_or(l, 951, QStringLiteral("The target of this transfer already exists. What should be done?")), this);
    message->setObjectName(QStringLiteral("lExistingMessage"));
    message->setWordWrap(true);
    message->setTextFormat(Qt::PlainText);
    layout->addWidget(message);

    auto* grid = new QGridLayout;
    const struct {
        int phrase;
        const char* fallback;
        const char* name;
        const std::string& path;
        int64_t size, time;
    } sides[2] = {{952, "Source:", "lSource", question.source_path, question.source_size, question.source_time},
                  {960, "Target:", "lTarget", question.target_path, question.target_size, question.target_time}};
    int row = 0;
    for (const auto& side : sides) {
        auto* caption = new QLabel(phrase_or(l, side.phrase, QString::fromLatin1(side.fallback)), this);
        auto* path = new QLabel(qs(side.path), this);
        auto* about = new QLabel(details(l, side.size, side.time), this);
        path->setObjectName(QString::fromLatin1(side.name) + QStringLiteral("Path"));
        about->setObjectName(QString::fromLatin1(side.name) + QStringLiteral("Details"));
        for (QLabel* label : {caption, path, about}) {
            label->setTextFormat(Qt::PlainText);
            label->setAccessibleName(label->text());
        }
        // Read and copied by keyboard too.
        path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        path->setWordWrap(true);
        grid->addWidget(caption, row, 0, Qt::AlignTop);
        grid->addWidget(path, row, 1);
        grid->addWidget(about, row + 1, 1);
        row += 2;
    }
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    auto* name_row = new QHBoxLayout;
    auto* name_label = new QLabel(phrase_or(l, 959, QStringLiteral("New na&me:")), this);
    new_name_ = new QLineEdit(qs(question.free_name), this);
    new_name_->setObjectName(QStringLiteral("eNewName"));
    new_name_->setAccessibleName(without_ampersand(name_label->text()));
    name_label->setBuddy(new_name_);
    name_row->addWidget(name_label);
    name_row->addWidget(new_name_, 1);
    layout->addLayout(name_row);

    same_for_rest_ = new QCheckBox(phrase_or(l, 958, QStringLiteral("Do the same for the &rest of this queue")), this);
    same_for_rest_->setObjectName(QStringLiteral("cbSameForRest"));
    same_for_rest_->setAccessibleName(without_ampersand(same_for_rest_->text()));
    layout->addWidget(same_for_rest_);

    auto* buttons = new QHBoxLayout;
    const struct {
        // Address of the member that the loop below fills, so the buttons exist before skip_,
        // resume_ and rename_ are used further down.
        QPushButton** button;
        int phrase;
        const char* fallback;
        const char* name;
        existing_target_action action;
    } choices[5] = {
        {&overwrite_, 953, "&Overwrite", "bOverwrite", existing_target_action::overwrite},
        {&newer_, 954, "Overwrite if the source is ne&wer", "bOverwriteNewer", existing_target_action::overwrite_if_newer},
        {&resume_, 955, "R&esume", "bResume", existing_target_action::resume},
        {&rename_, 956, "Re&name", "bRename", existing_target_action::rename},
        {&skip_, 957, "&Skip", "bSkip", existing_target_action::skip},
    };
    buttons->addStretch(1);
    for (const auto& c : choices) {
        auto* b = new QPushButton(phrase_or(l, c.phrase, QString::fromLatin1(c.fallback)), this);
        b->setObjectName(QString::fromLatin1(c.name));
        b->setAccessibleName(without_ampersand(b->text()));
        // Push buttons in a dialog are auto-default unless told otherwise, and Enter would then
        // press the focused one instead of Skip.
        b->setAutoDefault(false);
        const existing_target_action action = c.action;
        connect(b, &QPushButton::clicked, this, [this, action] { choose(action); });
        buttons->addWidget(b);
        *c.button = b;
    }
    layout->addLayout(buttons);
    // Skip is the answer that changes nothing: Enter gives it, except in the name field.
    skip_->setDefault(true);
    resume_->setVisible(question.can_resume);
    resume_->setEnabled(question.can_resume);
    const QString target_name = file_name_of(question.target_path);
    // Runs on each edit and once by hand below, since the initial text was set before the signal
    // was connected. An empty free name thus starts with Rename disabled. The target name is
    // captured by value because the lambda outlives the constructor.
    auto name_changed = [this, target_name] { rename_->setEnabled(usable_new_name(new_name_->text(), target_name)); };
    connect(new_name_, &QLineEdit::textChanged, this, name_changed);
    connect(new_name_, &QLineEdit::returnPressed, this, [this] {
        if (rename_->isEnabled()) choose(existing_target_action::rename);
    });
    name_changed();
    skip_->setFocus();
}

// The name is a single path component: a slash would lead to another folder, and the target's own
// name would meet the same existing file again. The comparison is case-sensitive, so A.txt is
// accepted for a.txt.
bool existing_target_dialog::usable_new_name(const QString& name, const QString& target_name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) && name != target_name;
}

// The answer must be complete before done(), which emits finished; the asker reads answer() in
// that signal's handler.
void existing_target_dialog::choose(existing_target_action action) {
    answer_.action = action;
    answer_.same_for_rest = same_for_rest_->isChecked();
    answer_.new_name = action == existing_target_action::rename ? new_name_->text().toStdString() : std::string();
    done(QDialog::Accepted);
}

// Starts from a fresh answer, yet keeps the check box: Escape with the box ticked skips the rest
// of the queue too.
void existing_target_dialog::reject() {
    answer_ = existing_target_answer{};
    answer_.action = existing_target_action::skip;
    answer_.same_for_rest = same_for_rest_->isChecked();
    QDialog::reject();
}

// ---- the asker

existing_target_window_asker::existing_target_window_asker(const vxlang* language, QWidget* window)
    : language_(language), window_(window) {}

existing_target_window_asker::~existing_target_window_asker() { close(); }

existing_target_answer existing_target_window_asker::fitted(existing_target_answer kept,
                                                            const existing_target_question& question) {
    // A kept name belongs to the question it was typed for, so each later one uses its own free
    // name. With none to offer, the result is Skip.
    if (kept.action == existing_target_action::rename) {
        kept.new_name = question.free_name;
        if (kept.new_name.empty()) kept.action = existing_target_action::skip;
    }
    if (kept.action == existing_target_action::resume && !question.can_resume) kept.action = existing_target_action::skip;
    if (kept.action == existing_target_action::ask) kept.action = existing_target_action::skip;
    return kept;
}

existing_target_answer existing_target_window_asker::ask_existing_target(const existing_target_question& question) {
    const auto preset = static_cast<existing_target_action>(default_action_.load());
    if (preset != existing_target_action::ask) {
        existing_target_answer a;
        a.action = preset;
        return fitted(a, question);
    }
    // Shared between the waiting caller and the queue: answered() and close() drop the queue's
    // reference while the caller still has to read the result.
    auto r = std::make_shared<request>();
    r->question = question;
    {
        std::unique_lock<std::mutex> guard(lock_);
        if (closed_) return existing_target_answer{};
        if (kept_) return fitted(*kept_, question);
        pending_.push_back(r);
    }
    if (QThread::currentThread() == thread()) {
        // Asked on the UI thread itself: the dialog's own loop runs until it is answered.
        show_next();
        // Waiting on the condition variable here would block the very thread that has to run the
        // dialog. The lock is held for the test only, because processing events can run
        // answered(), which locks the same non-recursive mutex.
        while (true) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (r->done || closed_) break;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    } else {
        QMetaObject::invokeMethod(this, [this] { show_next(); }, Qt::QueuedConnection);
        std::unique_lock<std::mutex> guard(lock_);
        // The predicate covers spurious wake-ups and an answer that arrived before this wait
        // began.
        answered_.wait(guard, [&] { return r->done || closed_; });
    }
    std::lock_guard<std::mutex> guard(lock_);
    return r->done ? r->answer : existing_target_answer{};
}

void existing_target_window_asker::show_next() {
    // One dialog at a time: a request that arrives meanwhile stays queued until answered()
    // schedules this method again.
    if (dialog_) return;
    existing_target_question question;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (closed_ || pending_.empty()) return;
        question = pending_.front()->question;
    }
    auto* dialog = new existing_target_dialog(question, language_, window_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog_ = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        // Cleared first, or the show_next that answered() schedules would see a dialog still open
        // and return.
        if (dialog_ == dialog) dialog_ = nullptr;
        answered(dialog->answer());
    });
    dialog->open();
}

void existing_target_window_asker::answered(const existing_target_answer& answer) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (closed_ || pending_.empty()) return;
        // The front request is the one on screen, since new ones are added at the back and removal
        // happens here or in close().
        pending_.front()->answer = answer;
        pending_.front()->done = true;
        pending_.pop_front();
        if (answer.same_for_rest) {
            // Kept as given and fitted to each question when used. After Rename to x, a waiting
            // question with free name y gets Rename to y, and one without a free name gets Skip.
            kept_ = answer;
            // The questions already waiting are part of the rest.
            for (auto& r : pending_) {
                r->answer = fitted(answer, r->question);
                r->done = true;
            }
            pending_.clear();
        }
    }
    answered_.notify_all();
    // Queued, so the finished handler of the old dialog returns before the next one opens.
    QMetaObject::invokeMethod(this, [this] { show_next(); }, Qt::QueuedConnection);
}

void existing_target_window_asker::forget_rest() {
    std::lock_guard<std::mutex> guard(lock_);
    kept_.reset();
}

void existing_target_window_asker::close() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        closed_ = true;
        // Every waiting question gets the default answer: Skip.
        pending_.clear();
    }
    answered_.notify_all();
    if (dialog_) {
        existing_target_dialog* d = dialog_;
        // Cleared and disconnected before hiding, so nothing from this dialog reaches answered()
        // any more.
        dialog_ = nullptr;
        d->disconnect(this);
        d->hide();
        d->deleteLater();
    }
}
