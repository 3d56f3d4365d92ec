// The global settings file: every key with its default and kind, the load and save rules, and
// what happens to the file and the settings when something goes wrong.
#include "config/global_ftp_settings.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"
#include "text/regex.h"

namespace {

// Returns the exact bytes of the serializer, so two settings objects can be compared as strings. A
// non-zero return marks the test as failed, but the text gathered so far is still returned.
std::string serialized(const global_ftp_settings& s) {
    vxval out;
    EXPECT_EQ(s.serialize(out), 0);
    return out.text().str();
}

// Adds one string per node, so empty parts stay visible as "" and the size equals the number of
// parts.
std::vector<std::string> texts(const vxarr& list) {
    std::vector<std::string> out;
    for (const vxarrnode* n = list.first_node(); n; n = n->next) {
        vxval v(n->value);
        out.push_back(v.str());
    }
    return out;
}

// The settings of a program folder in a temporary folder.
class Settings : public ::testing::Test {
protected:
    // Runs before each test body on a fixture made for that test, so every test begins with
    // default settings and paths inside its own temporary folder.
    void SetUp() override { point_at(settings_); }
    // Also called on a second settings object that reads a file back: both must name the same
    // file, or the load would not see what settings_ saved.
    void point_at(global_ftp_settings& s) const {
        s.program_folder.assign((dir_.path() + "/").c_str());
        s.file_path.assign(dir_.file("vexo_gfs.txt").c_str());
    }
    // An ASSERT leaves only this helper, so after a failed write the test counts as failed but its
    // body runs on.
    void write_file(const std::string& bytes) const { ASSERT_TRUE(write_bytes(dir_.file("vexo_gfs.txt"), bytes)); }
    std::string file() const { return read_bytes(dir_.file("vexo_gfs.txt")); }

