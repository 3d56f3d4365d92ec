// What servers tell about themselves: FEAT, machine listings (MLSD/MLST), MFMT after uploads
// and the character set of names - the parsers on their own, the scripted server's hostile
// machine listings, and the real servers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/time.h>

#include <memory>
#include <string>
#include <vector>

#include "ftp/ftp_control.h"
#include "ftp/ftp_features.h"
#include "ftp/listing_parser.h"
#include "ftp/mlsd_parser.h"
#include "ftp/name_charset.h"
#include "tests/ftp/ftp_support.h"
#include "tests/support/temp_dir.h"

using namespace ftp_test;

namespace {

constexpr int32_t jan15_2020_123456 = 1579091696;  // 2020-01-15 12:34:56 UTC

struct listed_entry {
    std::string name;
    bool is_dir;
    uint64_t size;
    int32_t modified;
    bool exact;
    uint32_t attributes;
    std::string target;
};

// Parses a machine listing fed in chunks of chunk bytes; the entries as listed.
std::vector<listed_entry> parse_mlsd(const std::string& text, int* flags = nullptr, std::vector<std::string>* refused = nullptr,
                                     size_t chunk = 0, const char* charset = nullptr) {
    vxfile_tree tree;
    auto* folder = new vxfile_node;
    folder->is_dir = 1;
    tree.append_top(folder);
    std::vector<listed_entry> out;
    {
        // A time difference that must not touch machine listing times.
        listing_reader reader(tree, folder, 7200, 0);
        reader.set_format(listing_format::mlsd);
        if (charset) {
            name_charset c;
            EXPECT_TRUE(c.select(charset));
            reader.set_charset(c);
        }
        const size_t step = chunk ? chunk : (text.empty() ? 1 : text.size());
        for (size_t at = 0; at < text.size(); at += step) {
            vxval piece(std::string_view(text).substr(at, step));
            reader.feed(piece);
        }
        const int f = reader.finish();
        if (flags) *flags = f;
        if (refused) *refused = reader.refused_names();
    }
    for (vxfile_node* n = folder->first_child_node(); n; n = n->next_node())
        out.push_back({n->name.str(), n->is_dir != 0, n->size, n->modified, n->time_exact != 0, n->attributes,
                       n->link_target.str()});
    return out;
}

const listed_entry* find(const std::vector<listed_entry>& entries, const std::string& name) {
    for (const listed_entry& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

// ---- FEAT

TEST(Features, ReadsTheFeatureLinesOfRealServers) {
    // The answers of two real servers, as they came.
    const ftp_features a = parse_feat_lines({"211-Features supported:", " EPRT", " EPSV", " MDTM", " MFMT",
                                             " MLST type*;perm*;size*;modify*;unique*;unix.mode;unix.uid;unix.gid;",
                                             " REST STREAM", " SIZE", " TVFS", " UTF8", "211 End FEAT."});
    EXPECT_TRUE(a.known && a.mlsd && a.mfmt && a.utf8 && a.epsv && a.eprt && a.rest_stream && a.size && a.mdtm && a.tvfs);
    EXPECT_TRUE(a.has_fact("UNIX.mode"));
    EXPECT_EQ(a.mlst_default_facts, (std::vector<std::string>{"type", "perm", "size", "modify", "unique"}));
    EXPECT_EQ(a.summary(), "MLSD MFMT UTF8 EPSV EPRT REST-STREAM SIZE MDTM TVFS");

    // vsftpd's: no MLST, no MFMT. A feature line without its leading space still counts; the
    // frame's own words ("211 End") are no feature.
    const ftp_features b = parse_feat_lines({"211-Features:", " UTF8", "EPSV", " REST", " SIZE", "211 MLST End"});
    EXPECT_FALSE(b.mlsd);
    EXPECT_FALSE(b.mfmt);
    EXPECT_FALSE(b.rest_stream);  // REST without STREAM
    EXPECT_TRUE(b.utf8 && b.epsv && b.size);
}

// ---- the machine listing parser

TEST(MachineListing, FillsTheSameNodesWithExactUtcTimes) {
    const std::string text =
        "modify=20200115123456;perm=flcdmpe;type=cdir;unique=FE00UA745AF;UNIX.mode=0755; .\r\n"
        "modify=20200115123456;perm=flcdmpe;type=pdir;unique=FE00UA74595;UNIX.mode=0755; ..\r\n"
        "modify=20200115123456;perm=adfrw;size=6;type=file;unique=FE00UA745B3;UNIX.mode=0644; file.txt\r\n"
        "type=dir;sizd=4096;modify=20200115123456;UNIX.mode=0755; folder\r\n"
        "modify=20261218093737.123;size=5000000000;type=file;unix.mode=0o4755; big with  spaces \r\n"
        "type=OS.unix=slink:file.txt;size=8;modify=20200115123456;UNIX.mode=0777; link\r\n"
        "type=OS.unix=symlink;size=8;modify=20200115123456; other-link\n";
    // Whole, and split at every byte: the same entries either way.
    for (size_t chunk : {size_t(0), size_t(1), size_t(7)}) {
        SCOPED_TRACE(chunk);
        int flags = 0;
        const auto e = parse_mlsd(text, &flags, nullptr, chunk);
        ASSERT_EQ(e.size(), 5u);
        EXPECT_EQ(flags, LISTING_MLSD | LISTING_UNIX);
        // Folders first, as the LIST parser leaves them.
        EXPECT_EQ(e[0].name, "folder");
        EXPECT_TRUE(e[0].is_dir);
        EXPECT_EQ(e[0].size, 4096u);
        const listed_entry* file = find(e, "file.txt");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->size, 6u);
        EXPECT_EQ(file->modified, jan15_2020_123456);  // no time difference on UTC times
        EXPECT_TRUE(file->exact);
        EXPECT_EQ(file->attributes, 0644u);
        // The name is everything behind the first space; a fraction of a second is dropped.
        const listed_entry* big = find(e, "big with  spaces ");
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(big->size, 5000000000u);
        EXPECT_EQ(big->modified, 1797586657);
        EXPECT_EQ(big->attributes, static_cast<uint32_t>(REMOTE_ATTR_SETUID | 0755));
        const listed_entry* link = find(e, "link");
        ASSERT_NE(link, nullptr);
        EXPECT_TRUE(link->attributes & REMOTE_ATTR_LINK);
        EXPECT_EQ(link->target, "file.txt");
        const listed_entry* other = find(e, "other-link");
        ASSERT_NE(other, nullptr);
        EXPECT_TRUE(other->attributes & REMOTE_ATTR_LINK);
        EXPECT_EQ(other->target, "");
    }
}

TEST(MachineListing, HostileLinesNeverBecomeAnotherEntry) {
    struct line_case {
        const char* line;
        const char* taken;  // the entry's name, or null when nothing may be taken
        bool refused;       // logged as a refused name
        bool exact;         // the time counts as exact
    };
    const line_case cases[] = {
        {"size=5;modify=20200115123456; no-type.txt", nullptr, false, false},
        {"type=;size=5; empty-type.txt", nullptr, false, false},
        {"type=OS.unix=chr-13/29;modify=20200115123456; device", nullptr, false, false},
        {"type=file;size=5;modify=20200115123456;no-space.txt", nullptr, false, false},
        {"type=file;size=5;modify=20200115123456; ../escape.txt", nullptr, true, false},
        {"type=file;size=5;modify=20200115123456; /etc/passwd", nullptr, true, false},
        {"type=file;size=5; a/b.txt", nullptr, true, false},
        {"type=file;size=5; bell\x07name", nullptr, true, false},
        {"type=file;size=5; report\rrm", nullptr, true, false},
        {"type=file;size=5; esc\x1b]0;t\x07", nullptr, true, false},
        {"type=dir; .", nullptr, false, false},
        {"type=dir; ..", nullptr, false, false},
        {"type=file; ", nullptr, true, false},
        {"type=cdir; /somewhere/else", nullptr, false, false},
        {"type=pdir; parent", nullptr, false, false},
        // Facts that cannot be read are passed over; the entry stays, without them.
        {"type=file;size=huge;modify=yesterday;UNIX.mode=9999;=x;;junk; bad-facts.txt", "bad-facts.txt", false, false},
        {"type=file;modify=20200231120000; 31-february.txt", "31-february.txt", false, false},
        {"type=file;modify=20200115123456.; trailing-dot.txt", "trailing-dot.txt", false, false},
        {"type=file;modify=2020011512345; short-time.txt", "short-time.txt", false, false},
        {"type=file;modify=20200115123456; exact.txt", "exact.txt", false, true},
        // The first type counts; a second cannot turn the file into a folder.
        {"type=file;type=dir;size=1; twice.txt", "twice.txt", false, false},
        {"TYPE=FILE;SIZE=1;MODIFY=20200115123456; upper.txt", "upper.txt", false, true},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> refused;
        const auto e = parse_mlsd(std::string(c.line) + "\r\n", nullptr, &refused);
        if (!c.taken) {
            EXPECT_TRUE(e.empty());
        } else {
            ASSERT_EQ(e.size(), 1u);
            EXPECT_EQ(e[0].name, c.taken);
            EXPECT_FALSE(e[0].is_dir);
            EXPECT_EQ(e[0].exact, c.exact);
            if (!c.exact) {
                EXPECT_EQ(e[0].modified, 0);
            }
            EXPECT_EQ(e[0].attributes, 0u);
        }
        EXPECT_EQ(refused.size(), c.refused ? 1u : 0u);
    }
}

TEST(MachineListing, FactsOfOneEntryAndTheTimeFormat) {
    struct time_case {
        const char* text;
        bool ok;
        int32_t seconds;
    };
    const time_case times[] = {
        {"19700101000000", true, 0},
        {"20380119031407", true, INT32_MAX},
        {"20200115123456.999999999", true, jan15_2020_123456},
        {"20200115123456.1234567890", false, 0},  // ten digits of fraction
        {"20200115123456Z", false, 0},
        {"20201315123456", false, 0},
        {"20200230000000", false, 0},
        {"20200229000000", true, 1582934400},
        {"20200115246000", false, 0},
        {"+0200115123456", false, 0},
    };
    for (const time_case& t : times) {
        SCOPED_TRACE(t.text);
        int32_t out = -1;
        EXPECT_EQ(parse_mlsd_time(t.text, out), t.ok);
        if (t.ok) {
            EXPECT_EQ(out, t.seconds);
        }
    }
    // An MLST answer line: the path may be a whole one.
    std::string_view facts, name;
    ASSERT_TRUE(split_mlsd_entry("type=file;size=42;modify=20200115123456; /dir/a b\r\n", facts, name));
    EXPECT_EQ(name, "/dir/a b");
    mlsd_facts f;
    ASSERT_TRUE(parse_mlsd_facts(facts, f));
    EXPECT_TRUE(f.has_size && f.size == 42u && f.has_modify && f.modify == jan15_2020_123456);
}

// ---- names and character sets

TEST(NameCharset, ConvertsBothWaysAndNeverMangles) {
    struct charset_case {
        const char* charset;
        std::string server;  // the bytes on the server
        std::string local;   // what the user sees (UTF-8)
    };
    const charset_case cases[] = {
        {"ISO-8859-1", "caf\xe9.txt", "caf\xc3\xa9.txt"},
        {"WINDOWS-1251", "\xcf\xf0\xe8\xe2\xe5\xf2.txt", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.txt"},
        {"SHIFT_JIS", "\x93\xfa\x96\x7b.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt"},
        {"UTF-8", "caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
    };
    for (const charset_case& c : cases) {
        SCOPED_TRACE(c.charset);
        name_charset n;
        ASSERT_TRUE(n.select(c.charset));
        std::string out;
        EXPECT_TRUE(n.to_local(c.server, out));
        EXPECT_EQ(out, c.local);
        EXPECT_TRUE(n.to_server(c.local, out));
        EXPECT_EQ(out, c.server);
        // A copy converts on its own (each thread has one).
        name_charset copy(n);
        EXPECT_TRUE(copy.to_server(c.local, out));
        EXPECT_EQ(out, c.server);
    }

    name_charset utf8;
    ASSERT_TRUE(utf8.select("utf8"));
    std::string shown;
    // Bytes that are not UTF-8 are shown escaped, each distinct, and the escaped name is
    // refused on the way back: it is no name the server has.
    EXPECT_FALSE(utf8.to_local("caf\xe9.txt", shown));
    EXPECT_EQ(shown, "caf\xef\xbf\xbd" "E9.txt");
    std::string other;
    EXPECT_FALSE(utf8.to_local("caf\xe8.txt", other));
    EXPECT_NE(shown, other);
    std::string sent;
    EXPECT_FALSE(utf8.to_server(shown, sent));
    EXPECT_FALSE(utf8.to_server("RETR caf\xe9.txt", sent));  // not UTF-8 at all

    name_charset latin1;
    ASSERT_TRUE(latin1.select("ISO-8859-1"));
    EXPECT_FALSE(latin1.to_server("price \xe2\x82\xac.txt", sent));  // the euro sign has no Latin-1 byte
    name_charset sjis;
    ASSERT_TRUE(sjis.select("SHIFT_JIS"));
    EXPECT_FALSE(sjis.to_local("\x93.txt", shown));  // a lead byte without its trail byte
    EXPECT_EQ(shown.substr(0, 5), "\xef\xbf\xbd" "93");

    name_charset unknown;
    EXPECT_FALSE(unknown.select("NO-SUCH-SET-42"));
    EXPECT_FALSE(unknown.converts());
    name_charset automatic;
    ASSERT_TRUE(automatic.select(""));
    EXPECT_TRUE(automatic.to_local("caf\xe9", shown));  // as they come
    EXPECT_EQ(shown, "caf\xe9");
}

TEST(MachineListing, NamesAreConvertedBeforeTheyAreChecked) {
    std::vector<std::string> refused;
    const auto e = parse_mlsd(
        "type=file;size=1; caf\xe9.txt\r\n"
        "type=file;size=1; a\x9b" "31m\r\n",  // in Latin-1 0x9B is a terminal's CSI
        nullptr, &refused, 0, "ISO-8859-1");
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].name, "caf\xc3\xa9.txt");
    // A C1 control character is shown escaped, like a byte that does not convert.
    EXPECT_EQ(e[1].name, "a\xef\xbf\xbd" "9B31m");
    EXPECT_EQ(refused.size(), 0u);
}

// ---- the scripted server

class ScriptedMachineListing : public ::testing::Test {
protected:
    void start(const std::string& scenario) {
        server_ = std::make_unique<scripted_server>(scenario);
        ASSERT_GT(server_->port(), 0);
        configure(ftp_, server_->login());
        ftp_.timeout = 5;
        ftp_.accept_wait = 3;
        log_.attach(ftp_);
        ASSERT_EQ(ftp_.log_in(), 0) << log_.all();
    }
    void TearDown() override { ftp_.log_out(); }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (vxfile_node* n = ftp_.current_node->first_child_node(); n; n = n->next_node()) out.push_back(n->name.str());
        return out;
    }
    int commands(const std::string& verb) {
        std::lock_guard<std::mutex> guard(log_.lock);
        int n = 0;
        for (const std::string& l : log_.lines)
            if (l.rfind("> " + verb, 0) == 0) ++n;
        return n;
    }

    std::unique_ptr<scripted_server> server_;
    ftp_control ftp_;
    log_collector log_;
};

TEST_F(ScriptedMachineListing, HostileListingKeepsTheGoodEntriesOnly) {
    start("mlsd-hostile");
    EXPECT_TRUE(ftp_.features().mlsd);
    EXPECT_TRUE(ftp_.uses_mlsd());
    // The Unix mode is offered but not sent unasked: the client asks for its facts once.
    EXPECT_EQ(commands("OPTS MLST type;size;modify;unix.mode;perm;unique;"), 1) << log_.all();
    EXPECT_TRUE(log_.contains("Server features: MLSD MFMT UTF8 SIZE")) << log_.all();
    ASSERT_EQ(ftp_.print_directory(), 0);
    ASSERT_EQ(ftp_.list_directory(""), 0) << log_.all();
    EXPECT_EQ(commands("MLSD"), 1);
    EXPECT_EQ(commands("LIST"), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"sub folder", "good.txt", "link", "bad-date.txt", "bad-facts.txt",
                                                 " two spaces.txt"}));
    const vxfile_node* good = ftp_.current_node->first_child_node()->next_node();
    EXPECT_EQ(good->modified, jan15_2020_123456);
    EXPECT_TRUE(good->time_exact);
    EXPECT_EQ(good->attributes, 0640u);
    // Each unsafe name is logged, escaped.
    EXPECT_TRUE(log_.contains("\"../escape.txt\"")) << log_.all();
    EXPECT_TRUE(log_.contains("\"a/b.txt\""));
    EXPECT_TRUE(log_.contains("bell\\x07name")) << log_.all();
    EXPECT_TRUE(log_.contains("report\\x0drm"));
}

