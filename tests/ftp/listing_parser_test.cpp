/*
 * Checks how the listing parser turns FTP directory listings into child nodes of a folder. Text
 * enters at three levels: parse_listing_line takes one line, listing_reader takes chunks between
 * feed and finish, and parse_listing drains a pipe that another thread may fill. The helpers copy
 * the resulting nodes into plain entry values, so a test compares whole folders with one expected
 * table. Finishing a reader is what replaces the folder's children, so the failure tests stop
 * short of that and expect the old ones back. The later tests cover permission texts and date
 * conversions directly, without a tree.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ftp/ftp_reply.h"
#include "ftp/listing_modes.h"
#include "ftp/listing_parser.h"
#include "ftp/listing_time.h"
#include "tests/support/temp_dir.h"

namespace {

// Builds expected times from calendar fields with timegm, which reads them as UTC, so the results
// do not depend on the time zone of the test machine. The cast holds only for dates up to
// 2038-01-19 03:14:07.
int32_t utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<int32_t>(timegm(&t));
}

// When the captured sample listings were taken.
const int32_t capture_now = utc(2026, 12, 15, 11, 41);

// A copy of the node fields the tests compare. It holds no pointer into the tree, so it stays
// valid after the tree is gone. The target has a default, so table rows for plain files and
// folders can leave it out.
struct entry {
    std::string name;
    bool dir;
    uint64_t size;
    int32_t modified;
    uint32_t attributes;
    std::string target = "";

    bool operator==(const entry& o) const {
        return name == o.name && dir == o.dir && size == o.size && modified == o.modified &&
               attributes == o.attributes && target == o.target;
    }
};

// Lets gtest print an entry when a comparison fails. std::oct stays set on the stream, so std::dec
// has to follow or later numbers would come out in octal.
std::ostream& operator<<(std::ostream& out, const entry& e) {
    return out << "{" << e.name << (e.dir ? " dir" : " file") << " size " << e.size << " modified " << e.modified
               << " attributes 0" << std::oct << e.attributes << std::dec << " target '" << e.target << "'}";
}

// Copies the children in sibling order and checks the back links on the way: each child must name
// the folder as its parent and the child before it as prev, with null for the first. These checks
// are EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<entry> entries(const vxfile_node* folder) {
    std::vector<entry> out;
    const vxnode* prev = nullptr;
    for (const vxfile_node* n = folder->first_child_node(); n; n = n->next_node()) {
        EXPECT_EQ(n->parent, folder) << n->name.text().str();
        EXPECT_EQ(n->prev, prev) << n->name.text().str();
        prev = n;
        out.push_back({n->name.text().str(), n->is_dir != 0, n->size, n->modified, n->attributes,
                       n->link_target.text().str()});
    }
    return out;
}

std::string read_listing(const std::string& name) {
    return read_bytes(std::string(KQV_SOURCE_DIR) + "/tests/data/listings/" + name);
}

// A remote tree with its root folder, filled by one listing.
struct listed {
    vxfile_tree tree;
    vxfile_node* folder = nullptr;
    // What finish returned. It stays 0 when a test drives its own reader on this tree.
    int flags = 0;

    listed() {
        // The folder is handed to the tree and this struct does not delete it; the pointer is kept
        // only to reach the root quickly.
        folder = new vxfile_node;
        folder->is_dir = 1;
        tree.append_top(folder);
    }
};

// Feeds text in chunks of chunk_size bytes (0: all at once).
std::unique_ptr<listed> parse_text(const std::string& text, int32_t now = capture_now, int32_t time_difference = 0,
                                   size_t chunk_size = 0) {
    // Kept on the heap so that returning the result moves only a pointer, and the tree and folder
    // the reader worked on keep their addresses.
    auto result = std::make_unique<listed>();
    listing_reader reader(result->tree, result->folder, time_difference, now);
    // The step must not be 0 or the loop would not advance, hence 1 for an empty text, where the
    // loop does not run at all. With 10 bytes and a chunk size of 3 the feeds start at 0, 3, 6 and
    // 9, and substr cuts the last one to a single byte.
    const size_t step = chunk_size ? chunk_size : (text.empty() ? 1 : text.size());
    for (size_t at = 0; at < text.size(); at += step) {
        vxval chunk(std::string_view(text).substr(at, step));
        reader.feed(chunk);
    }
    // The new children reach the folder only here, and a last line without a line end is taken in
    // at this point too.
    result->flags = reader.finish();
    return result;
}

// The result of one line and the nodes it left.
struct line_result {
    // Kept apart from the nodes because a recognised line whose name is refused returns
    // LISTING_UNIX and still leaves no node, while a line that is not understood returns 0.
    int result;
    std::vector<entry> nodes;
};

// A parser state over a fresh folder with its holder, as the reader sets it up.
struct line_session {
    // Declared before the state, so it is destroyed after it: the state holds pointers to this
    // tree and its nodes.
    listed l;
    listing_state state;

    line_session() {
        state.tree = &l.tree;
        state.folder = l.folder;
        auto holder = std::make_unique<vxfile_node>();
        // The pointer must be taken before release hands the holder to the tree, because the
        // unique_ptr is empty afterwards.
        state.holder = holder.get();
        l.tree.append_child(holder.release(), l.folder);
    }
    // The current year is derived from now, so the two have to change together. Nothing else in
    // the state is reset, which lets a test change the time between lines and see whether a
    // remembered date is wrongly reused.
    void set_time(int32_t now, int32_t time_difference) {
        state.now = now;
        state.current_year = utc_year_of(now);
        state.time_difference = time_difference;
    }
};

// Parses one line over a fresh session and returns copies of the nodes, folders first and files
// after them. The holder is itself a child of the folder and has to be skipped, or it would show
// up as an extra entry.
line_result parse_one(const std::string& line, int32_t now = capture_now, int32_t time_difference = 0) {
    line_session session;
    session.set_time(now, time_difference);
    listed& l = session.l;
    listing_state& state = session.state;
    line_result r;
    r.result = parse_listing_line(line, state);
    // Files wait under the holder; gather them the way the reader does at the end.
    for (vxfile_node* n = l.folder->first_child_node(); n; n = n->next_node())
        if (n != state.holder) r.nodes.push_back({n->name.text().str(), n->is_dir != 0, n->size, n->modified,
                                                  n->attributes, n->link_target.text().str()});
    for (vxfile_node* n = state.holder->first_child_node(); n; n = n->next_node()) {
        // Files hang in the holder's child list, but their parent pointer already names the real
        // folder.
        EXPECT_EQ(n->parent, l.folder);
        r.nodes.push_back({n->name.text().str(), n->is_dir != 0, n->size, n->modified, n->attributes,
                           n->link_target.text().str()});
    }
    return r;
}

// What each Unix-style sample must produce. The link stands among the folders because a listed
// link counts as a folder until it is resolved, and 0x1000 in its attributes marks it as a link.
// The 2020 entries have no time of day, so they fall on midnight.
const std::vector<entry> unix_sample = {
    {"folder", true, 4096, utc(2020, 1, 15), 0755},
    {"link", true, 8, utc(2026, 12, 15, 10, 50), 0777 | 0x1000, "file.txt"},
    {"caf\xc3\xa9.txt", false, 5, utc(2026, 12, 15, 10, 50), 0644},
    {"file.txt", false, 6, utc(2026, 12, 15, 10, 50), 0644},
    {"name with spaces.txt", false, 7, utc(2026, 12, 15, 10, 50), 0644},
    {"old.txt", false, 4, utc(2020, 1, 15), 0644},
};

// The same folder in DOS style. That format has no permission column, so every entry gets 0777,
// and the link appears as an ordinary file with the 6 bytes of file.txt. Old entries keep their
// time of day here, unlike in the Unix samples.
const std::vector<entry> dos_sample = {
    {"folder", true, 0, utc(2020, 1, 15, 12, 34), 0777},
    {"caf\xc3\xa9.txt", false, 5, utc(2026, 12, 15, 10, 50), 0777},
    {"file.txt", false, 6, utc(2026, 12, 15, 10, 50), 0777},
    {"link", false, 6, utc(2026, 12, 15, 10, 50), 0777},
    {"name with spaces.txt", false, 7, utc(2026, 12, 15, 10, 50), 0777},
    {"old.txt", false, 4, utc(2020, 1, 15, 12, 34), 0777},
};

}  // namespace

TEST(listing_parser, captured_server_listings_in_any_chunking) {
    const struct {
        const char* file;
        int flags;
        const std::vector<entry>* expected;
    } samples[] = {
        {"proftpd.txt", LISTING_UNIX, &unix_sample},   {"pure-ftpd.txt", LISTING_UNIX, &unix_sample},
        {"pyftpdlib.txt", LISTING_UNIX, &unix_sample}, {"vsftpd.txt", LISTING_UNIX, &unix_sample},
        {"pyftpdlib-dos.txt", LISTING_DOS, &dos_sample},
    };
    for (const auto& s : samples) {
        const std::string text = read_listing(s.file);
        // Stops with the file name if a sample could not be read, instead of failing later with a
        // confusing list difference.
        ASSERT_FALSE(text.empty()) << s.file;
        // A chunk size of 1 splits every line, every CR LF pair and every multi-byte character
        // between two feeds, so the reader has to carry the unfinished part over. Size 0 hands
        // over the whole text and serves as the plain case.
        for (size_t chunk : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(7), size_t(64)}) {
            auto l = parse_text(text, capture_now, 0, chunk);
            EXPECT_EQ(l->flags, s.flags) << s.file << " chunk " << chunk;
            EXPECT_EQ(entries(l->folder), *s.expected) << s.file << " chunk " << chunk;
            EXPECT_EQ(l->folder->needs_listing, 0);
        }
        // Without its last line end, the last line still counts.
        std::string cut = text;
        while (!cut.empty() && (cut.back() == '\n' || cut.back() == '\r')) cut.pop_back();
        // The temporary tree lives until the end of the full expression, long enough for entries
        // to copy the nodes out.
        EXPECT_EQ(entries(parse_text(cut)->folder), *s.expected) << s.file;
    }

    // The listed link resolves to the listed file and becomes a file itself.
    auto l = parse_text(read_listing("vsftpd.txt"));
    vxfile_node* link = l->tree.find_path("/link", nullptr);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(l->tree.resolve_link(link), l->tree.find_path("/file.txt", nullptr));
    // This must come after the link was looked up and resolved above: straight after parsing the
    // link still counts as a folder, as the expected table shows.
    EXPECT_EQ(link->is_dir, 0);
    EXPECT_EQ(l->tree.find_path("/old.txt", nullptr)->extension.text().str(), ".txt");
}

TEST(listing_parser, a_new_listing_replaces_the_folder_children_and_applies_the_time_difference) {
    auto l = parse_text(read_listing("vsftpd.txt"));
    {
        // A time difference of 3600 means the server clock is an hour ahead, and it is subtracted:
        // midnight on Jan 15 2004 becomes 23:00 on Jan 14. It applies to dates without a time of
        // day as well.
        listing_reader reader(l->tree, l->folder, 3600, capture_now);
        vxval chunk("drwxr-xr-x 2 owner group 4096 Jan 15  2004 pub\r\n-rw-r--r-- 1 o g 1 Jan 15  2004 a\r\n");
        reader.feed(chunk);
        EXPECT_EQ(reader.finish(), LISTING_UNIX);
    }
    EXPECT_EQ(entries(l->folder), (std::vector<entry>{{"pub", true, 4096, utc(2004, 1, 15) - 3600, 0755},
                                                      {"a", false, 1, utc(2004, 1, 15) - 3600, 0644}}));
    // Folders first, then files, each in listing order.
    {
        listing_reader reader(l->tree, l->folder, 0, capture_now);
        vxval chunk("-rw-r--r-- 1 o g 1 Jan 15  2004 f1\n-rw-r--r-- 1 o g 1 Jan 15  2004 f2\n"
                    "drwxr-xr-x 2 o g 0 Jan 15  2004 d1\n");
        reader.feed(chunk);
        reader.finish();
    }
    std::vector<std::string> names;
    for (const entry& e : entries(l->folder)) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"d1", "f1", "f2"}));
}

// A listing that does not come whole (stopped, or past a bound) must not look like a folder
// that lost entries: the folder keeps its children as they were.
TEST(listing_parser, a_listing_that_breaks_off_leaves_the_old_children) {
    // Has no line end, so the length bound must act on the pending text and cannot wait for the
    // line to be complete. The good line before it takes 35 bytes, so with chunks of 40 the
    // pending part grows to 5, 45, 85 and then 125 bytes, past the bound of 100 in the fourth
    // chunk.
    const std::string endless_line(300, 'x');
    std::string many;
    // Each line is 35 bytes, 175 in all. The byte bound of 100 is therefore crossed in the third
    // chunk, at 120 bytes, and the entry bound of 3 by the fourth line.
    for (int i = 0; i < 5; ++i) many += "-rw-r--r-- 1 o g 1 Jan 15  2004 n" + std::to_string(i) + "\n";
    const struct {
        const char* what;
        std::string text;
        // The values are, in order, the bounds on line length, entries, bytes and memory, and -1
        // switches a bound off. Rows that give three values leave the memory bound at its default.
        listing_limits limits;
        int failure;  // 0: the reader is left without finish
    } cases[] = {
        {"left unfinished", many, listing_limits(), 0},
        {"line too long", "-rw-r--r-- 1 o g 1 Jan 15  2004 ok\n" + endless_line, {100, -1, -1}, FTP_LISTING_LINE_TOO_LONG},
        {"too many entries", many, {-1, 3, -1}, FTP_LISTING_TOO_LARGE},
        {"too many bytes", many, {-1, -1, 100}, FTP_LISTING_TOO_LARGE},
        {"too much memory", many, {-1, -1, -1, 2 * static_cast<int64_t>(sizeof(vxfile_node))}, FTP_LISTING_TOO_LARGE},
    };
    for (const auto& c : cases) {
        auto l = parse_text("drwxr-xr-x 2 o g 0 Jan 15  2004 old-dir\n-rw-r--r-- 1 o g 1 Jan 15  2004 old-file\n");
        // The first parse cleared this mark. Setting it again shows whether a broken-off listing
        // clears it by mistake, since the folder would then pass as freshly listed.
        l->folder->needs_listing = 1;
        {
            // The reader's scope ends before the folder is inspected. In the unfinished case
            // neither finish nor abandon is called, so the old children have to be back once the
            // reader is destroyed.
            listing_reader reader(l->tree, l->folder, 0, capture_now, c.limits);
            bool fed = true;
            // In small chunks, as a network delivers them: the bound must hold per chunk.
            for (size_t at = 0; at < c.text.size() && fed; at += 40) {
                vxval chunk(std::string_view(c.text).substr(at, 40));
                // A false return ends the loop: once a bound is crossed, the rest of the text is
                // not fed.
                fed = reader.feed(chunk);
            }
            EXPECT_EQ(reader.failure(), c.failure) << c.what;
            EXPECT_EQ(fed, c.failure == 0) << c.what;
            if (c.failure) {
                EXPECT_FALSE(reader.failure_text().empty()) << c.what;
                reader.abandon();
            }
        }
        std::vector<std::string> names;
        for (const entry& e : entries(l->folder)) names.push_back(e.name);
        EXPECT_EQ(names, (std::vector<std::string>{"old-dir", "old-file"})) << c.what;
        EXPECT_EQ(l->folder->needs_listing, 1) << c.what;
    }
}

// The memory bound counts what each entry holds, its name included: thirty entries with short
// names fit where thirty with long names do not.
TEST(listing_parser, the_memory_bound_counts_the_names_as_well_as_the_entries) {
    // Makes lines whose names have exactly name_length bytes. The number in front keeps them
    // distinct: with length 8, entry 0 is 0nnnnnnn and entry 29 is 29nnnnnn.
    auto lines = [](int count, size_t name_length) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            std::string name = std::to_string(i);
            name.resize(name_length, 'n');
            text += "-rw-r--r-- 1 o g 1 Jan 15  2004 " + name + "\n";
        }
        return text;
    };
    // Room for 40 records plus 2560 bytes. Thirty names of 8 bytes add 240, while thirty of 250
    // bytes add 7500, which goes over the bound as long as ten records take less than 4940 bytes.
    // If vxfile_node grows towards that, the long case has to be made larger.
    const int64_t bound = 40 * static_cast<int64_t>(sizeof(vxfile_node) + 64);
    const struct {
        const char* what;
        std::string text;
        int failure;
    } cases[] = {
        {"short names", lines(30, 8), 0},
        {"long names", lines(30, 250), FTP_LISTING_TOO_LARGE},
    };
    for (const auto& c : cases) {
        listed l;
        listing_reader reader(l.tree, l.folder, 0, capture_now, listing_limits{-1, -1, -1, bound});
        vxval chunk(c.text);
        EXPECT_EQ(reader.feed(chunk), c.failure == 0) << c.what;
        EXPECT_EQ(reader.failure(), c.failure) << c.what;
        if (c.failure) {
            // rfind with position 0 tests for a prefix: it returns 0 only when the text starts
            // with the given words, and does not search further along.
            EXPECT_EQ(reader.failure_text().rfind("more than " + std::to_string(bound) + " bytes of memory", 0), 0u)
                << reader.failure_text();
            // The listing has to stop at the bound, not after all thirty entries have been taken
            // in.
            EXPECT_LT(reader.entries(), 30);
            reader.abandon();
            // The folder was empty before, so abandoning must leave it empty, with neither a new
            // entry nor the reader's holder behind.
            EXPECT_EQ(l.folder->first_child, nullptr) << c.what;
        } else {
            EXPECT_EQ(reader.entries(), 30);
            // At least the record and the name's own bytes of every entry.
            EXPECT_GE(reader.memory(), 30 * static_cast<int64_t>(sizeof(vxfile_node) + 8));
            reader.finish();
            EXPECT_EQ(entries(l.folder).size(), 30u);
        }
    }
    // Pins the default of 512 MiB, which applies wherever a caller sets no memory bound.
    EXPECT_EQ(listing_limits().max_memory, 512 << 20);
}

// A name longer than a local file name may be is refused like an unsafe one and logged with
// the reason; one of exactly that length is listed.
TEST(listing_parser, names_longer_than_a_local_file_name_are_refused) {
    // The two names sit on either side of the limit: exactly local_name_max bytes, and one byte
    // more.
    const std::string longest(local_name_max, 'a');
    const std::string too_long = longest + "b";
    for (const std::string& line : {"-rw-r--r-- 1 o g 5 Jan 15 2004 " + too_long, "01-15-04 12:34PM 5 " + too_long,
                                    "lrwxrwxrwx 1 o g 5 Jan 15 2004 " + too_long + " -> x"}) {
        const line_result r = parse_one(line);
        // LISTING_UNIX is also the result for the DOS line here. For a refused name the value says
        // that the line was understood, not which format it had, so it must not be read as the
        // server's style.
        EXPECT_EQ(r.result, LISTING_UNIX) << line;
        EXPECT_TRUE(r.nodes.empty()) << line;
    }
    const line_result kept = parse_one("-rw-r--r-- 1 o g 5 Jan 15 2004 " + longest);
    ASSERT_EQ(kept.nodes.size(), 1u);
    EXPECT_EQ(kept.nodes[0].name, longest);
    // A link's target is a path, not a file name: it may be longer.
    const line_result far = parse_one("lrwxrwxrwx 1 o g 5 Jan 15 2004 far -> " + too_long + "/" + too_long);
    ASSERT_EQ(far.nodes.size(), 1u);

    listed l;
    listing_reader reader(l.tree, l.folder, 0, capture_now);
    // The first name has two faults: it is too long and it ends in an escape character. With that
    // byte it measures 256 + 1 = 257 bytes, the number expected in the log line, and the length is
    // the reason given.
    vxval chunk("-rw-r--r-- 1 o g 5 Jan 15 2004 " + too_long + "\x1b\n-rw-r--r-- 1 o g 5 Jan 15 2004 a/b\n");
    reader.feed(chunk);
    reader.finish();
    ASSERT_EQ(reader.refused_names().size(), 2u);
    const std::string line = refused_name_log_line(reader.refused_names()[0]);
    EXPECT_EQ(line.rfind("Refused a listed name of 257 bytes, longer than the 255 a local file name may have: \"aaa", 0), 0u)
        << line;
    // The name alone has 257 bytes, so a line below 200 shows that the log cuts long names.
    EXPECT_LT(line.size(), 200u);
    // The raw escape byte must not reach the log, where it could act on the terminal of whoever
    // reads it.
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    EXPECT_EQ(refused_name_log_line(reader.refused_names()[1]),
              "Refused a listed name that could name another path: \"a/b\"");
}

// An allocation that fails while listing ends the listing with its message, gives the folder its
// old children back and frees what was taken; the process goes on. Run in a child process whose
// address space is limited to a little more than it uses.
TEST(listing_parser, running_out_of_memory_fails_the_listing_and_the_process_goes_on) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit here allows";
#endif
    std::string block;
    for (int i = 0; i < 1000; ++i)
        block += "-rw-r--r-- 1 o g 1 Jan 15  2004 name-" + std::to_string(i) + "-of-a-listing-that-never-ends.txt\n";
    // The address space limit applies to a whole process and would hit all later tests, so it is
    // set in a child only. The child leaves through _exit, which skips the exit handlers and the
    // output buffers it inherited from the test program.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Exit codes: 0 the listing failed cleanly; 1 it never failed; 2 another failure;
        // 3 the folder lost its old children; 4 no limit could be set; 5 an exception escaped.
        try {
        auto l = std::make_unique<listed>();
        auto old = std::make_unique<vxfile_node>();
        old->name.assign("old-file");
        l->tree.append_child(old.release(), l->folder);
        // Built before the limit is set, so that the one block can be fed again and again without
        // a new copy of the text being made here.
        vxval chunk(block);
        int code = 1;
        {
            // All four bounds are off, so that only a failing allocation can end the listing.
            listing_reader reader(l->tree, l->folder, 0, capture_now, listing_limits{-1, -1, -1, -1});
            long pages = 0;
            // The first number in statm is the size of the process's address space in pages. With
            // 5000 pages of 4096 bytes the limit below becomes 20480000 + 67108864 = 87588864
            // bytes, which leaves 64 MiB to grow.
            if (FILE* f = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
                std::fclose(f);
            }
            const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64u << 20);
            const rlimit limit{room, room};
            if (pages <= 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(4);
            // Up to 100 million entries, far more than 64 MiB can hold. The count only keeps the
            // child from running forever if the limit has no effect, and the exit code then stays
            // 1.
            for (int i = 0; i < 100000; ++i)
                if (!reader.feed(chunk)) {
                    // A failed allocation is reported with the same code as a crossed bound, and
                    // it must carry a message.
                    code = reader.failure() == FTP_LISTING_TOO_LARGE && !reader.failure_text().empty() ? 0 : 2;
                    break;
                }
            // Gives the old children back while the limit is still in force, so this step has to
            // work with memory nearly used up.
            reader.abandon();
        }
        const vxfile_node* first = l->folder->first_child_node();
        // Exactly one child named old-file may be left. A failure here replaces whatever code the
        // listing itself gave.
        if (!first || first->name.text().str() != "old-file" || first->next) code = 3;
        _exit(code);
        } catch (...) {
            // An exception must not travel on into gtest, or the child would continue running the
            // remaining tests as a second copy of the program.
            _exit(5);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A crash ends the child by a signal, in which case there is no exit code to read.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The size is the number right before the date, wherever the columns in front of it fall. A number
// too large for 64 bits stops at the maximum instead of wrapping. Spaces before a name are
// skipped, but those inside it are kept, and bytes that are not valid UTF-8 pass through
// unchanged.
TEST(listing_parser, unix_columns) {
    const struct {
        const char* line;
        entry expected;
    } cases[] = {
        {"drwxr-xr-x   2 owner    group        4096 Jan 15  2004 pub",
         {"pub", true, 4096, utc(2004, 1, 15), 0755}},
        // No group column: the number after the owner is the size.
        {"-rw-r--r--   1 owner 1234 Jan 15  2004 nogroup.txt", {"nogroup.txt", false, 1234, utc(2004, 1, 15), 0644}},
        // A numeric group: the size is the second number.
        {"-rw-r--r--   1 1001 1001 77 Jan 15  2004 n", {"n", false, 77, utc(2004, 1, 15), 0644}},
        {"lrwxrwxrwx   1 owner    group  8 Jan 15  2004 www -> /var/www",
         {"www", true, 8, utc(2004, 1, 15), 0777 | 0x1000, "/var/www"}},
        {"lrwxrwxrwx 1 o g 8 Jan 15 2004 a -> b -> c", {"a", true, 8, utc(2004, 1, 15), 0777 | 0x1000, "b -> c"}},
        {"lrwxrwxrwx 1 o g 8 Jan 15 2004 no arrow", {"no arrow", true, 8, utc(2004, 1, 15), 0777 | 0x1000}},
        // Only a link's name is cut at the arrow.
        {"-rw-r--r-- 1 o g 8 Jan 15 2004 x -> y", {"x -> y", false, 8, utc(2004, 1, 15), 0644}},
        {"-rw-r--r-- 1 o g 5368709120 Jan 15 2004 five_gib.iso", {"five_gib.iso", false, 5368709120ULL, utc(2004, 1, 15), 0644}},
        {"-rw-r--r-- 1 o g 99999999999999999999999999 Jan 15 2004 saturated",
         {"saturated", false, std::numeric_limits<uint64_t>::max(), utc(2004, 1, 15), 0644}},
        {"-rw-r--r-- 1 o g 1 jan  5  1999   two  spaces \xff\xfe.bin\r\n",
         {"two  spaces \xff\xfe.bin", false, 1, utc(1999, 1, 5), 0644}},
        {"-rw-r--r-- 1 o g 1 Feb 29 2024 leap", {"leap", false, 1, utc(2024, 2, 29), 0644}},
        {"-rwsr-sr-t 1 o g 1 Jan 15 2004 special", {"special", false, 1, utc(2004, 1, 15), 0755 | 0xE00}},
        // A group word that starts with digits still leaves the size to the next number.
        {"-rw-r--r-- 1 o 12abc 3 Jan 15 2004 g", {"g", false, 3, utc(2004, 1, 15), 0644}},
    };
    for (const auto& c : cases) {
        const line_result r = parse_one(c.line);
        EXPECT_EQ(r.result, LISTING_UNIX) << c.line;
        // Compares against a list of one, so a line that left a second node fails as well.
        EXPECT_EQ(r.nodes, std::vector<entry>{c.expected}) << c.line;
    }
}

// A date with a time of day carries no year. It is first placed in last year and moves to this
// year if that lies 350 days or more back. Seen from Mar 10 2005, Jan 15 2004 is 420 days back and
// becomes 2005, while Dec 20 2004 is 80 days back and stays. A date slightly in the future, such
// as tomorrow's, thereby lands in the current year.
TEST(listing_parser, year_rule_for_dates_with_a_time_of_day) {
    const int32_t spring_2005 = utc(2005, 3, 10, 12, 0);
    const struct {
        int32_t now;
        const char* date;
        int32_t expected;
    } cases[] = {
        {spring_2005, "Dec 20 10:00", utc(2004, 12, 20, 10, 0)},
        {spring_2005, "Jan 15 12:34", utc(2005, 1, 15, 12, 34)},
        {spring_2005, "Mar 10 11:00", utc(2005, 3, 10, 11, 0)},
        // 349 days and 23 hours back stays in last year; 350 days does not.
        {spring_2005, "Mar 25 13:00", utc(2004, 3, 25, 13, 0)},
        {spring_2005, "Mar 25 12:00", utc(2005, 3, 25, 12, 0)},
        // Around the day the samples were captured.
        {capture_now, "Dec 15 10:50", utc(2026, 12, 15, 10, 50)},
        {capture_now, "Dec 16 10:50", utc(2026, 12, 16, 10, 50)},
        {capture_now, "Dec 31 10:00", utc(2025, 12, 31, 10, 0)},
        {capture_now, "Jan  1 00:00", utc(2026, 1, 1, 0, 0)},
        {utc(2027, 1, 1, 0, 30), "Dec 31 23:59", utc(2026, 12, 31, 23, 59)},
        {utc(2027, 1, 1, 0, 30), "Jan  1  0:05", utc(2027, 1, 1, 0, 5)},
    };
    for (const auto& c : cases) {
        const std::string line = std::string("-rw-r--r-- 1 o g 1 ") + c.date + " f";
        const line_result r = parse_one(line, c.now);
        ASSERT_EQ(r.nodes.size(), 1u) << line;
        EXPECT_EQ(r.nodes[0].modified, c.expected) << line;
    }
    // The time difference takes part in the choice: without it the date stays in last year,
    // with the server an hour ahead it lies 350 days back and moves to this year.
    line_result r = parse_one("-rw-r--r-- 1 o g 1 Mar 25 12:30 f", spring_2005, 0);
    ASSERT_EQ(r.nodes.size(), 1u);
    EXPECT_EQ(r.nodes[0].modified, utc(2004, 3, 25, 12, 30));
    // Without the difference, Mar 25 2004 12:30 lies 349 days and 23.5 hours back. Taking off an
    // hour makes it 11:30 and 350 days and half an hour, which crosses the limit, so the result is
    // 11:30 in 2005.
    r = parse_one("-rw-r--r-- 1 o g 1 Mar 25 12:30 f", spring_2005, 3600);
    ASSERT_EQ(r.nodes.size(), 1u);
    EXPECT_EQ(r.nodes[0].modified, utc(2005, 3, 25, 11, 30));
}

// Lines of one listing share their date text and the parser reuses the time it made of it; one
// state carried through lines of changing dates, reference times and time differences must
// give every line its own time all the same.
TEST(listing_parser, a_date_shared_by_lines_gives_each_the_time_of_its_own_inputs) {
    const int32_t spring_2005 = utc(2005, 3, 10, 12, 0);
    // The second row repeats the first, so its time may be reused. The third has the same date
    // text but a new difference, and the fourth a new reference time, so a time remembered by its
    // text alone would be wrong in both.
    const struct {
        int32_t now;
        int32_t difference;
        const char* date;
        int32_t expected;
    } cases[] = {
        {spring_2005, 0, "Mar 25 12:30", utc(2004, 3, 25, 12, 30)},
        {spring_2005, 0, "Mar 25 12:30", utc(2004, 3, 25, 12, 30)},
        {spring_2005, 3600, "Mar 25 12:30", utc(2005, 3, 25, 11, 30)},
        {capture_now, 3600, "Mar 25 12:30", utc(2026, 3, 25, 11, 30)},
        {capture_now, 3600, "Mar 25  2020", utc(2020, 3, 24, 23, 0)},
        {capture_now, 3600, "Mar 25 12:30", utc(2026, 3, 25, 11, 30)},
        {capture_now, 0, "Mar 25 12:31", utc(2026, 3, 25, 12, 31)},
    };
    // One session for all rows, unlike parse_one, which starts afresh each time and could not show
    // a stale time.
    line_session session;
    for (const auto& c : cases) {
        session.set_time(c.now, c.difference);
        ASSERT_EQ(parse_listing_line(std::string("-rw-r--r-- 1 o g 1 ") + c.date + " f", session.state), LISTING_UNIX);
        ASSERT_NE(session.state.last_file, nullptr);
        // last_file is the node made from the newest line, which saves searching a tree that grows
        // with every row.
        EXPECT_EQ(session.state.last_file->modified, c.expected)
            << c.date << " now " << c.now << " difference " << c.difference;
    }
}

// Covers the 12-hour clock, where 12:05AM is 00:05, 12:34PM stays 12:34 and 11:59pm is 23:59.
// Years may have two or four digits, and the month comes before the day. A folder shows <DIR> in
// place of a size and gets size 0.
TEST(listing_parser, dos_lines) {
    const struct {
        const char* line;
        int result;
        entry expected;
    } cases[] = {
        {"01-15-04  12:34PM       <DIR>          x", LISTING_DOS, {"x", true, 0, utc(2004, 1, 15, 12, 34), 0777}},
        {"01-15-04  12:05AM                 10 midnight.txt", LISTING_DOS,
         {"midnight.txt", false, 10, utc(2004, 1, 15, 0, 5), 0777}},
        {"01-15-04  11:59pm                 1 late", LISTING_DOS, {"late", false, 1, utc(2004, 1, 15, 23, 59), 0777}},
        {"1-5-2024 1:02AM 5368709120 two words.ISO", LISTING_DOS,
         {"two words.ISO", false, 5368709120ULL, utc(2024, 1, 5, 1, 2), 0777}},
        // A month outside 1..12 converts as January.
        {"13-15-04 10:00AM 1 odd", LISTING_DOS, {"odd", false, 1, utc(2004, 1, 15, 10, 0), 0777}},
        {"12-15-26  10:50AM       <DIR>          caf\xc3\xa9\r\n", LISTING_DOS,
         {"caf\xc3\xa9", true, 0, utc(2026, 12, 15, 10, 50), 0777}},
    };
    for (const auto& c : cases) {
        const line_result r = parse_one(c.line);
        EXPECT_EQ(r.result, c.result) << c.line;
        EXPECT_EQ(r.nodes, std::vector<entry>{c.expected}) << c.line;
    }
    // DOS names get their extension too, and the time difference applies.
    auto l = parse_text("01-15-04 12:34PM 3 A.TXT\r\n", capture_now, -60);
    ASSERT_NE(l->folder->first_child_node(), nullptr);
    // The extension is stored in lower case, while the name keeps the spelling the server sent.
    EXPECT_EQ(l->folder->first_child_node()->extension.text().str(), ".txt");
    // A negative difference moves the time forward: 12:34 minus -60 seconds is 12:35.
    EXPECT_EQ(l->folder->first_child_node()->modified, utc(2004, 1, 15, 12, 35));
}

// A line has to be complete and exact in every column to count. Digits beyond the allowed width,
// as in day 150 or minute 500, reject the line instead of being cut, and a date followed only by
// blanks has no name. All of these return 0, unlike a line with a refused name.
TEST(listing_parser, malformed_lines_give_no_node) {
    const char* lines[] = {
        "",
        "\r\n",
        "total 12",
        "-",
        "d",
        "l",
        "-rw-r--r",
        "-rw-r--r--",
        "prw-r--r-- 1 o g 0 Jan 15 2004 fifo",
        "-rwxrwxrwq 1 o g 5 Jan 15 2004 a",
        "-rsxrwxrwx 1 o g 5 Jan 15 2004 a",
        "-rw-r--r-- 1 o g 5",
        "-rw-r--r-- 1 o g 5 Xyz 15 10:50 a",
        "-rw-r--r-- 1 o g 5 Ja 15 10:50 a",
        "-rw-r--r-- 1 o g 5 Dec",
        "-rw-r--r-- 1 o g 5 Decx 15 10:50 a",
        "-rw-r--r-- 1 o g 5 Dec 150 10:50 a",
        "-rw-r--r-- 1 o g 5 Dec x 10:50 a",
        "-rw-r--r-- 1 o g 5 Dec 15 10:500 a",
        "-rw-r--r-- 1 o g 5 Dec 15 10: a",
        "-rw-r--r-- 1 o g 5 Dec 15 :50 a",
        "-rw-r--r-- 1 o g 5 Dec 15 x a",
        "-rw-r--r-- 1 o g 5 Dec 15 10:50",
        "-rw-r--r-- 1 o g 5 Dec 15 10:50     \r\n",
        "-rw-r--r-- 1 o g 5 Dec 15\n10:50 a",
        "0",
        "226 Transfer complete.",
        "12-15-26",
        "12-15-26  10:50",
        "12-15-26  1050AM 5 a",
        "12-15-26  10:50XM 5 a",
        "12-15-26  10:50AM",
        "12-15-26  10:50AM   ",
        "12-15-26  10:50AM  <DI",
        "12-15-26  10:50AM  x name",
        "12-15-12345  10:50AM 5 a",
        "123-15-26  10:50AM 5 a",
        "xyz",
    };
    for (const char* line : lines) {
        const line_result r = parse_one(line);
        EXPECT_EQ(r.result, 0) << line;
        EXPECT_TRUE(r.nodes.empty()) << line;
    }
    // Bytes of every value, NUL included, in every place: never a crash.
    std::string noise;
    // Byte n stands at position n, so the piece cut at n begins with that value and runs on to
    // 255. The results are not compared; the loop only shows that the parser gets through each
    // piece.
    for (int i = 0; i < 256; ++i) noise.push_back(static_cast<char>(i));
    for (size_t cut = 0; cut < noise.size(); ++cut) parse_one("-rw-r--r-- 1 o g " + noise.substr(cut));
}

TEST(listing_parser, names_that_could_name_a_path_are_dropped) {
    const struct {
        // A std::string and not a char pointer, because one row contains a NUL. That row gives its
        // length explicitly, 31 bytes up to the name and 8 for the name, 39 in all; without it the
        // text would end at the NUL.
        std::string line;
        int result;
    } cases[] = {
        {"drwxr-xr-x 2 o g 0 Jan 15 2004 .", LISTING_UNIX},
        {"drwxr-xr-x 2 o g 0 Jan 15 2004 ..", LISTING_UNIX},
        {"-rw-r--r-- 1 o g 5 Jan 15 2004 ../../etc/passwd", LISTING_UNIX},
        {"-rw-r--r-- 1 o g 5 Jan 15 2004 /etc/passwd", LISTING_UNIX},
        {"-rw-r--r-- 1 o g 5 Jan 15 2004 a/b", LISTING_UNIX},
        {std::string("-rw-r--r-- 1 o g 5 Jan 15 2004 nul\0name", 39), LISTING_UNIX},
        {"lrwxrwxrwx 1 o g 5 Jan 15 2004 .. -> /", LISTING_UNIX},
        {"lrwxrwxrwx 1 o g 5 Jan 15 2004 x/y -> z", LISTING_UNIX},
        {"01-15-04 12:34PM <DIR> ..", LISTING_UNIX},
        {"01-15-04 12:34PM 5 sub/file", LISTING_UNIX},
        // A control character would name another file (CR cuts the name short on the way to
        // the server) or act on a terminal.
        {"-rw-r--r-- 1 o g 1 Jan 15 2004 cr\rafter", LISTING_UNIX},
        {"-rw-r--r-- 1 o g 1 Jan 15 2004 lf\rafter\r\n", LISTING_UNIX},
        {"-rw-r--r-- 1 o g 1 Jan 15 2004 esc\x1b[2Jname", LISTING_UNIX},
        {"-rw-r--r-- 1 o g 1 Jan 15 2004 tab\tname", LISTING_UNIX},
        {"-rw-r--r-- 1 o g 1 Jan 15 2004 del\x7fname", LISTING_UNIX},
        {"01-15-04 12:34PM 5 dos\rname", LISTING_UNIX},
        {"01-15-04 12:34PM 5 ", 0},
    };
    for (const auto& c : cases) {
        const line_result r = parse_one(c.line);
        // Refused names give LISTING_UNIX here, in DOS lines too. Only the last row returns 0,
        // since it has no name at all and so is not a complete line.
        EXPECT_EQ(r.result, c.result) << c.line;
        EXPECT_TRUE(r.nodes.empty()) << c.line;
    }
    // A link's target may hold any path: it only leads inside the tree.
    const line_result r = parse_one("lrwxrwxrwx 1 o g 5 Jan 15 2004 up -> ../../..");
    ASSERT_EQ(r.nodes.size(), 1u);
    EXPECT_EQ(r.nodes[0].target, "../../..");
    // The view needs its explicit length, or it would end before the NUL that is being tested.
    EXPECT_TRUE(listing_name_dropped(std::string_view("a\0", 2)));
    EXPECT_FALSE(listing_name_dropped("..."));
    EXPECT_FALSE(listing_name_dropped(" "));
    EXPECT_FALSE(listing_name_dropped("caf\xc3\xa9"));
    // Every unsafe byte at every place of a 20-byte name (inside the first word, the second,
    // and the tail after the last whole word) is found; the bytes around the unsafe ones
    // (space, "0", "?", DEL's neighbour "~", 128, 255) are not.
    for (const int bad : {0, 1, 9, 10, 13, 31, 127, int('/')})
        for (size_t at = 0; at < 20; ++at) {
            // Only one byte differs from the harmless fill, so a hit can come from that byte
            // alone. Positions 0 to 7 fall in the first 8-byte word, 8 to 15 in the second and 16
            // to 19 in the tail.
            std::string name(20, 'n');
            name[at] = static_cast<char>(bad);
            EXPECT_TRUE(listing_name_dropped(name)) << bad << " at " << at;
        }
    for (const int fine : {32, int('0'), int('?'), int('.'), int('~'), 128, 0xc3, 255})
        for (size_t at = 0; at < 20; ++at) {
            std::string name(20, 'n');
            // Where char is signed, values from 128 up become negative here. A check that compared
            // them as signed numbers would take them for control characters below 32 and refuse
            // every UTF-8 name.
            name[at] = static_cast<char>(fine);
            EXPECT_FALSE(listing_name_dropped(name)) << fine << " at " << at;
        }
    // The line end itself is not part of the name.
    const line_result crlf = parse_one("-rw-r--r-- 1 o g 1 Jan 15 2004 plain.txt\r\n");
    ASSERT_EQ(crlf.nodes.size(), 1u);
    EXPECT_EQ(crlf.nodes[0].name, "plain.txt");
}

TEST(listing_parser, parse_listing_reads_a_pipe_and_keeps_the_last_listing_in_the_debug_file) {
    temp_dir dir;
    listing_debug_file debug;
    ASSERT_TRUE(debug.open(dir.file(listing_debug_file::default_name).c_str()));
    listed l;

    // A long listing first, pushed from another thread in small chunks.
    std::string long_listing = "total 3\r\n";
    for (int i = 0; i < 3000; ++i)
        long_listing += "-rw-r--r-- 1 o g " + std::to_string(i) + " Jan 15 2004 file" + std::to_string(i) + "\r\n";
    long_listing += "drwxr-xr-x 2 o g 0 Jan 15 2004 dir";  // no final line end
    {
        vxpipe pipe;
        // The producer uses the pipe and the text by reference, so it has to be joined before this
        // block ends and the pipe goes away.
        std::thread producer([&] {
            for (size_t at = 0; at < long_listing.size(); at += 1000) {
                // Built once per step, outside the retry loop below, so a chunk the pipe had no
                // room for is offered again unchanged and no bytes are lost or doubled.
                vxval chunk(std::string_view(long_listing).substr(at, 1000));
                while (!pipe.offer(chunk)) pipe.wait_for_room(chunk.length(), PIPE_STOP, std::chrono::milliseconds(50));
            }
            // Set only after the last chunk. It tells the parser that no more text will come, so
            // the unfinished last line can be taken as complete.
            pipe.set_state(PIPE_READ_DONE);
        });
        // Has to run before the join: the producer waits when the pipe has no room, and only the
        // parse on this thread makes room again.
        EXPECT_EQ(parse_listing(pipe, l.tree, l.folder, 0, debug.get()), LISTING_UNIX);
        producer.join();
        EXPECT_TRUE(pipe.state() & PIPE_WRITE_DONE);
    }
    std::vector<entry> got = entries(l.folder);
    // 3000 files and one folder. The folder came last in the text but stands first, so file n is
    // found at index n + 1.
    ASSERT_EQ(got.size(), 3001u);
    EXPECT_EQ(got[0].name, "dir");
    EXPECT_EQ(got[1].name, "file0");
    EXPECT_EQ(got[3000].name, "file2999");
    EXPECT_EQ(got[3000].size, 2999u);
    // The end of the listing may still sit in the stream's buffer, and the comparison below reads
    // the file by its path.
    fflush(debug.get());
    EXPECT_EQ(read_bytes(dir.file(listing_debug_file::default_name)), long_listing);

    // A shorter one afterwards: the debug file holds exactly it.
    const std::string dos = read_listing("pyftpdlib-dos.txt");
    {
        vxpipe pipe;
        vxval chunk(dos);
        pipe.push(chunk);
        // The whole text and the end mark are in the pipe before the parse starts, so no second
        // thread is needed here.
        pipe.set_state(PIPE_READ_DONE);
        EXPECT_EQ(parse_listing(pipe, l.tree, l.folder, 0, debug.get()), LISTING_DOS);
    }
    EXPECT_EQ(entries(l.folder).size(), 6u);
    // The file held a much longer listing before, so any remainder of it after the new text would
    // show up here.
    EXPECT_EQ(read_bytes(dir.file(listing_debug_file::default_name)), dos);
}

TEST(listing_parser, a_stopped_pipe_ends_the_parse_and_keeps_the_old_children) {
    listed l;
    vxpipe pipe;
    // One complete line and one without its end. Neither may appear in the folder, although the
    // first could already have been parsed when the stop arrives.
    vxval chunk("-rw-r--r-- 1 o g 1 Jan 15 2004 a\r\n-rw-r--r-- 1 o g 1 Jan 15 2004 b");
    pipe.push(chunk);
    std::thread stopper([&] {
        // Gives the parse time to take the text and start waiting, so that the stop normally meets
        // a reader that is already blocked.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pipe.set_state(PIPE_STOP);
    });
    // The producer never finishes: only the stop ends the wait. A stopped listing is not a
    // whole one: the folder keeps what it had (nothing here) and still needs listing.
    l.folder->needs_listing = 1;
    EXPECT_EQ(parse_listing(pipe, l.tree, l.folder, 0, nullptr), 0);
    stopper.join();
    EXPECT_TRUE(entries(l.folder).empty());
    EXPECT_EQ(l.folder->needs_listing, 1);
    EXPECT_TRUE(pipe.state() & PIPE_WRITE_DONE);

    // Stopped before anything was read: an empty folder, and no wait.
    listed empty;
    vxpipe stopped;
    vxval more("-rw-r--r-- 1 o g 1 Jan 15 2004 never\r\n");
    // Text is waiting in the pipe, but the stop set next takes precedence over it, so nothing of
    // it is listed.
    stopped.push(more);
    stopped.set_state(PIPE_STOP);
    EXPECT_EQ(parse_listing(stopped, empty.tree, empty.folder, 0, nullptr), 0);
    EXPECT_EQ(empty.folder->first_child, nullptr);
}

TEST(listing_permissions, parse_and_mode_text) {
    const struct {
        const char* text;
        // 0 means the text was read and 1 that it was refused, the reverse of parse_listing_line,
        // where 0 means nothing was recognised.
        int result;
        // The low nine bits are the usual rwx groups. 0x800, 0x400 and 0x200 are the special bits,
        // octal 04000, 02000 and 01000, and 0x1000 marks a link. A small s or t means special bit
        // and execute bit together, a capital one the special bit alone, so -rwSr-Sr-T gives 0644
        // plus all three.
        uint32_t attributes;
        bool folder;
        const char* mode;  // mode_text of what was read
    } cases[] = {
        {"-rw-r--r--", 0, 0644, false, "-rw-r--r--"},
        {"drwxr-xr-x", 0, 0755, true, "drwxr-xr-x"},
        {"lrwxrwxrwx", 0, 0777 | 0x1000, true, "lrwxrwxrwx"},
        {"-rwsr-sr-t", 0, 0755 | 0x800 | 0x400 | 0x200, false, "-rwsr-sr-t"},
        {"-rwSr-Sr-T", 0, 0644 | 0x800 | 0x400 | 0x200, false, "-rwSr-Sr-T"},
        {"drwxrwxrwt", 0, 0777 | 0x200, true, "drwxrwxrwt"},
        {"----------", 0, 0, false, "----------"},
        {"-rwxrwxrwx@", 0, 0777, false, "-rwxrwxrwx"},
        {"-rwxrwxrw", 1, 0, false, nullptr},
        {"brw-r--r--", 1, 0, false, nullptr},
        {"-rs-r--r--", 1, 0, false, nullptr},
        {"-rw-r--r-x ", 0, 0645, false, "-rw-r--r-x"},
        {"-rwtr--r--", 1, 0, false, nullptr},
        {"-RW-r--r--", 1, 0, false, nullptr},
    };
    for (const auto& c : cases) {
        // The starting values match no expected result, and folder starts as true, so a successful
        // parse that forgot to write either output is caught.
        uint32_t attributes = 12345;
        bool folder = true;
        EXPECT_EQ(parse_permissions(c.text, attributes, folder), c.result) << c.text;
        // Refused rows have no mode text to compare with, and what the outputs then hold is left
        // open.
        if (c.result != 0) continue;
        EXPECT_EQ(attributes, c.attributes) << c.text;
        EXPECT_EQ(folder, c.folder) << c.text;
        EXPECT_EQ(mode_text(attributes, folder).str(), c.mode) << c.text;
    }
    // Every mode survives mode_text and parse_permissions.
    for (uint32_t bits = 0; bits < 010000; ++bits) {
        // The loop covers all 4096 combinations of nine permission and three special bits. The
        // link bit, 0x1000 or 010000, is the first value left out, because a link has a different
        // first letter.
        const uint32_t attributes = bits;  // 04000/02000/01000 are the special bits
        uint32_t back = 0;
        bool folder = false;
        const vxval text = mode_text(attributes, false);
        // ASSERT stops at the first mode that does not survive, where EXPECT could print thousands
        // of failures with the same cause.
        ASSERT_EQ(parse_permissions(text.text().view(), back, folder), 0) << text.text().str();
        ASSERT_EQ(back, attributes) << text.text().str();
    }
}

// Reading is lenient: a letter is skipped, so 7a5 gives 075, and the digits 8 and 9 give 0 and 1,
// their low three bits. An empty text gives 0.
TEST(listing_permissions, octal_texts) {
    const struct {
        const char* text;
        uint32_t mode;
    } to_mode[] = {{"755", 0755}, {"0644", 0644}, {"4755", 04755}, {"7a5", 075}, {"8", 0}, {"9", 1}, {"", 0}};
    for (const auto& c : to_mode) EXPECT_EQ(octal_to_mode(c.text), c.mode) << c.text;

    const struct {
        uint32_t mode;
        // Chooses whether the special bits get a digit of their own; without it, 04755 is written
        // as plain 755. The zero flag then puts a 0 in front, as in 01777.
        bool special;
        bool zero;
        const char* text;
    } to_text[] = {
        {0755, false, false, "755"},
        {0x800 | 0755, true, false, "4755"},
        {0x800 | 0755, false, false, "755"},
        {0644, false, true, "0644"},
        {0x200 | 0777, true, true, "01777"},
    };
    for (const auto& c : to_text) EXPECT_EQ(mode_to_octal(c.mode, c.special, c.zero).str(), c.text) << c.text;
}

TEST(listing_dates, date_to_unix) {
    const struct {
        int day;
        const char* month;
        // Years below 70 count from 2000 and years from 70 up to the hundreds count from 1900, so
        // 4 is 2004, 99 is 1999 and 138 is 2038. Larger values such as 2024 are taken as they
        // stand.
        int year;
        int hour, minute, second;
        // A known zone name wins over the offset: GMT with +0500 stays at 10:00. EST is five hours
        // behind, so 10:00 becomes 15:00 UTC. An unknown name such as CET changes nothing.
        const char* zone;
        // The offset is subtracted, so 10:00 at +0130 is 08:30 UTC. It needs its sign: 0200
        // without one is ignored, while +02 without minutes is accepted.
        const char* offset;
        // 0 stands for a date that is invalid or out of range, but it is also the true value of
        // Jan 1 1970, so a caller cannot tell the two apart. Dates in 1969 give valid negative
        // numbers.
        int32_t expected;
    } cases[] = {
        {15, "Jan", 4, 0, 0, 0, "", "", utc(2004, 1, 15)},
        {15, "Jan", 69, 0, 0, 0, "", "", 0},  // 2069
        {1, "Jan", 70, 0, 0, 0, "", "", 0},
        {31, "Dec", 99, 23, 59, 59, "", "", utc(1999, 12, 31, 23, 59, 59)},
        {1, "Mar", 100, 0, 0, 0, "", "", utc(2000, 3, 1)},
        {19, "Jan", 138, 3, 14, 7, "", "", std::numeric_limits<int32_t>::max()},
        {19, "Jan", 2038, 3, 14, 8, "", "", 0},  // one second past the 32-bit range
        {1, "Jun", 2039, 0, 0, 0, "", "", 0},
        {31, "Dec", 1968, 0, 0, 0, "", "", 0},
        {1, "Jul", 1969, 0, 0, 0, "", "", utc(1969, 7, 1)},
        {29, "Feb", 2024, 0, 0, 0, "", "", utc(2024, 2, 29)},
        {29, "Feb", 2025, 0, 0, 0, "", "", 0},
        {0, "Feb", 2025, 0, 0, 0, "", "", 0},
        {1, "Feb", 2025, 24, 0, 0, "", "", 0},
        {1, "Ja", 2025, 0, 0, 0, "", "", utc(2025, 1, 1)},
        {1, "JUN", 2025, 0, 0, 0, "", "", utc(2025, 6, 1)},
        {1, "Jan", 2025, 10, 0, 0, "EST", "", utc(2025, 1, 1, 15)},
        {1, "Jan", 2025, 10, 0, 0, "edt", "", utc(2025, 1, 1, 14)},
        {1, "Jan", 2025, 10, 0, 0, "PST", "", utc(2025, 1, 1, 18)},
        {1, "Jan", 2025, 10, 0, 0, "GMT", "+0500", utc(2025, 1, 1, 10)},
        {1, "Jan", 2025, 10, 0, 0, "CET", "", utc(2025, 1, 1, 10)},
        {1, "Jan", 2025, 10, 0, 0, "", "+0130", utc(2025, 1, 1, 8, 30)},
        {1, "Jan", 2025, 10, 0, 0, "", "-0530", utc(2025, 1, 1, 15, 30)},
        {1, "Jan", 2025, 10, 0, 0, "", "+02", utc(2025, 1, 1, 8)},
        {1, "Jan", 2025, 10, 0, 0, "", "0200", utc(2025, 1, 1, 10)},
    };
    for (const auto& c : cases) {
        listing_date d;
        d.day.set_int(c.day);
        d.month.assign(c.month);
        d.year.set_int(c.year);
        d.hour.set_int(c.hour);
        d.minute.set_int(c.minute);
        d.second.set_int(c.second);
        d.zone_name.assign(c.zone);
        d.zone_offset.assign(c.offset);
        EXPECT_EQ(date_to_unix(d), c.expected) << c.day << " " << c.month << " " << c.year << " " << c.zone
                                               << c.offset;
    }
}

// The lookup uses as few letters as it needs and falls back to one month per initial: Jxx is July,
// Mxx May and Axx August. An unknown or empty name gives 0, the same as January, so a caller that
// must reject bad names has to check them itself, as the Unix line parser does with Xyz.
TEST(listing_dates, month_index_by_letters) {
    const struct {
        const char* name;
        int index;
    } cases[] = {
        {"Jan", 0}, {"Feb", 1}, {"Mar", 2}, {"Apr", 3}, {"May", 4}, {"Jun", 5},  {"Jul", 6},
        {"Aug", 7}, {"Sep", 8}, {"Oct", 9}, {"Nov", 10}, {"Dec", 11}, {"jUN", 5}, {"Jxx", 6},
        {"Mxx", 4}, {"Axx", 7}, {"Sxx", 8}, {"", 0},     {"Q", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(month_index(vxval(c.name)), c.index) << c.name;
}

TEST(listing_dates, time_helpers) {
    EXPECT_EQ(filetime_to_unix(filetime_unix_epoch), 0);
    // A file time counts steps of 100 nanoseconds, 10000000 to the second. The part below a second
    // is cut off and not rounded, so 15.9999999 seconds gives 15.
    EXPECT_EQ(filetime_to_unix(filetime_unix_epoch + 15 * 10000000LL + 9999999), 15);
    EXPECT_EQ(unix_to_filetime(1), filetime_unix_epoch + 10000000);
    EXPECT_EQ(filetime_to_unix(unix_to_filetime(utc(2026, 12, 15))), utc(2026, 12, 15));
    // Values past the 32-bit range stop at its maximum instead of wrapping to a wrong date.
    EXPECT_EQ(filetime_to_unix(std::numeric_limits<int64_t>::max()), std::numeric_limits<int32_t>::max());

    const struct {
        int64_t seconds;
        const char* clock;
    } clocks[] = {{0, "00:00:00"}, {3661, "01:01:01"}, {90000, "01:00:00"}, {86399, "23:59:59"}, {-5, "00:00:00"}};
    // Shows a time of day, not a duration: 90000 seconds are 25 hours and come out as 01:00:00.
    // Negative input gives 00:00:00.
    for (const auto& c : clocks) EXPECT_EQ(seconds_to_clock(c.seconds).str(), c.clock) << c.seconds;

    const int32_t now = now_unix();
    // The clock may move on to the next second between the two calls, so a difference of one is
    // allowed.
    EXPECT_LE(std::abs(static_cast<int64_t>(now) - std::time(nullptr)), 1);
    EXPECT_EQ(utc_year_of(utc(2026, 12, 31, 23, 59, 59)), 2026);
    EXPECT_EQ(utc_year_of(utc(2027, 1, 1)), 2027);
    // A time before 1970 is negative, and the year must still come out as 1969 and not be rounded
    // towards zero into 1970.
    EXPECT_EQ(utc_year_of(utc(1969, 12, 31)), 1969);
    // The round trip has to hold in whatever time zone the tests run, so the local value in the
    // middle is not checked itself.
    EXPECT_EQ(unix_local_to_utc(unix_utc_to_local(utc(2026, 6, 1, 12))), utc(2026, 6, 1, 12));
}
