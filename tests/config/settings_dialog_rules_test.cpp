// The settings dialog's rules without widgets: clamps, the firewall page over the first proxy,
// the sound bits, storing into the settings and putting them back after a failed save.
#include "config/settings_dialog_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "browsers/file_tree.h"
#include "config/global_ftp_settings.h"
#include "tests/support/temp_dir.h"

namespace {

// Converts a copy, because convert changes the value in place and the tests pass in live settings.
std::string text(const vxval& v) {
    vxval copy(v);
    copy.convert(VX_STRING);
    return copy.str();
}

TEST(SettingsDialogRules, ClampsAsTyped) {
    // One typed text with the limits of its field, the number to store, the text to show
    // afterwards, and whether the field has to be rewritten.
    struct row {
        const char* typed;
        int_range range;
        int32_t value;
        const char* shown;
        bool rewrite;
    } rows[] = {
        {"5", sync_interval_range, 30, "30", true},
        {"", sync_interval_range, 30, "30", true},
        {"100000", sync_interval_range, 86400, "86400", true},
        {"600", sync_interval_range, 600, "600", false},
        {"600s", sync_interval_range, 600, "600", true},  // the field shows what is stored
        {"0600", sync_interval_range, 600, "600", true},
        {"abc", sync_interval_range, 30, "30", true},
        {"-5", sync_interval_range, 30, "30", true},
        {"99999999999999999999", sync_interval_range, 86400, "86400", true},  // no wrap-around
        {"5", idle_range, 10, "10", true},
        {"1801", idle_range, 1800, "1800", true},
        {"  60", idle_range, 60, "60", true},
        {"31", threads_range, 30, "30", true},
        {"0", threads_range, 0, "0", false},
        {"0", tries_range, 1, "1", true},
        {"6", tries_range, 5, "5", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.typed);
        // Leading blanks are skipped and digits are read up to the first other character; no
        // digits count as 0. The number is then clamped, and rewrite is set when its decimal text
        // differs from what was typed. So 600s gives 600 and a rewrite, while 600 stays as it is.
        const clamped_field f = clamp_field(r.typed, r.range);
        EXPECT_EQ(f.value, r.value);
        EXPECT_EQ(f.text, r.shown);
        EXPECT_EQ(f.rewrite, r.rewrite);
    }
}

TEST(SettingsDialogRules, PortBecomesItsDecimalForm) {
    // The same reading with the limits 0 and 65535: 8o stops at the letter and gives 8, -1 ends at
    // the lower limit and 99999 at the upper one.
    const std::pair<const char*, const char*> rows[] = {
        {"21", "21"}, {"021", "21"}, {"8o", "8"}, {"abc", "0"}, {"", "0"}, {"99999", "65535"}, {"-1", "0"},
    };
    for (const auto& [typed, shown] : rows) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(normalise_port(typed).text, shown);
    }
}

TEST(SettingsDialogRules, FirewallTypeRules) {
    // The rows take the edges of each group: 0 and 3 use port 21 and login commands, 4 and 5 use
    // port 1080 without commands, and a type just outside on either side gets port 0 and no
    // commands.
    const struct {
        int32_t type;
        int32_t port;
        bool commands;
    } rows[] = {{0, 21, true}, {3, 21, true}, {4, 1080, false}, {5, 1080, false}, {-1, 0, false}, {6, 0, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(default_port_for_type(r.type), r.port);
        EXPECT_EQ(commands_apply_to_type(r.type), r.commands);
    }
    // Only "the default proxy for every site" checks the box; storing never gives 2.
    EXPECT_FALSE(firewall_box_checked(0));
    EXPECT_TRUE(firewall_box_checked(1));
    EXPECT_FALSE(firewall_box_checked(2));
    // The box has two states and the setting three, so a stored 2 is shown as unchecked and turns
    // into 0 once the dialog is stored.
    EXPECT_EQ(proxy_use_from_box(true), 1);
    EXPECT_EQ(proxy_use_from_box(false), 0);
}

TEST(SettingsDialogRules, FirewallPageNeedsHostAndPortWhenOn) {
    settings_dialog_values v;
    v.firewall_enabled = false;
    EXPECT_TRUE(firewall_page_complete(v));  // off: nothing is needed
    v.firewall_enabled = true;
    // The page is judged by what would be stored. A host of blanks counts as empty and abc as port
    // 0, so both are incomplete, while 99999 becomes 65535 and is accepted.
    const struct {
        const char* host;
        const char* port;
        bool complete;
    } rows[] = {{"gate", "21", true}, {"", "21", false}, {"  ", "21", false}, {"gate", "0", false},
                {"gate", "abc", false}, {"gate", "99999", true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.host) + ":" + r.port);
        v.host = r.host;
        v.port = r.port;
        EXPECT_EQ(firewall_page_complete(v), r.complete);
    }
}