TEST_F(ScriptedMachineListing, EndlessAndOverlongListingsAreBounded) {
    start("mlsd-hostile");
    ASSERT_EQ(ftp_.print_directory(), 0);
    ASSERT_EQ(ftp_.list_directory(""), 0);
    const std::vector<std::string> before = names();
    ftp_.listing_bounds.max_entries = 5000;
    ftp_.listing_bounds.max_line = 4096;
    struct bound_case {
        const char* path;
        int result;
    };
    for (const bound_case& c : {bound_case{"endless", FTP_LISTING_TOO_LARGE}, bound_case{"long-line", FTP_LISTING_LINE_TOO_LONG}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ftp_.list_directory(c.path), c.result) << log_.all();
        // The folder keeps what it had: a listing that failed never looks like deletions.
        EXPECT_EQ(names(), before);
        // The session goes on.
        EXPECT_EQ(ftp_.print_directory(), 0) << log_.all();
    }
}

TEST_F(ScriptedMachineListing, ServerWithoutFeatGetsTheCommandsOfBefore) {
    start("plain");
    EXPECT_FALSE(ftp_.features().known);
    EXPECT_TRUE(log_.contains("< 502 Command not implemented."));
    EXPECT_FALSE(ftp_.uses_mlsd());
    ASSERT_EQ(ftp_.print_directory(), 0);
    ASSERT_EQ(ftp_.list_directory(""), 0) << log_.all();
    EXPECT_EQ(commands("LIST"), 1);
    EXPECT_EQ(commands("MLSD"), 0);
    EXPECT_EQ(commands("OPTS"), 0);
    // The listing is LIST's: times of the listing are not exact.
    ASSERT_NE(ftp_.current_node->first_child_node(), nullptr);
    EXPECT_FALSE(ftp_.current_node->first_child_node()->time_exact);
    // Forcing MLSD on it is the user's choice: the refusal is an error, not a silent LIST.
    ftp_.list_mode = LIST_MODE_MLSD;
    EXPECT_NE(ftp_.list_directory(""), 0);
    EXPECT_EQ(commands("MLSD"), 1);
}

