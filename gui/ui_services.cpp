/*
 * Carries out the windows' requests with Qt's own message boxes, dialogs, sound effects and
 * desktop services. The free functions at the top work with whichever ui_services they are given,
 * adding a caption from the phrase table where the caller supplies none. Errors, warnings,
 * information, questions and the choosers hold the caller until the user answers. Notifications
 * and sounds return at once, so their objects outlive the call: the notification box frees itself
 * on closing, and the effects belong to the sound player.
 */
#include "gui/ui_services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <QMessageBox>
#include <QObject>
#include <QSoundEffect>
#include <QUrl>

#include "gui/gui_support.h"

void show_error_box(ui_services& ui, const vxlang* language, QWidget* parent, const QString& text) {
    ui.show_error(parent, phrase_text(language, 12), text);
}

void show_warning_box(ui_services& ui, const vxlang* language, QWidget* parent, const QString& text) {
    ui.show_warning(parent, phrase_text(language, 196), text);
}

ui_answer ask_question(ui_services& ui, QWidget* parent, const QString& caption, const QString& text,
                       ui_question_buttons buttons) {
    return ui.ask(parent, caption, text, buttons);
}

// Keeps each playing effect alive until it ends; effects are owned by this object, so the
// ones still playing go with the services.
class qt_ui_services::sound_player : public QObject {
public:
    // True means that the file is readable and playback was requested. Loading goes on after the
    // return, so a file that cannot be decoded shows up later through statusChanged.
    bool play(const QString& path) {
        const QFileInfo info(path);
        if (!info.isFile() || !info.isReadable()) return false;
        auto* effect = new QSoundEffect(this);
        effect->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
        // While the source is still loading, not playing does not mean finished, so the effect is
        // kept. deleteLater is needed because the effect is still emitting its own signal here.
        QObject::connect(effect, &QSoundEffect::playingChanged, effect, [effect] {
            if (!effect->isPlaying() && effect->status() != QSoundEffect::Loading) effect->deleteLater();
        });
        // An effect that fails to load may never start, and then playingChanged would not come to
        // remove it.
        QObject::connect(effect, &QSoundEffect::statusChanged, effect, [effect] {
            if (effect->status() == QSoundEffect::Error) effect->deleteLater();
        });
        effect->play();
        return true;
    }
};

qt_ui_services::qt_ui_services() : sounds_(new sound_player) {}

// Defined here because sound_player is complete only in this file; the header just declares it,
// and the delete must run its destructor.
qt_ui_services::~qt_ui_services() { delete sounds_; }

void widen_for_caption(QMessageBox& box) {
    // A box narrower than its caption has the caption cut by the window manager
    // ("Synch… ished"): the box is made as wide as the caption and the title bar's buttons.
    QFont title_font = box.font();
    title_font.setBold(true);
    const int wanted = QFontMetrics(title_font).horizontalAdvance(box.windowTitle()) + design_px(&box, 150);
    // QMessageBox fixes its own size from its layout, so a plain resize would not last. A spacer
    // of no height in a new last row, across all columns, forces the width from inside. With
    // another kind of layout the box stays as it is.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

namespace {

void show_box(QMessageBox::Icon icon, QWidget* parent, const QString& caption, const QString& text) {
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    widen_for_caption(box);
    box.exec();
}

}  // namespace

void qt_ui_services::show_error(QWidget* parent, const QString& caption, const QString& text) {
    show_box(QMessageBox::Critical, parent, caption, text);
}

void qt_ui_services::show_warning(QWidget* parent, const QString& caption, const QString& text) {
    show_box(QMessageBox::Warning, parent, caption, text);
}

void qt_ui_services::show_information(QWidget* parent, const QString& caption, const QString& text) {
    show_box(QMessageBox::Information, parent, caption, text);
}

// The first call opens a box; later calls add their text to it while it is visible, and their
// caption and parent are then not used.
void qt_ui_services::show_notification(QWidget* parent, const QString& caption, const QString& text) {
    constexpr int kept_lines = 20;  // the newest failures; older ones are in the log
    if (notification_ && notification_->isVisible()) {
        // The limit applies to lines, not calls: with 20 lines shown, one more makes 21 and the
        // oldest is removed.
        QStringList lines = notification_->text().split(QLatin1Char('\n'));
        lines << text;
        while (lines.size() > kept_lines) lines.removeFirst();
        notification_->setText(lines.join(QLatin1Char('\n')));
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, caption, text, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("notificationPopUp"));
    // Closing deletes the box, and the QPointer in notification_ then turns null by itself, so the
    // next call opens a new one instead of touching a dead box.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->setWindowModality(Qt::NonModal);
    notification_ = box;
    box->show();
}

ui_answer qt_ui_services::ask(QWidget* parent, const QString& caption, const QString& text,
                              ui_question_buttons buttons) {
    QMessageBox::StandardButtons offered;
    // Enter answers yes unless a case below picks another default.
    QMessageBox::StandardButton default_button = QMessageBox::Yes;
    switch (buttons) {
    case ui_question_buttons::yes_no: offered = QMessageBox::Yes | QMessageBox::No; break;
    case ui_question_buttons::yes_no_default_no:
        offered = QMessageBox::Yes | QMessageBox::No;
        default_button = QMessageBox::No;
        break;
    case ui_question_buttons::yes_no_cancel:
        offered = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        break;
    case ui_question_buttons::ok_cancel:
        offered = QMessageBox::Ok | QMessageBox::Cancel;
        default_button = QMessageBox::Ok;
        break;
    }
    switch (QMessageBox::question(parent, caption, text, offered, default_button)) {
    case QMessageBox::Yes: return ui_answer::yes;
    case QMessageBox::Ok: return ui_answer::ok;
    case QMessageBox::No: return ui_answer::no;
    default:
        // Reached by Cancel or by closing the box without one of the answers above. A caller that
        // offered only yes and no gets no, never a cancel it did not ask for.
        return buttons == ui_question_buttons::yes_no || buttons == ui_question_buttons::yes_no_default_no
                   ? ui_answer::no
                   : ui_answer::cancel;
    }
}

QStringList qt_ui_services::choose_files(QWidget* parent, const file_dialog_request& request) {
    QFileDialog dialog(parent, request.title, request.initial_folder);
    dialog.setObjectName(request.save ? QStringLiteral("saveDialog") : QStringLiteral("openDialog"));
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving must accept a name that does not exist yet; the two modes for opening take existing
    // files only.
    dialog.setFileMode(request.save ? QFileDialog::AnyFile
                                    : (request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile));
    if (!request.filters.isEmpty()) {
        dialog.setNameFilters(request.filters);
        dialog.selectNameFilter(request.filters.first());
    }
    // Qt appends the suffix to a typed name that has none: "report" with "txt" becomes
    // "report.txt".
    if (!request.default_suffix.isEmpty()) dialog.setDefaultSuffix(request.default_suffix);
    if (!request.initial_name.isEmpty()) dialog.selectFile(request.initial_name);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

QString qt_ui_services::choose_folder(QWidget* parent, const QString& title, const QString& initial_folder) {
    return QFileDialog::getExistingDirectory(parent, title, initial_folder, QFileDialog::ShowDirsOnly);
}

bool qt_ui_services::play_sound(const QString& wave_path) { return sounds_->play(wave_path); }

void qt_ui_services::beep() { QApplication::beep(); }

bool qt_ui_services::open_with_desktop(const QString& path) {
    // A missing path is refused before the desktop is asked. fromLocalFile then keeps characters
    // such as "#" as part of the path, where a URL parsed from text would cut it there.
    if (path.isEmpty() || !QFileInfo::exists(path)) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