    temp_dir dir_;
    global_ftp_settings settings_;
};

// Every key in file order with its default, as the file writes it.
const char* const default_lines[][2] = {
    {"local_columns", "Name,1,150,Size,1,80,Type,1,100,Modified,1,100,Attributes,1,100"},
    {"remote_columns", "Name,1,150,Size,1,80,Type,1,100,Modified,1,100,Attributes,1,100"},
    {"local_sort", "4"},
    {"remote_sort", "4"},
    {"local_invert", "0"},
    {"remote_invert", "0"},
    {"owner_exe_bit_enabled", "0"},
    {"transfer_type", "2"},
    {"max_download_threads", "5"},
    {"retry_count", "3"},
    {"is_passive", "1"},
    {"allow_passive_drop_to_port", "1"},
    {"do_download_log", "0"},
    {"download_file_name", "file_transfer_log.txt"},
    {"download_log_format", "[%t] %x %c [%f] [%F] %B %T"},
    {"q_cw", "40,150,70,90,90,80,80,150,150,45,70"},
    {"program_left", "0"},
    {"program_top", "0"},
    {"program_width", "800"},
    {"program_height", "560"},
    {"top_zone_controls", "LogRichEdit"},
    {"bottom_zone_controls", "QueuePanel"},
    {"top_zone_height", "80"},
    {"bottom_zone_height", "100"},
    {"top_zone_stream", ""},
    {"middle_zone_stream", ""},
    {"bottom_zone_stream", ""},
    {"top_zone_stream_set", "0"},
    {"middle_zone_stream_set", "0"},
    {"bottom_zone_stream_set", "0"},
    {"local_browser_folder_pane_width", "150"},
    {"remote_browser_folder_pane_width", "150"},
    {"local_browser_folder_pane_visible", "1"},
    {"remote_browser_folder_pane_visible", "1"},
    {"last_used_local_folder", ""},
    {"lf_files_include", "*"},
    {"lf_files_skip", ""},
    {"lf_time_filter", "0"},
    {"lf_time_start", "0"},
    {"lf_time_end", "0"},
    {"lf_size_filter", "0"},
    {"lf_size_start", "0"},
    {"lf_size_end", "1048576"},
    {"rf_files_include", "*"},
    {"rf_files_skip", ""},
    {"rf_time_filter", "0"},
    {"rf_time_start", "0"},
    {"rf_time_end", "0"},
    {"rf_size_filter", "0"},
    {"rf_size_start", "0"},
    {"rf_size_end", "1048576"},
    {"set_remote_time_on_download", "1"},
    {"coolband_config", ""},
    {"coolband_config_set", "0"},
    {"password_stored", "1"},
    {"user_data", ""},
    {"sync_time_equal_interval", "600"},
    {"download_failures_popups", "1"},
    {"do_command_log", "0"},
    {"command_log_file_name", "command_log.txt"},
    {"delete_confirm_prompt", "1"},
    {"local_delete_to_recycler", "1"},
    {"case_insensitive_sort", "1"},
    {"sounds", "15"},
    {"proxies", nullptr},
    {"idle_timeout", "60"},
    {"max_listing_entries", "10000000"},
    {"max_listing_megabytes", "2048"},
    {"max_listing_memory_megabytes", "512"},
    {"dialog_geometry", ""},
    {"last_used_site", "0"},
    {"existing_target_action", "0"},
    {"download_rate_limit", "0"},
    {"upload_rate_limit", "0"},
};

// The values of a serialized file, key by key in the order of the table; "<missing>" for a key
// that is not where it belongs.
std::vector<std::string> values_in_order(const std::string& file) {
    std::vector<std::string> out;
    // The search position only moves forward, past the end tag of the last key found. With
    // program_top written ahead of program_left, finding program_left moves past program_top,
    // which then counts as missing.
    size_t at = 0;
    for (const auto& [key, value] : default_lines) {
        // proxies is the one row with a null value, because its element holds a nested block. The
        // result therefore has one entry fewer than the table.
        if (!value) continue;
        const std::string open = std::string("<") + key + ">";
        const std::string close = std::string("</") + key + ">\r\n";
        const size_t start = file.find(open, at);
        const size_t end = start == std::string::npos ? start : file.find(close, start);
        if (end == std::string::npos) {
            out.push_back("<missing>");
            continue;
        }
        // For sounds at position 0 with the value 15, the start tag has 8 characters and the end
        // tag begins at 10, so 10 - 0 - 8 = 2 characters are taken from position 8.
        out.push_back(file.substr(start + open.size(), end - start - open.size()));
        at = end + close.size();
    }
    return out;
}

// Builds the expected file from the table alone, without the serializer, so a changed name, order,
// default or line end shows up as a difference.
std::string default_file() {
    std::string out;
    for (const auto& [key, value] : default_lines) {
        if (!value) {
            out += "<proxies>\r\n  <default></default>\r\n  <default_proxy_type>0</default_proxy_type>\r\n</proxies>\r\n";
            continue;
        }
        out += std::string("<") + key + ">" + value + "</" + key + ">\r\n";
    }
    return out;
}

// A value different from the default for every stored setting.
void set_every_field(global_ftp_settings& s) {
    // Fifteen parts, five columns of three, because a load refuses any other count. The first name
    // carries markup characters and a lone 0xE9 byte, which is not valid UTF-8, so the file has to
    // keep bytes as they are.
    const char* columns = "N<&>\xe9,0,1,S,1,2,T,0,3,M,1,4,\"A\",0,-5";
    split(",", vxval(columns), s.local_columns);
    split(",", vxval("a,b,c,d,e,f,g,h,i,j,k,l,m,n,o"), s.remote_columns);
    s.local_sort = -1;
    s.remote_sort = INT_MAX;
    s.local_invert = true;
    s.remote_invert = true;
    s.owner_exe_bit_enabled = true;
    s.transfer_type = 1;
    s.max_download_threads = 9;
    s.retry_count = INT_MIN;
    s.is_passive = false;
    s.allow_passive_drop_to_port = false;
    s.do_download_log = true;
    s.download_file_name.assign("/var/log/kqv <&> \xc3\xa9\xff.txt");
    // The value spans two lines. A reader that folded CR LF into a single line feed, as XML
    // parsers do, would lose a byte here.
    s.download_log_format.assign("%t|%x\r\n%c & <%f>");
    split(",", vxval("1,2,3,4,5,6,7,8,9,10,11"), s.q_cw);
    s.program_left = -20;
    s.program_top = 30;
    s.program_width = 1024;
    s.program_height = 768;
    split(";", vxval("QueuePanel;<Log&>"), s.top_zone_controls);
    split(";", vxval("A;;B"), s.bottom_zone_controls);
    s.top_zone_height = 81;
    s.bottom_zone_height = 101;
    // Control bytes, a byte above 0x7F and the marks of CDATA sections and comments are text that
    // a parser could trip over if it were written raw.
    s.top_zone_stream.assign("\x01\x02\x7f\x80 stream ]]> <!-- -->");
    s.middle_zone_stream.assign("  spaced  ");
    // Holds an entity as literal text. Its ampersand must be escaped on writing, or these five
    // characters would come back as a single ampersand.
    s.bottom_zone_stream.assign("'quotes' \"and\" &amp;");
    s.top_zone_stream_set = true;
    s.middle_zone_stream_set = true;
    s.bottom_zone_stream_set = true;
    s.local_browser_folder_pane_width = 151;
    s.remote_browser_folder_pane_width = 152;
    s.local_browser_folder_pane_visible = false;
    s.remote_browser_folder_pane_visible = false;
    s.last_used_local_folder.assign("/home/\xe4ser/<dir>");
    s.lf_files_include.assign("*.txt;*.c");
    s.lf_files_skip.assign("*.o");
    s.lf_time_filter = true;
    s.lf_time_start = 1000;
    s.lf_time_end = 2000;
    s.lf_size_filter = true;
    s.lf_size_start = 10;
    s.lf_size_end = 20;
    s.rf_files_include.assign("a*");
    s.rf_files_skip.assign("b*");
    s.rf_time_filter = true;
    s.rf_time_start = 3000;
    s.rf_time_end = 4000;
    s.rf_size_filter = true;
    s.rf_size_start = 30;
    s.rf_size_end = 40;
    s.set_remote_time_on_download = false;
    s.coolband_config.assign("band=1;width=200");
    s.coolband_config_set = true;
    s.set_password_stored(false);
    // The 64 bytes run from 255 down to 66 in steps of three, since 255 - 63 * 3 = 66. Each fits
    // in one byte and many are above 127, so they are passed as raw bytes with a length.
    std::string sealed(64, '\0');
    for (int i = 0; i < 64; ++i) sealed[static_cast<size_t>(i)] = static_cast<char>(255 - i * 3);
    s.user_data().assign_bytes(sealed.data(), 64);
    s.sync_time_equal_interval = 2;
    s.download_failures_popups = false;
    s.do_command_log = true;
    s.command_log_file_name.assign("cmd & log.txt");
    s.delete_confirm_prompt = false;
    s.local_delete_to_recycler = false;
    s.case_insensitive_sort = false;
    s.sounds = 5;
    s.proxies.default_proxy_type = PROXY_USE_SITE;
    ftp_proxy* p = s.proxies.add_new();
    p->label.assign("Gate <1> & \xe9");
    p->type = 1;
    p->proxy_host.assign("gate.example");
    p->proxy_port = 2121;
    p->ftp_command.assign("SITE %host%\r\nUSER %username%");
    s.proxies.add_new()->label.assign("second");
    s.proxies.set_default(s.proxies.first());
    s.idle_timeout = 7;
    s.max_listing_entries = 11;
    s.max_listing_megabytes = 12;
    s.max_listing_memory_megabytes = 13;
    s.dialog_geometry.assign("site_manager=10,20,300,200;sync_wizard=-5,0,640,480");
    s.last_used_site = 14;
    s.existing_target_action = 5;
    s.download_rate_limit = 512000;
    s.upload_rate_limit = 2097152;
}

}  // namespace