TEST_F(ScriptedMachineListing, MlstTellsWhatAPathIs) {
    start("mlsd-hostile");
    mlsd_facts f;
    ASSERT_EQ(ftp_.machine_facts("target", f), 0) << log_.all();
    EXPECT_TRUE(f.has_type && !f.is_dir && !f.is_link);
    EXPECT_EQ(f.size, 42u);
    EXPECT_EQ(f.modify, jan15_2020_123456);
}

// ---- real servers

class RealMachineListing : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_from_env(GetParam(), server_));
        configure(ftp_, server_);
        log_.attach(ftp_);
    }
    void TearDown() override { ftp_.log_out(); }
    void log_in() {
        ASSERT_EQ(ftp_.log_in(), 0) << log_.all();
        ASSERT_EQ(ftp_.go_to_start_directory(), 0) << log_.all();
    }
    vxfile_node* child(const std::string& name) {
        for (vxfile_node* n = ftp_.current_node->first_child_node(); n; n = n->next_node())
            if (n->name.text().view() == name) return n;
        return nullptr;
    }
    int commands(const std::string& verb) {
        std::lock_guard<std::mutex> guard(log_.lock);
        int n = 0;
        for (const std::string& l : log_.lines)
            if (l.rfind("> " + verb, 0) == 0) ++n;
        return n;
    }
    bool offers_mlsd() const { return std::string(GetParam()) != "VSFTPD"; }

    server_login server_;
    ftp_control ftp_;
    log_collector log_;
    temp_dir local_;
};

