/*
 * Turns an event bit into a wave file or the beep when the sounds setting has that bit, with both
 * play overloads ending in play_now on the thread context_ lives in, directly or through a queued
 * call.
 */
#include "gui/program_sounds.h"

#include <QDir>
#include <QMetaObject>
#include <QThread>

#include "config/global_ftp_settings.h"
#include "gui/ui_services.h"

program_sounds::program_sounds(ui_services& ui, QString sounds_folder) : ui_(ui), folder_(std::move(sounds_folder)) {}

QString program_sounds::file_of(int event_bit) const {
    const char* name = nullptr;
    switch (event_bit) {
        case SOUND_CONNECT: name = "connect.wav"; break;
        case SOUND_DISCONNECT: name = "disconnect.wav"; break;
        case SOUND_TRANSFER: name = "transfer.wav"; break;
        default: return {};
    }
    return QDir(folder_).filePath(QString::fromLatin1(name));
}

void program_sounds::play(int event_bit, int32_t sounds_setting) {
    if (!(sounds_setting & event_bit)) return;
    if (QThread::currentThread() == context_.thread()) {
        play_now(event_bit);
        return;
    }
    QMetaObject::invokeMethod(&context_, [this, event_bit] { play_now(event_bit); }, Qt::QueuedConnection);
}

void program_sounds::play(int event_bit) {
    // The bit is tested when this runs, not when play is called, so a queued request follows the
    // setting as it is by then; without settings nothing plays. With sounds at 5, connect (1) and
    // transfer (4) play and disconnect (2) stays silent.
    auto by_setting = [this, event_bit] {
        if (settings_ && (settings_->sounds & event_bit)) play_now(event_bit);
    };
    if (QThread::currentThread() == context_.thread()) by_setting();
    else QMetaObject::invokeMethod(&context_, by_setting, Qt::QueuedConnection);
}

void program_sounds::play_now(int event_bit) {
    if (event_bit == SOUND_OPERATION_COMPLETE) {
        ui_.beep();
        return;
    }
    const QString file = file_of(event_bit);
    // A missing sound file is not an error worth a message: the user may have removed it.
    if (!file.isEmpty()) ui_.play_sound(file);
}
