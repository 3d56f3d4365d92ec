// The program's sound events: connect, disconnect and transfer play the wave files of the
// program folder's "sounds", operation complete plays the desktop's beep; each only when its
// bit is on in the sounds setting.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

class ui_services;
struct global_ftp_settings;

enum program_sound_event : int {
    SOUND_CONNECT = 1,
    SOUND_DISCONNECT = 2,
    SOUND_TRANSFER = 4,
    SOUND_OPERATION_COMPLETE = 8,
};

class program_sounds {
public:
    // Build on the UI thread; it must outlive every thread that calls play.
    program_sounds(ui_services& ui, QString sounds_folder);

    // Plays the sound of event_bit when the setting has that bit. Any thread may call it: off
    // the UI thread the request is queued to it. Playing never waits for the sound, and a
    // missing or unreadable file stays silent.
    void play(int event_bit, int32_t sounds_setting);
    // The same with the sounds setting of the program's settings, read on the UI thread (the
    // settings dialog changes it there), so worker threads never read the settings.
    void set_settings(const global_ftp_settings* settings) { settings_ = settings; }
    void play(int event_bit);

    // The file an event plays; empty for the beep and for unknown events.
    QString file_of(int event_bit) const;

private:
    void play_now(int event_bit);

    ui_services& ui_;
    QString folder_;
    const global_ftp_settings* settings_ = nullptr;
    QObject context_;  // lives on the UI thread; queued requests run there
};