TEST_P(RealMachineListing, ListsTheFixtureFolderExactly) {
    // A time difference that LIST times would take and machine listing times must not.
    ftp_.time_difference = 3600;
    log_in();
    EXPECT_TRUE(log_.contains("> FEAT"));
    EXPECT_TRUE(log_.contains("Server features: "));
    EXPECT_EQ(ftp_.uses_mlsd(), offers_mlsd());
    ASSERT_EQ(ftp_.change_directory("dir"), 0);
    ASSERT_EQ(ftp_.list_directory(""), 0) << log_.all();
    EXPECT_EQ(commands("MLSD"), offers_mlsd() ? 1 : 0);
    EXPECT_EQ(commands("LIST"), offers_mlsd() ? 0 : 1);
    vxfile_node* folder = child("folder");
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->is_dir);
    vxfile_node* file = child("file.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size, 6u);
    // Every server names its files in UTF-8 here.
    ASSERT_NE(child("caf\xc3\xa9.txt"), nullptr) << log_.all();
    ASSERT_NE(child("name with spaces.txt"), nullptr);
    EXPECT_EQ(child("name with spaces.txt")->size, 7u);
    EXPECT_EQ(ftp_.charset().mode(), name_charset::kind::utf8);  // all four announce UTF8
    if (offers_mlsd()) {
        // The second of the fixture's time, in UTC, whatever the time difference.
        EXPECT_EQ(folder->modified, jan15_2020_123456);
        EXPECT_TRUE(folder->time_exact);
        EXPECT_EQ(file->attributes & 0777, 0644u);  // the mode, asked for where not sent unasked
        EXPECT_TRUE(ftp_.listing_flags & LISTING_UNIX);
        // The folder's own entries are no entries of it.
        EXPECT_EQ(child("."), nullptr);
        EXPECT_EQ(child(".."), nullptr);
    } else {
        EXPECT_FALSE(folder->time_exact);
        EXPECT_EQ(folder->modified, 1579046400 - 3600);  // "Jan 15 2020", shifted by the difference
    }
}