TEST_F(Settings, NewSettingsHoldEveryDefaultInFileOrder) {
    EXPECT_EQ(serialized(settings_), default_file());
    EXPECT_EQ(settings_.local_columns.count(), SETTINGS_COLUMN_PARTS);
    EXPECT_EQ(settings_.q_cw.count(), SETTINGS_QUEUE_COLUMNS);
    EXPECT_TRUE(settings_.password_stored());
    // The master key is not written to the file, so the comparison above cannot cover it and it is
    // checked in memory.
    EXPECT_TRUE(settings_.master_key().is_string());
    EXPECT_TRUE(settings_.master_key().text().empty());
    EXPECT_TRUE(settings_.proxies.empty());

    ASSERT_EQ(settings_.save_file(), 0);
    EXPECT_EQ(file(), default_file());
}

TEST_F(Settings, EveryKeyReadsBackAsWritten) {
    set_every_field(settings_);
    const std::string written = serialized(settings_);
    // The fixture itself: no key may keep its default, or the round trip would prove nothing.
    const auto values = values_in_order(written);
    const auto defaults = values_in_order(default_file());
    ASSERT_EQ(values.size(), defaults.size());
    for (size_t i = 0; i < values.size(); ++i) {
        // A missing key also differs from its default, so the next check alone would let it pass.
        EXPECT_NE(values[i], "<missing>");
        EXPECT_NE(values[i], defaults[i]) << "key number " << i;
    }
    ASSERT_EQ(settings_.save_file(), 0);

    // A new object starts from the defaults, so a key the loader skipped would keep its default
    // and make the two texts differ.
    global_ftp_settings read;
    point_at(read);
    ASSERT_EQ(read.load(), 0) << read.load_error.str();
    EXPECT_EQ(serialized(read), written);

    // Escaped texts come back byte for byte.
    EXPECT_EQ(read.download_file_name.str(), "/var/log/kqv <&> \xc3\xa9\xff.txt");
    EXPECT_EQ(read.download_log_format.str(), "%t|%x\r\n%c & <%f>");
    EXPECT_EQ(read.top_zone_stream.str(), "\x01\x02\x7f\x80 stream ]]> <!-- -->");
    EXPECT_EQ(read.middle_zone_stream.str(), "  spaced  ");
    EXPECT_EQ(read.bottom_zone_stream.str(), "'quotes' \"and\" &amp;");
    EXPECT_EQ(texts(read.local_columns).front(), "N<&>\xe9");
    EXPECT_EQ(texts(read.top_zone_controls), (std::vector<std::string>{"QueuePanel", "<Log&>"}));
    EXPECT_EQ(texts(read.bottom_zone_controls), (std::vector<std::string>{"A", "", "B"}));
    EXPECT_EQ(read.retry_count, INT_MIN);
    EXPECT_EQ(read.remote_sort, INT_MAX);
    EXPECT_FALSE(read.password_stored());
    EXPECT_EQ(read.user_data().text(), settings_.user_data().text());
    ASSERT_EQ(read.proxies.count(), 2);
    EXPECT_EQ(read.proxies.first()->label.str(), "Gate <1> & \xe9");
    EXPECT_EQ(read.proxies.first()->key.text(), settings_.proxies.first()->key.text());
    // Pointers are compared: the default must be the very entry in the list, not an equal copy.
    EXPECT_EQ(read.proxies.default_proxy(), read.proxies.first());
    EXPECT_EQ(read.proxies.default_proxy_type, PROXY_USE_SITE);
    EXPECT_EQ(read.idle_timeout, 7);
    EXPECT_EQ(read.max_listing_entries, 11);
    EXPECT_EQ(read.max_listing_megabytes, 12);
    EXPECT_EQ(read.last_used_site, 14);
    EXPECT_EQ(read.existing_target_action, 5);
    EXPECT_EQ(read.download_rate_limit, 512000);
    EXPECT_EQ(read.upload_rate_limit, 2097152);
    const listing_limits limits = listing_limits_of(read);
    EXPECT_EQ(limits.max_entries, 11);
    // The setting counts megabytes and the limit bytes: 12 * 1048576 = 12582912.
    EXPECT_EQ(limits.max_bytes, 12 * 1048576);
    EXPECT_EQ(read.max_listing_memory_megabytes, 13);
    EXPECT_EQ(read.dialog_geometry.str(), "site_manager=10,20,300,200;sync_wizard=-5,0,640,480");
    EXPECT_EQ(limits.max_memory, 13 * 1048576);
    // The defaults are the listing's own; 0 lifts a bound.
    const listing_limits standard = listing_limits_of(global_ftp_settings());
    EXPECT_EQ(standard.max_entries, listing_limits().max_entries);
    // The default of 2048 megabytes is 2147483648 bytes, one more than a 32-bit int can hold, so
    // the conversion needs a wider type.
    EXPECT_EQ(standard.max_bytes, listing_limits().max_bytes);
    EXPECT_EQ(standard.max_memory, listing_limits().max_memory);
    EXPECT_EQ(standard.max_memory, 512 << 20);
    read.max_listing_entries = 0;
    // Zero in the settings becomes -1 in the limits, so the raw setting cannot stand in for the
    // converted limit.
    EXPECT_EQ(listing_limits_of(read).max_entries, -1);
}