TEST(SettingsDialogRules, LoginCommandLineEnds) {
    // A single LF, a single CR and a CR LF pair each count as one line end, so text that already
    // has CR LF does not get its ends doubled. Text without a final line end does not gain one.
    EXPECT_EQ(commands_for_storage("USER a\nPASS b\n"), "USER a\r\nPASS b\r\n");
    EXPECT_EQ(commands_for_storage("USER a\r\nPASS b\rSITE c"), "USER a\r\nPASS b\r\nSITE c");
    EXPECT_EQ(commands_for_display("USER a\r\nPASS b\rSITE c\n"), "USER a\nPASS b\nSITE c\n");
    EXPECT_EQ(commands_for_storage(commands_for_display("A\r\nB")), "A\r\nB");
}

TEST(SettingsDialogRules, SoundBitsKeepWhatTheBoxesDoNotShow) {
    // Box i stands for bit i: boxes 0 and 2 give 1 + 4 = 5, boxes 1 and 3 give 2 + 8 = 10. In the
    // last row the old value is 63 and clearing box 0 leaves 62, because the bits above the four
    // boxes are carried over.
    const struct {
        int32_t previous;
        bool boxes[4];
        int32_t stored;
    } rows[] = {
        {15, {false, false, false, false}, 0},
        {0, {true, false, true, false}, 5},
        {0, {false, true, false, true}, 10},
        {0x30 | 15, {false, true, true, true}, 0x30 | 14},  // unknown bits survive
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.previous);
        EXPECT_EQ(sounds_from_boxes(r.previous, r.boxes), r.stored);
    }
}

TEST(SettingsDialogRules, NameOrderFollowsTheSettingOnlyForANameSort) {
    // Only the two name orders are swapped for each other. A list sorted by another column, or not
    // at all, keeps its order whatever the setting says.
    const struct {
        int32_t key;
        bool insensitive;
        int32_t after;
    } rows[] = {
        {SORT_NAME, true, SORT_NAME_NOCASE},     {SORT_NAME_NOCASE, false, SORT_NAME},
        {SORT_NAME_NOCASE, true, SORT_NAME_NOCASE}, {SORT_SIZE, true, SORT_SIZE},
        {SORT_EXTENSION, true, SORT_EXTENSION}, {SORT_MODIFIED, false, SORT_MODIFIED},
        {SORT_NONE, true, SORT_NONE},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(name_sort_after_settings(r.key, r.insensitive), r.after);
    }
}

class DialogValues : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.file_path.assign(dir_.file("vexo_gfs.txt").c_str());
        // The tests need exactly one proxy to start from, so one is added only if the settings
        // don't bring their own.
        if (settings_.proxies.empty()) settings_.proxies.add_new();
        // Points at the record inside the collection, not at a copy, so tests can see whether
        // storing keeps that record. Tests that call clear() must not use it afterwards.
        proxy_ = settings_.proxies.first();
        proxy_->type = 1;
        proxy_->proxy_host.assign("gate.local");
        proxy_->proxy_port = 2121;
        proxy_->proxy_username.assign("fwuser");
        proxy_->set_password(vxval("fw-secret"));
        proxy_->ftp_command.assign("USER %firewall_username%\r\nSITE %host%");
    }
    temp_dir dir_;
    global_ftp_settings settings_;
    ftp_proxy* proxy_ = nullptr;
};

TEST_F(DialogValues, StoreClampsAndWritesTheFirstProxyInPlace) {
    settings_.proxies.default_proxy_type = PROXY_USE_SITE;
    settings_dialog_values v;
    read_dialog_values(settings_, v);
    EXPECT_FALSE(v.firewall_enabled);  // 2 shows unchecked
    EXPECT_EQ(v.commands, "USER %firewall_username%\nSITE %host%");
    // The password is shown because it is held in clear form here, with password_enciphered off.
    EXPECT_EQ(v.password, "fw-secret");

    // Each of these values lies outside its range, so the limits must be applied when storing too
    // and not only while the user types.
    v.threads = 31;
    v.tries = 0;
    v.idle = "5";
    v.sync_interval = "100000";
    v.insensitive_sort = false;
    settings_.local_sort = SORT_NAME_NOCASE;
    settings_.remote_sort = SORT_SIZE;  // sorted by another column: left alone
    // Clears bit 0 only, which takes the sounds value from 15 to 14.
    v.sounds[0] = false;
    v.host = "other.local";
    v.port = "1080";
    v.firewall_type = 5;
    v.commands = "USER x\nPASS y";
    EXPECT_EQ(store_dialog_values(v, settings_), 10);
    EXPECT_EQ(settings_.max_download_threads, 30);
    EXPECT_EQ(settings_.retry_count, 1);
    EXPECT_EQ(settings_.idle_timeout, 10);
    EXPECT_EQ(settings_.sync_time_equal_interval, 86400);
    EXPECT_FALSE(settings_.case_insensitive_sort);
    EXPECT_EQ(settings_.local_sort, SORT_NAME);
    EXPECT_EQ(settings_.remote_sort, SORT_SIZE);
    EXPECT_EQ(settings_.sounds, 14);
    EXPECT_EQ(settings_.proxies.default_proxy_type, PROXY_USE_NONE);  // 2 became 0 on OK
    ASSERT_EQ(settings_.proxies.count(), 1);
    // Replacing the record would leave such pointers dangling, so the fields are changed in place.
    EXPECT_EQ(settings_.proxies.first(), proxy_);  // the same record: connections point at it
    EXPECT_EQ(proxy_->type, 5);
    EXPECT_EQ(text(proxy_->proxy_host), "other.local");
    EXPECT_EQ(proxy_->proxy_port, 1080);
    EXPECT_EQ(text(proxy_->ftp_command), "USER x\r\nPASS y");
    EXPECT_EQ(text(proxy_->proxy_password), "fw-secret");  // not edited: kept
}