TEST_P(RealMachineListing, ForcedListAndMachineTimesNeedNoTimeDifference) {
    ftp_.list_mode = LIST_MODE_LIST;
    log_in();
    EXPECT_FALSE(ftp_.uses_mlsd());
    ASSERT_EQ(ftp_.change_directory("dir"), 0);
    ASSERT_EQ(ftp_.list_directory(""), 0);
    EXPECT_EQ(commands("MLSD"), 0);
    ASSERT_NE(child("link"), nullptr);
    EXPECT_TRUE(child("link")->is_link());
    EXPECT_FALSE(child("folder")->time_exact);
    ftp_.log_out();
    if (!offers_mlsd()) return;

    // With machine listings there is no difference to detect and nothing is uploaded for it.
    ftp_.list_mode = LIST_MODE_AUTO;
    log_in();
    ASSERT_EQ(ftp_.list_directory(""), 0);
    const int stored = commands("STOR");
    ASSERT_EQ(ftp_.detect_time_difference(), 0) << log_.all();
    EXPECT_EQ(ftp_.time_difference, 0);
    EXPECT_EQ(commands("STOR"), stored);
}

TEST_P(RealMachineListing, UploadsKeepTheLocalTimeWhereTheServerHasMfmt) {
    log_in();
    const bool has_mfmt = ftp_.features().mfmt;
    EXPECT_EQ(has_mfmt, offers_mlsd());  // of these four, vsftpd alone lacks both
    const std::string local = local_.file("stamped.txt");
    ASSERT_TRUE(write_bytes(local, "stamped"));
    const struct timeval times[2] = {{1262304000, 0}, {1262304000, 0}};  // 2010-01-01 00:00:00
    ASSERT_EQ(::utimes(local.c_str(), times), 0);
    struct upload_case {
        uint8_t set_upload_time;
        uint8_t set_file_time;
        bool stamped;
    };
    const std::string remote = "mfmt_" + server_.key + ".txt";
    for (const upload_case& c : {upload_case{0, 0, false}, upload_case{1, 0, true}, upload_case{0, 1, true}}) {
        SCOPED_TRACE(std::to_string(c.set_upload_time) + std::to_string(c.set_file_time));
        ftp_.set_upload_time = c.set_upload_time;
        ftp_.set_file_time = c.set_file_time;
        const int mfmt_before = commands("MFMT");
        ftp_.local_path.assign(local.c_str());
        ASSERT_EQ(ftp_.transfer(false, remote, TRANSFER_BINARY, &ftp_control::store), 0) << log_.all();
        struct stat st {};
        ASSERT_EQ(::stat((server_.home + "/" + remote).c_str(), &st), 0);
        const bool stamped = c.stamped && has_mfmt;
        EXPECT_EQ(commands("MFMT") - mfmt_before, stamped ? 1 : 0);
        if (stamped) {
            EXPECT_EQ(st.st_mtime, 1262304000);
        } else {
            EXPECT_GT(st.st_mtime, 1262304000 + 86400);
        }
    }
    EXPECT_EQ(ftp_.delete_file(remote), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, RealMachineListing, ::testing::Values("PY", "VSFTPD", "PROFTPD", "PUREFTPD"),
                         [](const auto& info) { return std::string(info.param); });

// A legacy name on disk: vsftpd sends the bytes as they are.
class LegacyNames : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_from_env("VSFTPD", server_));
        folder_ = server_.home + "/charset";
        ::mkdir(folder_.c_str(), 0755);
        chown_to_ftp_user(folder_);
        ASSERT_TRUE(write_bytes(folder_ + "/caf\xe9.txt", "latin-1 bytes"));
        chown_to_ftp_user(folder_ + "/caf\xe9.txt");
        ASSERT_TRUE(write_bytes(folder_ + "/\xcf\xf0\xe8\xe2\xe5\xf2.txt", "windows-1251 bytes"));
        chown_to_ftp_user(folder_ + "/\xcf\xf0\xe8\xe2\xe5\xf2.txt");
        configure(ftp_, server_);
        log_.attach(ftp_);
    }
    void TearDown() override { ftp_.log_out(); }
    void log_in(const char* charset) {
        ftp_.charset_name = charset;
        ASSERT_EQ(ftp_.log_in(), 0) << log_.all();
        ASSERT_EQ(ftp_.change_directory("/charset"), 0) << log_.all();
        ASSERT_EQ(ftp_.list_directory(""), 0) << log_.all();
    }
    bool listed(const std::string& name) {
        for (vxfile_node* n = ftp_.current_node->first_child_node(); n; n = n->next_node())
            if (n->name.text().view() == name) return true;
        return false;
    }

    server_login server_;
    std::string folder_;
    ftp_control ftp_;
    log_collector log_;
    temp_dir local_;
};