TEST_F(Settings, FileWithOneKeyKeepsDefaultsAndEmptiesTheZoneLists) {
    write_file("<program_width>1024</program_width>");
    ASSERT_EQ(settings_.load(), 0);
    EXPECT_EQ(settings_.program_width, 1024);
    // The zone lists differ from the other keys: when absent they are emptied, so LogRichEdit and
    // QueuePanel do not stay.
    EXPECT_TRUE(settings_.top_zone_controls.empty());
    EXPECT_TRUE(settings_.bottom_zone_controls.empty());
    // Everything else is the default, and the loader made one proxy and made it the default.
    global_ftp_settings defaults;
    defaults.program_width = 1024;
    defaults.top_zone_controls.clear();
    defaults.bottom_zone_controls.clear();
    ASSERT_EQ(settings_.proxies.count(), 1);
    EXPECT_EQ(settings_.proxies.default_proxy(), settings_.proxies.first());
    EXPECT_EQ(settings_.proxies.first()->key.text().length(), PROXY_KEY_BYTES);
    // Only the length of the generated key is checked, so the list is copied over; otherwise the
    // comparison would depend on the bytes of the key.
    defaults.proxies = settings_.proxies;
    EXPECT_EQ(serialized(settings_), serialized(defaults));
}

TEST_F(Settings, AbsentKeysKeepTheCurrentValueEmptyElementsReadAsZero) {
    // These values differ from the defaults 3, 15 and file_transfer_log.txt, so a kept value, a
    // default and a zero can be told apart.
    settings_.retry_count = 8;
    settings_.sounds = 3;
    settings_.download_file_name.assign("mine.txt");
    settings_.is_passive = true;
    // Numbers are read from the front: leading blanks are skipped and text after the digits is
    // ignored. So "-3 trailing" gives -3, "junk" gives 0 and not the default 4, and 7 switches a
    // bool on. The unknown key does not make the load fail.
    write_file("<retry_count></retry_count>\r\n<download_file_name/>\r\n<is_passive>  7</is_passive>\r\n"
               "<local_sort>-3 trailing</local_sort>\r\n<remote_sort>junk</remote_sort>\r\n<user_data></user_data>\r\n"
               "<UNKNOWN_key>x</UNKNOWN_key>\r\n");
    ASSERT_EQ(settings_.load(), 0);
    EXPECT_EQ(settings_.retry_count, 0);
    EXPECT_EQ(settings_.download_file_name.str(), "");
    EXPECT_TRUE(settings_.is_passive);
    EXPECT_EQ(settings_.local_sort, -3);
    EXPECT_EQ(settings_.remote_sort, 0);
    EXPECT_TRUE(settings_.user_data().text().empty());
    EXPECT_EQ(settings_.sounds, 3);  // absent
}

