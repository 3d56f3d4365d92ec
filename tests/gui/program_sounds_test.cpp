// The sound events: which bit plays what, silence for a missing file, requests from worker
// threads reaching the UI thread, and the three sounds the build lays out.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <thread>

#include "config/global_ftp_settings.h"
#include "gui/fake_ui_services.h"
#include "gui/program_sounds.h"

namespace {

const QString folder = QStringLiteral(KQV_PROGRAM_DIR "/sounds");

TEST(ProgramSounds, EachEventPlaysItsOwnSoundOnlyWhenItsBitIsOn) {
    struct row {
        int event;
        int32_t setting;
        const char* file;  // null: the beep; "" nothing at all
    };
    const row rows[] = {
        {SOUND_CONNECT, 15, "connect.wav"},
        {SOUND_DISCONNECT, 15, "disconnect.wav"},
        {SOUND_TRANSFER, 15, "transfer.wav"},
        {SOUND_OPERATION_COMPLETE, 15, nullptr},
        {SOUND_CONNECT, 15 & ~SOUND_CONNECT, ""},
        {SOUND_TRANSFER, SOUND_CONNECT | SOUND_DISCONNECT, ""},
        {SOUND_OPERATION_COMPLETE, 7, ""},
        {SOUND_DISCONNECT, 0, ""},
    };
    for (const row& r : rows) {
        fake_ui_services ui;
        program_sounds sounds(ui, folder);
        sounds.play(r.event, r.setting);
        SCOPED_TRACE(testing::Message() << "event " << r.event << " setting " << r.setting);
        if (!r.file) {
            EXPECT_EQ(ui.count(fake_ui_services::kind::beep), 1);
            EXPECT_EQ(ui.count(fake_ui_services::kind::sound), 0);
        } else if (!*r.file) {
            EXPECT_TRUE(ui.requests.isEmpty());
        } else {
            ASSERT_EQ(ui.count(fake_ui_services::kind::sound), 1);
            EXPECT_EQ(ui.last(fake_ui_services::kind::sound).text, folder + "/" + r.file);
            EXPECT_EQ(ui.count(fake_ui_services::kind::beep), 0);
        }
    }
}

TEST(ProgramSounds, AMissingFileIsNotReported) {
    fake_ui_services ui;
    ui.sounds_play = false;  // the file cannot be played
    program_sounds sounds(ui, QStringLiteral("/nonexistent-kqv-sounds"));
    sounds.play(SOUND_CONNECT, 15);
    EXPECT_EQ(ui.count(fake_ui_services::kind::sound), 1);
    EXPECT_EQ(ui.requests.size(), 1);  // no error or warning box followed
}

TEST(ProgramSounds, AWorkerThreadsRequestIsPlayedOnTheUiThread) {
    fake_ui_services ui;
    program_sounds sounds(ui, folder);
    std::thread worker([&] {
        sounds.play(SOUND_TRANSFER, 15);
        sounds.play(SOUND_OPERATION_COMPLETE, 15);
    });
    worker.join();
    // Nothing touched the desktop from the worker; the UI thread plays both in order.
    EXPECT_TRUE(ui.requests.isEmpty());
    QCoreApplication::processEvents();
    ASSERT_EQ(ui.requests.size(), 2);
    EXPECT_EQ(ui.requests[0].what, fake_ui_services::kind::sound);
    EXPECT_EQ(ui.requests[1].what, fake_ui_services::kind::beep);
}

TEST(ProgramSounds, TheSettingIsReadOnTheUiThreadWhenTheSoundPlays) {
    fake_ui_services ui;
    global_ftp_settings settings;
    program_sounds sounds(ui, folder);
    sounds.set_settings(&settings);
    std::thread worker([&] {
        sounds.play(SOUND_CONNECT);
        sounds.play(SOUND_DISCONNECT);
    });
    worker.join();
    // The user switched the connect sound off before the requests reached the UI thread.
    settings.sounds = SOUND_DISCONNECT;
    QCoreApplication::processEvents();
    ASSERT_EQ(ui.count(fake_ui_services::kind::sound), 1);
    EXPECT_EQ(ui.last(fake_ui_services::kind::sound).text, folder + "/disconnect.wav");
    // Without settings nothing plays.
    program_sounds unset(ui, folder);
    unset.play(SOUND_TRANSFER);
    EXPECT_EQ(ui.count(fake_ui_services::kind::sound), 1);
}

TEST(ProgramSounds, TheBuildLaysOutThreeShortWaveFiles) {
    for (const char* name : {"connect.wav", "disconnect.wav", "transfer.wav"}) {
        QFile file(folder + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        const QByteArray bytes = file.readAll();
        ASSERT_GT(bytes.size(), 44) << name;
        EXPECT_EQ(bytes.left(4), "RIFF");
        EXPECT_EQ(bytes.mid(8, 8), "WAVEfmt ");
        // Short: under a second of 22050 Hz 16-bit mono.
        EXPECT_LT(bytes.size(), 44 + 2 * 22050) << name;
    }
}

}  // namespace