TEST_F(LegacyNames, ALatinOneSiteReadsAndWritesItsNames) {
    log_in("ISO-8859-1");
    EXPECT_FALSE(log_.contains("> OPTS UTF8 ON"));
    ASSERT_TRUE(listed("caf\xc3\xa9.txt")) << log_.all();
    ftp_.local_path.assign(local_.file("down.txt").c_str());
    ASSERT_EQ(ftp_.transfer(true, "caf\xc3\xa9.txt", TRANSFER_BINARY, &ftp_control::retrieve), 0) << log_.all();
    EXPECT_EQ(read_bytes(local_.file("down.txt")), "latin-1 bytes");
    // An upload lands under the Latin-1 bytes of its name.
    ASSERT_TRUE(write_bytes(local_.file("up.txt"), "up"));
    ftp_.local_path.assign(local_.file("up.txt").c_str());
    ASSERT_EQ(ftp_.transfer(false, "na\xc3\xafve.txt", TRANSFER_BINARY, &ftp_control::store), 0) << log_.all();
    EXPECT_EQ(read_bytes(folder_ + "/na\xefve.txt"), "up");
    // A name Latin-1 cannot hold is refused before anything is sent.
    const size_t lines = log_.lines.size();
    EXPECT_EQ(ftp_.transfer(false, "price \xe2\x82\xac.txt", TRANSFER_BINARY, &ftp_control::store), FTP_NAME_NOT_CONVERTIBLE);
    EXPECT_FALSE(log_.contains("> STOR price"));
    EXPECT_GT(log_.lines.size(), lines);  // the refusal is logged
    EXPECT_TRUE(ftp_.logged_in);
    ::unlink((folder_ + "/na\xefve.txt").c_str());
}