TEST_F(Settings, UserDataIsBase64InTheFileAndDecodedInMemory) {
    // The length has to be given: the first byte is zero, and a C string would end there.
    settings_.user_data().assign_bytes("\x00\xff\x10<&", 5);
    ASSERT_EQ(settings_.save_file(), 0);
    EXPECT_NE(file().find("<user_data>AP8QPCY=</user_data>\r\n"), std::string::npos);
    global_ftp_settings read;
    point_at(read);
    ASSERT_EQ(read.load(), 0);
    EXPECT_EQ(read.user_data().text(), std::string_view("\x00\xff\x10<&", 5));

    settings_.user_data().assign("");
    ASSERT_EQ(settings_.save_file(), 0);
    EXPECT_NE(file().find("<user_data></user_data>\r\n"), std::string::npos);
    // The object still holds the five bytes of the first load, so this also shows that an empty
    // element clears old user data.
    ASSERT_EQ(read.load(), 0);
    EXPECT_TRUE(read.user_data().text().empty());
}

// A structural fault or an unreadable file leaves every setting as it was, whatever was read
// before the fault.
struct bad_file {
    const char* name;
    const char* bytes;  // null: no file
    // 1 when the file cannot be opened, 2 when it was read but its content was refused.
    int code;
    const char* error;  // part of load_error
};