TEST_F(DialogValues, OnlyAnEditedPasswordReplacesAStoredOne) {
    // Read before the master key was known: the stored form is not shown and not re-stored.
    proxy_->proxy_password.assign("c3IindSxJLIigt8=");
    // Marks the text as the stored form. Showing it as a password, or storing the empty field over
    // it, would lose the password that the master key can still recover.
    proxy_->password_enciphered = true;
    settings_dialog_values v;
    read_dialog_values(settings_, v);
    EXPECT_EQ(v.password, "");
    store_dialog_values(v, settings_);
    EXPECT_TRUE(proxy_->password_enciphered);
    EXPECT_EQ(text(proxy_->proxy_password), "c3IindSxJLIigt8=");

    v.password = "new-secret";
    // The flag decides, not the text: without it the field is ignored, and with it the new clear
    // password replaces the stored form and password_enciphered goes off.
    v.password_edited = true;
    store_dialog_values(v, settings_);
    EXPECT_FALSE(proxy_->password_enciphered);
    EXPECT_EQ(text(proxy_->proxy_password), "new-secret");
}

TEST_F(DialogValues, EmptyCollectionGetsAProxyFromThePage) {
    settings_.proxies.clear();
    settings_dialog_values v;
    v.firewall_enabled = true;
    v.firewall_type = 4;
    v.host = "socks.local";
    v.port = "1080";
    v.user = "u";
    v.password = "p";
    v.password_edited = true;
    // Both fields are filled in because an empty text reads as 0 and would be raised to the lower
    // limit.
    v.idle = "60";
    v.sync_interval = "600";
    // Reading an empty collection leaves the page as it was.
    read_dialog_values(settings_, v);
    EXPECT_FALSE(v.have_proxy);
    EXPECT_EQ(v.host, "socks.local");
    // The box follows default_proxy_type, which clear() has reset, and not the proxy record. It is
    // set here again so that the store below does not depend on what reading left in it.
    v.firewall_enabled = true;

    store_dialog_values(v, settings_);
    ASSERT_EQ(settings_.proxies.count(), 1);
    const ftp_proxy* p = settings_.proxies.first();
    EXPECT_EQ(p->type, 4);
    EXPECT_EQ(text(p->proxy_host), "socks.local");
    EXPECT_EQ(text(p->proxy_password), "p");
    EXPECT_EQ(settings_.proxies.default_proxy_type, PROXY_USE_DEFAULT);
    // Sites that use the default proxy find the new one.
    EXPECT_EQ(settings_.proxies.default_proxy(), p);
}

TEST_F(DialogValues, UndoPutsBackEverythingStoreChanged) {
    vxval before;
    ASSERT_EQ(settings_.serialize(before), 0);
    // Must be taken before the store, since it remembers the values as they are at this moment.
    const settings_dialog_undo undo(settings_);
    settings_dialog_values v;
    read_dialog_values(settings_, v);
    v.passive = !v.passive;
    v.insensitive_sort = !v.insensitive_sort;
    v.threads = 9;
    v.idle = "900";
    v.download_log_file = "other.log";
    v.sounds[3] = false;
    v.firewall_enabled = true;
    v.host = "changed";
    v.password = "changed";
    v.password_edited = true;
    v.commands = "X";
    store_dialog_values(v, settings_);
    undo.restore(settings_);
    vxval after;
    ASSERT_EQ(settings_.serialize(after), 0);
    // No master key has been established, so a clear password is written as an empty element. That
    // keeps the two texts comparable, but it also means that they say nothing about the password,
    // which is checked separately below.
    EXPECT_EQ(text(after), text(before));
    // Restoring has to write into the existing record as well, for the same reason as storing.
    EXPECT_EQ(settings_.proxies.first(), proxy_);
    EXPECT_EQ(text(proxy_->proxy_password), "fw-secret");

    // A proxy that only the store created goes again.
    settings_.proxies.clear();
    // Taken while the collection is empty, so restoring means removing the proxy that the store
    // adds, and not just resetting its fields.
    const settings_dialog_undo undo_empty(settings_);
    store_dialog_values(v, settings_);
    ASSERT_EQ(settings_.proxies.count(), 1);
    undo_empty.restore(settings_);
    EXPECT_TRUE(settings_.proxies.empty());
    EXPECT_EQ(settings_.proxies.default_proxy_type, PROXY_USE_NONE);
}

}  // namespace