TEST_F(LegacyNames, AWindows1251SiteShowsCyrillicNames) {
    log_in("WINDOWS-1251");
    EXPECT_TRUE(listed("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.txt")) << log_.all();
}

TEST_F(LegacyNames, TheUtf8SiteShowsALegacyNameEscapedAndNeverWritesIt) {
    log_in("");  // automatic: vsftpd announces UTF8
    EXPECT_TRUE(log_.contains("> OPTS UTF8 ON"));
    const std::string escaped = "caf\xef\xbf\xbd" "E9.txt";
    ASSERT_TRUE(listed(escaped)) << log_.all();
    EXPECT_FALSE(listed("caf\xe9.txt"));
    // Neither reading nor writing reaches a file under another name.
    ftp_.local_path.assign(local_.file("x.txt").c_str());
    EXPECT_EQ(ftp_.transfer(true, escaped, TRANSFER_BINARY, &ftp_control::retrieve), FTP_NAME_NOT_CONVERTIBLE);
    EXPECT_EQ(ftp_.delete_file(escaped), FTP_NAME_NOT_CONVERTIBLE);
    EXPECT_FALSE(log_.contains("> RETR caf"));
    EXPECT_FALSE(log_.contains("> DELE caf"));
    struct stat st {};
    EXPECT_EQ(::stat((folder_ + "/caf\xe9.txt").c_str(), &st), 0);
    vxval message;
    ftp_.error_text(FTP_NAME_NOT_CONVERTIBLE, message);
    EXPECT_NE(message.str().find(escaped), std::string::npos);
}

}  // namespace