// googletest finds this through the argument's namespace and prints the case name; without it a
// failure would list the raw bytes of the struct.
void PrintTo(const bad_file& c, std::ostream* os) { *os << c.name; }

class BadSettingsFile : public Settings, public ::testing::WithParamInterface<bad_file> {};

TEST_P(BadSettingsFile, FailsWithAReasonAndKeepsThePreviousSettings) {
    const bad_file& c = GetParam();
    // The fields leave their defaults first, so both a partial load and a reset to defaults would
    // change the text compared below.
    set_every_field(settings_);
    const std::string before = serialized(settings_);
    // Null means that no file is made at all, while an empty string makes a file of no bytes; the
    // two end in different codes.
    if (c.bytes) write_file(c.bytes);
    EXPECT_EQ(settings_.load(), c.code);
    EXPECT_NE(settings_.load_error.str().find(c.error), std::string::npos) << settings_.load_error.str();
    // The case columns_14 shows the rule: a valid program_width of 1 comes before the bad list,
    // yet the setting must still be 1024 after the load.
    EXPECT_EQ(serialized(settings_), before);

    vxval message;
    settings_.load_failure_message(nullptr, message);
    // Searching backwards from position 0 can match only at position 0, so this tests how the
    // message starts.
    EXPECT_EQ(message.str().rfind("Can't load the settings file vexo_gfs.txt.", 0), 0u);
    EXPECT_NE(message.str().find(c.error), std::string::npos);
}

const std::string fifteen = "<local_columns>a,b,c,d,e,f,g,h,i,j,k,l,m,n,o</local_columns>\r\n";

// An empty columns element counts as 0 parts, not as one empty part. The last argument turns the
// name into a part of the test name, so a new row needs a unique name made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Settings, BadSettingsFile,
    ::testing::Values(
        bad_file{"missing", nullptr, 1, "Can't open source file"},
        bad_file{"empty", "", 2, "no settings"},
        bad_file{"only_blank", "\r\n  \r\n", 2, "no settings"},
        bad_file{"cut_in_a_value", "<program_width>1024</program_width>\r\n<retry_count>3", 2, "unclosed tag"},
        bad_file{"cut_in_an_end_tag", "<program_width>1024</program_width>\r\n<sounds>3</sou", 2, "Error"},
        bad_file{"cut_in_the_block", "<sounds>1</sounds>\r\n<proxies>\r\n  <proxy>\r\n    <key>AQ", 2, "unclosed tag"},
        bad_file{"misplaced_end_tag", "<sounds>1</sounds></retry_count>", 2, "misplaced end tag"},
        bad_file{"binary_junk", "\x89PNG\r\n\x1a\n</\xff<<", 2, "Error"},
        bad_file{"columns_14", "<program_width>1</program_width><local_columns>a,b,c,d,e,f,g,h,i,j,k,l,m,n</local_columns>", 2,
                 "local_columns: 14 parts instead of 15"},
        bad_file{"columns_16", "<local_columns>a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p</local_columns>", 2, "local_columns: 16"},
        bad_file{"remote_columns_empty", "<remote_columns></remote_columns>", 2, "remote_columns: 0 parts"},
        bad_file{"q_cw_10", "<q_cw>1,2,3,4,5,6,7,8,9,10</q_cw>", 2, "q_cw: 10 parts instead of 11"},
        bad_file{"q_cw_12", "<q_cw>1,2,3,4,5,6,7,8,9,10,11,12</q_cw>", 2, "q_cw: 12"}),
    [](const ::testing::TestParamInfo<bad_file>& info) { return std::string(info.param.name); });

TEST_F(Settings, ListsWithTheRightNumberOfPartsAreTakenAsSplit) {
    // Ten commas separate eleven empty parts, so the count is right and the list is accepted; the
    // parts themselves are not checked. In the same way one semicolon gives two empty parts.
    write_file(fifteen + "<q_cw>,,,,,,,,,,</q_cw>\r\n<top_zone_controls>;</top_zone_controls>\r\n");
    ASSERT_EQ(settings_.load(), 0);
    EXPECT_EQ(texts(settings_.local_columns).back(), "o");
    EXPECT_EQ(settings_.q_cw.count(), 11);
    EXPECT_EQ(texts(settings_.top_zone_controls), (std::vector<std::string>{"", ""}));
    // Remote columns were absent and keep their defaults.
    EXPECT_EQ(texts(settings_.remote_columns).front(), "Name");
}

TEST_F(Settings, WrittenFileIsReadableByItsOwnerOnly) {
    write_file("<sounds>1</sounds>");
    ASSERT_EQ(chmod(dir_.file("vexo_gfs.txt").c_str(), 0644), 0);
    // With no umask bits set, nothing but the save itself can narrow the mode. The old mask
    // belongs to the whole process and is put back before the ASSERT that may leave the test.
    const mode_t old_mask = umask(0);
    const int saved = settings_.save_file();
    umask(old_mask);
    ASSERT_EQ(saved, 0);
    struct stat st;
    ASSERT_EQ(stat(dir_.file("vexo_gfs.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(file(), default_file());
    // Nothing is left beside it.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(Settings, SaveThatCannotCompleteLeavesTheOldFileWhole) {
    write_file("<sounds>1</sounds>\r\n");
    set_every_field(settings_);
    {
        // The disk fills up during the write.
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
        // the write fail with an error that save_file can report.
        const sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        // 512 bytes are fewer than the settings need. Only the soft limit is lowered, since an
        // ordinary process could not raise the hard limit again.
        limit.rlim_cur = 512;
        setrlimit(RLIMIT_FSIZE, &limit);
        EXPECT_NE(settings_.save_file(), 0);
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previous);
    }
    EXPECT_EQ(file(), "<sounds>1</sounds>\r\n");

    // A folder that does not exist.
    settings_.file_path.assign(dir_.file("gone/vexo_gfs.txt").c_str());
    EXPECT_NE(settings_.save_file(), 0);
    // save reports by bool and save_file by code, so failure is false here and non-zero above.
    EXPECT_FALSE(settings_.save());
}

TEST_F(Settings, SaveIntoAReadOnlyFolderFailsAndTheOldFileSurvives) {
    const std::string folder = dir_.file("ro");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/vexo_gfs.txt";
    ASSERT_TRUE(write_bytes(path, "<sounds>1</sounds>\r\n"));
    // Anyone may write to the file itself; only the folder refuses new entries. A save that wrote
    // over the old file in place would succeed here and fail the test.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    settings_.file_path.assign(path.c_str());
    set_every_field(settings_);

    int result = -1;
    if (geteuid() != 0) {
        result = settings_.save_file();
    } else {
        // The super-user writes into any folder: save as an ordinary user in a child process.
        ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
        // The change of user cannot be undone, so it happens in a child and the test process keeps
        // its rights.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first, because after setuid the process may no longer change it. Code
            // 100 keeps a failed change of user apart from a failed save, which gives 1.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
            // _exit skips destructors and exit handlers, so the child neither cleans up the
            // parent's fixture nor goes on to run other tests.
            _exit(settings_.save_file() == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 100) << "cannot become an ordinary user";
        result = WEXITSTATUS(status);
    }
    EXPECT_NE(result, 0);
    EXPECT_EQ(read_bytes(path), "<sounds>1</sounds>\r\n");
    // Gives back the right to delete from the folder, which an ordinary user needs to clear it
    // away.
    chmod(folder.c_str(), 0755);
}

TEST_F(Settings, SaveReplacesTheFileAFailedLoadDidNotTouch) {
    // A load failure must not let a later save lose settings: the previous state is what is written.
    set_every_field(settings_);
    ASSERT_EQ(settings_.save_file(), 0);
    const std::string good = file();
    write_file("<retry_count>3");
    ASSERT_NE(settings_.load(), 0);
    ASSERT_EQ(settings_.save_file(), 0);
    EXPECT_EQ(file(), good);
}

TEST(SettingsPointer, RegisteredByStartUpAndClearedWithTheObject) {
    EXPECT_EQ(global_settings(), nullptr);
    {
        global_ftp_settings s;
        // What is registered is the object's own address. When the block ends and the object is
        // destroyed, the pointer must go back to null instead of dangling.
        set_global_settings(&s);
        EXPECT_EQ(global_settings(), &s);
    }
    EXPECT_EQ(global_settings(), nullptr);
}
