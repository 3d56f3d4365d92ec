// The browser core's rules (columns, sort, rows, status, selection, move lists, enabling) and
// the local browser over real temporary folders, without a display.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "browsers/local_file_lister.h"
#include "browsers/remote_file_lister.h"
#include "config/global_ftp_settings.h"
#include "foundation/vxarr.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Stands in for the window: it keeps the last status, path and enabling the browser reported, and
// collects errors, warnings and questions in order so that tests can count them. Questions are
// answered with answer_yes, which a test sets beforehand.
struct recording_display : browser_display {
    int resets = 0, tree_changes = 0, busy_calls = 0;
    bool busy = false;
    std::string status, path;
    browser_enabling enabled;
    std::vector<std::string> errors, warnings, questions;
    bool answer_yes = true;

    void rows_changed() override { ++resets; }
    void selection_changed() override {}
    void folder_tree_changed(vxfile_node*) override { ++tree_changes; }
    void columns_changed() override {}
    void status_text(const std::string& t) override { status = t; }
    void path_text(const std::string& t) override { path = t; }
    void enabling_changed(const browser_enabling& e) override { enabled = e; }
    void set_busy(bool b) override {
        busy = b;
        ++busy_calls;
    }
    void show_error(const std::string& t) override { errors.push_back(t); }
    void show_warning(const std::string&, const std::string& t) override { warnings.push_back(t); }
    bool ask_yes_no(const std::string&, const std::string& t) override {
        questions.push_back(t);
        return answer_yes;
    }
    // Digit grouping with "," as the display would, so sums above 4 GiB show whole.
    std::string format_number(uint64_t v) override {
        std::string d = std::to_string(v), out;
        for (size_t i = 0; i < d.size(); ++i) {
            // A comma goes before a digit when the digits left, itself included, are a multiple of
            // three. In "1234567" that is at i = 1 (six left) and i = 4 (three left). Testing i
            // first keeps "300" from becoming ",300".
            if (i && (d.size() - i) % 3 == 0) out += ',';
            out += d[i];
        }
        return out;
    }
    std::string format_time(int32_t s) override { return std::to_string(s); }
};

struct fake_desktop : local_desktop {
    std::string trash;  // a folder standing in for the trash
    std::vector<std::string> opened;
    bool move_to_trash(const std::string& path, std::string& reason) override {
        std::error_code ec;
        // A rename does not cross file systems, so the trash folder has to lie on the same one as
        // the folder under test. On failure the reason is filled in and false is returned.
        fs::rename(path, trash + "/" + fs::path(path).filename().string(), ec);
        if (ec) reason = ec.message();
        return !ec;
    }
    bool open(const std::string& path) override {
        opened.push_back(path);
        return true;
    }
};

void write(const std::string& path, size_t bytes) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

// Gives the names as displayed, so escaped, in row order and with ".." included where the folder
// shows it.
std::vector<std::string> names(vx_file_lister& b) {
    std::vector<std::string> out;
    for (int r = 0; r < b.row_count(); ++r) out.push_back(b.cell_text(r, COLUMN_NAME));
    return out;
}

// The browser is declared last because it is given the settings, the display and the desktop by
// reference or pointer. Members are destroyed in reverse order, so it goes before the things it
// points to. Tests change settings directly and the browser acts on the new values at its next
// command.
struct local_browser_fixture : ::testing::Test {
    temp_dir dir, trash_dir;
    global_ftp_settings settings;
    recording_display display;
    fake_desktop desktop;
    vx_local_file_lister browser{settings, nullptr};

    void SetUp() override {
        desktop.trash = trash_dir.path();
        browser.set_display(&display);
        browser.set_desktop(&desktop);
        browser.load_settings();
        // Every test starts from these four entries, one empty folder and three files of 10, 300
        // and 20 bytes. The sizes differ so that a size sort has one right order and an
        // overwritten file can be told by its length.
        fs::create_directory(dir.file("sub"));
        write(dir.file("b.txt"), 10);
        write(dir.file("A.dat"), 300);
        write(dir.file("c.log"), 20);
        ASSERT_EQ(browser.go_to_path(dir.path(), true), 0) << display.errors.size();
    }
    // Looks for the displayed name, so an odd name must be given in its escaped form. Gives -1
    // when no row has it, which tests also use to check that an entry is gone.
    int row_of(const std::string& name) {
        for (int r = 0; r < browser.row_count(); ++r)
            if (browser.cell_text(r, COLUMN_NAME) == name) return r;
        return -1;
    }
};

}  // namespace

TEST(column_layout, parse_store_and_rejects) {
    vxarr good;
    column_layout::defaults().store(good);
    column_layout l;
    ASSERT_TRUE(column_layout::parse(good, l));
    EXPECT_EQ(l.visible_kinds(), (std::vector<int>{0, 1, 2, 3, 4}));

    vxarr short_one;
    // A stored layout holds three values per column: name, shown flag and width. Five columns make
    // 15, so 14 is one short.
    for (int i = 0; i < 14; ++i) short_one.push(vxval(1));
    EXPECT_FALSE(column_layout::parse(short_one, l));

    // A name twice, or an unknown one, is not a layout.
    vxarr twice;
    // Five names, so the length of 15 values is right and the list must be refused for its
    // content: "Size" stands twice and "Type" is absent.
    for (const char* n : {"Name", "Size", "Size", "Modified", "Attributes"}) {
        twice.push(vxval(n));
        twice.push(vxval(1));
        twice.push(vxval(50));
    }
    EXPECT_FALSE(column_layout::parse(twice, l));

    // A hidden Name is shown; a width below the minimum grows to it.
    vxarr odd;
    // Each column is stored as hidden with width 1. The layout is still accepted, but Name is put
    // right in both respects, since a list without names could not be used.
    for (const char* n : {"Name", "Size", "Type", "Modified", "Attributes"}) {
        odd.push(vxval(n));
        odd.push(vxval(0));
        odd.push(vxval(1));
    }
    ASSERT_TRUE(column_layout::parse(odd, l));
    EXPECT_EQ(l.visible_kinds(), (std::vector<int>{0}));
    EXPECT_EQ(l.entries[0].width, column_min_width);
}

TEST(column_layout, toggle_order_and_name_stays) {
    column_layout l = column_layout::defaults();
    const int widths[column_kinds] = {200, 90, 110, 120, 130};
    // The Name column cannot be hidden: toggle refuses and returns false.
    EXPECT_FALSE(l.toggle(COLUMN_NAME, widths));
    ASSERT_TRUE(l.toggle(COLUMN_SIZE, widths));
    EXPECT_EQ(l.visible_kinds(), (std::vector<int>{COLUMN_NAME, COLUMN_TYPE, COLUMN_MODIFIED, COLUMN_ATTRIBUTES}));
    EXPECT_EQ(l.entries[0].width, 200);  // current widths are kept
    // Size is hidden now and has no current width, given as -1. The 90 saved when it was hidden
    // must survive this call, so that the column returns with its old width.
    const int now[column_kinds] = {210, -1, 110, 120, 130};
    ASSERT_TRUE(l.toggle(COLUMN_SIZE, now));
    // Shown again, it comes last with its stored width.
    EXPECT_EQ(l.visible_kinds(),
              (std::vector<int>{COLUMN_NAME, COLUMN_TYPE, COLUMN_MODIFIED, COLUMN_ATTRIBUTES, COLUMN_SIZE}));
    EXPECT_EQ(l.entries.back().width, 90);
}

TEST(browser_names, escaped_for_display) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"line\nbreak", "line\\x0Abreak"},
        {std::string("bad\xff\xfe"), "bad\\xFF\\xFE"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {std::string("\xc3"), "\\xC3"},  // cut in the middle of a character
        {std::string("\xc0\xaf"), "\\xC0\\xAF"},  // overlong "/"
        // Direction controls would show "ok\u202Eexe.txt" as "oktxt.exe".
        {"ok\u202Eexe.txt", "ok\\u202Eexe.txt"},
        {"a\u200Eb\u200Fc\u061Cd", "a\\u200Eb\\u200Fc\\u061Cd"},
        {"\u202A\u202B\u202C\u202D", "\\u202A\\u202B\\u202C\\u202D"},
        {"\u2066x\u2067y\u2068z\u2069", "\\u2066x\\u2067y\\u2068z\\u2069"},
        {"\u2065\u2029\u200D", "\u2065\u2029\u200D"},  // neighbours that are not direction controls
    };
    for (const auto& c : cases) EXPECT_EQ(vx_file_lister::display_name(c.in), c.out) << c.out;
}

TEST_F(local_browser_fixture, rows_parent_row_status_and_enabling) {
    EXPECT_EQ(names(browser), (std::vector<std::string>{"..", "sub", "A.dat", "b.txt", "c.log"}));
    // The ".." row has no node behind it. Code that takes a node from a row must expect nullptr
    // there, and open_item reads nullptr as going up.
    EXPECT_EQ(browser.row_node(0), nullptr);
    EXPECT_EQ(display.path, dir.path());
    EXPECT_TRUE(display.enabled.up);
    EXPECT_TRUE(display.enabled.entry_group);
    EXPECT_EQ(browser.cell_text(1, COLUMN_SIZE), "");  // local folders show no size
    EXPECT_EQ(browser.cell_text(2, COLUMN_SIZE), "300");
    // Count "4" (the folder and three files) followed directly by the sum "330", from 10 + 300 +
    // 20. The ".." row is not counted.
    EXPECT_EQ(display.status, "4330");  // no phrase table: count then sum, as they stand

    // An empty folder shows ".." only and the entry commands stay off.
    ASSERT_EQ(browser.open_item(browser.row_node(1)), 0);
    EXPECT_EQ(names(browser), (std::vector<std::string>{".."}));
    EXPECT_FALSE(display.enabled.entry_group);
    EXPECT_TRUE(display.enabled.folder_group);

    // The top shows no ".." and Up is off.
    ASSERT_EQ(browser.go_to_path("/", true), 0);
    // Row 0 is a real entry here, so code must not take the first row for ".." without looking at
    // its node.
    EXPECT_NE(browser.row_node(0), nullptr);
    EXPECT_FALSE(display.enabled.up);
}

TEST_F(local_browser_fixture, header_clicks_follow_the_sort_rules) {
    settings.case_insensitive_sort = true;
    // Sizes 10, 20 and 300 put "b.txt" first and "A.dat" last among the files, with the folder
    // ahead of them.
    ASSERT_TRUE(browser.header_clicked(COLUMN_SIZE));
    EXPECT_EQ(names(browser), (std::vector<std::string>{"..", "sub", "b.txt", "c.log", "A.dat"}));
    // Inverting turns the whole list round, the folder included, while ".." stays on top. The
    // choice is written to the settings object at once.
    ASSERT_TRUE(browser.header_clicked(COLUMN_SIZE));  // same key: inverted, folders last
    EXPECT_EQ(names(browser), (std::vector<std::string>{"..", "A.dat", "c.log", "b.txt", "sub"}));
    EXPECT_TRUE(settings.local_invert);
    // There is no sort by attributes: the click is refused and must leave both the key and the
    // direction as they were.
    EXPECT_FALSE(browser.header_clicked(COLUMN_ATTRIBUTES));
    EXPECT_EQ(names(browser), (std::vector<std::string>{"..", "A.dat", "c.log", "b.txt", "sub"}));
    // A new key starts ascending again, so the inversion left by the size column is cleared. Which
    // name key is used depends on the case setting at the time of the click.
    ASSERT_TRUE(browser.header_clicked(COLUMN_NAME));
    EXPECT_EQ(settings.local_sort, SORT_NAME_NOCASE);
    EXPECT_FALSE(settings.local_invert);
    EXPECT_EQ(names(browser), (std::vector<std::string>{"..", "sub", "A.dat", "b.txt", "c.log"}));
    // With the setting off the Name column stands for SORT_NAME instead of SORT_NAME_NOCASE.
    // Although the same column is clicked twice, the key differs, so the order is not inverted.
    settings.case_insensitive_sort = false;
    ASSERT_TRUE(browser.header_clicked(COLUMN_NAME));  // another key (0): ascending, byte order
    EXPECT_EQ(settings.local_sort, SORT_NAME);
    EXPECT_EQ(names(browser), (std::vector<std::string>{"..", "sub", "A.dat", "b.txt", "c.log"}));
}

TEST_F(local_browser_fixture, status_sums_above_4_gib_in_full) {
    // Sparse files: sizes above 4 GiB without the disk space.
    for (const char* n : {"big1", "big2"}) {
        std::ofstream f(dir.file(n));
        f.close();
        // Each file is 3 x 2^30 = 3,221,225,472 bytes long. Two of them and the 330 bytes of the
        // fixture give 6,442,451,274, which does not fit in 32 bits.
        ASSERT_EQ(truncate(dir.file(n).c_str(), 3LL << 30), 0);
    }
    // The files were made behind the browser's back. Without the mark refresh_if_changed does
    // nothing and the old four entries would stay.
    browser.mark_changed();
    ASSERT_TRUE(browser.refresh_if_changed(0));
    EXPECT_EQ(display.status, "6" + std::string("6,442,451,274"));
    browser.set_selection({});
    browser.invert_selection();  // none selected: selects all
    // The same figures as for the whole folder, now because all six entries are selected: the "6"
    // and the sum stand side by side without a gap.
    EXPECT_EQ(display.status, "66,442,451,274");
}

TEST_F(local_browser_fixture, masked_select_kinds_and_empty_mask) {
    // Masks ignore case, so "*.TXT" finds "b.txt", and several masks are split at the semicolon.
    EXPECT_EQ(browser.masked_select("*.TXT;*.log", 0), 2);
    EXPECT_TRUE(browser.is_selected(row_of("b.txt")));
    EXPECT_TRUE(browser.is_selected(row_of("c.log")));
    EXPECT_FALSE(browser.is_selected(row_of("A.dat")));
    // Kind 2 takes folders and finds "sub"; kind 1 below takes the three files. Even "*" does not
    // select the ".." row.
    EXPECT_EQ(browser.masked_select("*", 2), 1);
    EXPECT_TRUE(browser.is_selected(row_of("sub")));
    EXPECT_EQ(browser.masked_select("*", 1), 3);
    EXPECT_FALSE(browser.is_selected(0));
    // An empty mask changes nothing.
    EXPECT_EQ(browser.masked_select("", 0), 0);
    EXPECT_EQ(browser.masked_select("*", 1), 3);
}

TEST_F(local_browser_fixture, selection_rules) {
    // Only ".." selected: the command warns and does nothing.
    browser.set_selection({0});
    // ".." is no subject for a command. With nothing else selected the caller gets an empty list
    // and must stop; the user has already been warned.
    EXPECT_TRUE(browser.require_selection().empty());
    EXPECT_EQ(display.warnings.size(), 1u);
    browser.set_selection({0, row_of("b.txt")});
    // With a real entry beside it, ".." is dropped quietly: it is missing from the result and its
    // row is no longer selected.
    const auto chosen = browser.require_selection();
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_FALSE(browser.is_selected(0));
    browser.set_selection({row_of("b.txt")});
    browser.invert_selection();
    EXPECT_FALSE(browser.is_selected(row_of("b.txt")));
    EXPECT_TRUE(browser.is_selected(row_of("A.dat")));
}

TEST_F(local_browser_fixture, rename_moves_case_only_counts) {
    vxfile_node* b = browser.row_node(row_of("b.txt"));
    // An unchanged name gives no moves, so there is nothing to do and nothing that could fail.
    EXPECT_TRUE(browser.rename_moves(b, "b.txt").empty());
    // Names are compared byte by byte, so a change of case alone is a real rename with full old
    // and new paths.
    const move_list m = browser.rename_moves(b, "B.txt");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].old_path, dir.file("b.txt"));
    EXPECT_EQ(m[0].new_path, dir.file("B.txt"));
    ASSERT_EQ(browser.rename_row(row_of("b.txt"), "B.txt"), 0);
    EXPECT_TRUE(fs::exists(dir.file("B.txt")));
    // No refresh is asked for here: rename_row must bring the rows up to date itself.
    EXPECT_GE(row_of("B.txt"), 0);
}

TEST_F(local_browser_fixture, rename_onto_an_existing_name_is_refused) {
    ASSERT_NE(browser.rename_row(row_of("b.txt"), "c.log"), 0);
    ASSERT_EQ(display.errors.size(), 1u);
    std::ifstream f(dir.file("c.log"));
    std::string content((std::istreambuf_iterator<char>(f)), {});
    // "b.txt" holds 10 bytes and "c.log" 20, so the length tells which content is left.
    EXPECT_EQ(content.size(), 20u) << "the existing file must not be overwritten";
    EXPECT_TRUE(fs::exists(dir.file("b.txt")));
    // A name with a "/" does not move the file elsewhere.
    ASSERT_NE(browser.rename_row(row_of("b.txt"), "sub/x"), 0);
    EXPECT_TRUE(fs::exists(dir.file("b.txt")));
}

TEST_F(local_browser_fixture, drop_rules) {
    vxfile_node* sub = browser.row_node(row_of("sub"));
    vxfile_node* b = browser.row_node(row_of("b.txt"));
    // A folder onto itself: nothing.
    EXPECT_EQ(browser.drop_from_self({sub}, sub), 0);
    EXPECT_TRUE(fs::is_directory(dir.file("sub")));
    // A file is no drop target.
    EXPECT_FALSE(browser.accepts_drop(b));
    // A selection holding the target moves the others.
    ASSERT_EQ(browser.drop_from_self({b, sub, browser.row_node(row_of("c.log"))}, sub), 0);
    EXPECT_TRUE(fs::exists(dir.file("sub/b.txt")));
    EXPECT_TRUE(fs::exists(dir.file("sub/c.log")));
    EXPECT_TRUE(fs::is_directory(dir.file("sub")));
    // The rows follow the move without a refresh from the test, and "sub" keeps its place.
    EXPECT_EQ(names(browser), (std::vector<std::string>{"..", "sub", "A.dat"}));
}

TEST_F(local_browser_fixture, move_into_never_overwrites) {
    // One byte against the 10 of the file dropped onto it: if the move replaced it, the size below
    // would be 10.
    write(dir.file("sub/b.txt"), 1);
    vxfile_node* sub = browser.row_node(row_of("sub"));
    EXPECT_NE(browser.drop_from_self({browser.row_node(row_of("b.txt"))}, sub), 0);
    EXPECT_EQ(fs::file_size(dir.file("sub/b.txt")), 1u);
    EXPECT_TRUE(fs::exists(dir.file("b.txt")));
    EXPECT_EQ(display.errors.size(), 1u);
}

// Paste: copies in (folders whole, links as links), never over an existing name, never a
// folder into itself; a cut moves. Each refusal reaches the display and changes nothing.
TEST_F(local_browser_fixture, paste_copies_and_moves_without_replacing) {
    temp_dir outside;
    fs::create_directory(outside.file("tree"));
    write(outside.file("tree/inner.txt"), 7);
    // The target does not exist, so a copy that followed the link would fail. Success and an
    // unchanged link text show that the link itself was copied.
    fs::create_symlink("/nonexistent/target", outside.file("dangling"));
    EXPECT_EQ(browser.paste_into({outside.file("tree"), outside.file("dangling")}, dir.path(), false), 0);
    EXPECT_EQ(fs::file_size(dir.file("tree/inner.txt")), 7u);
    EXPECT_TRUE(fs::is_symlink(dir.file("dangling")));
    EXPECT_EQ(fs::read_symlink(dir.file("dangling")), "/nonexistent/target");
    EXPECT_NE(row_of("tree"), -1);

    struct {
        std::vector<std::string> sources;
        std::string into;
    } refused[] = {
        {{outside.file("tree")}, dir.path()},       // "tree" is there already
        {{dir.file("sub")}, dir.file("sub")},       // a folder into itself
        {{outside.file("missing")}, dir.path()},    // vanished meanwhile
    };
    // The source now differs from the copy made above. If the refused paste replaced or merged the
    // folder, 99 bytes would show up instead of 7.
    write(outside.file("tree/inner.txt"), 99);
    for (const auto& c : refused) {
        const size_t before = display.errors.size();
        EXPECT_NE(browser.paste_into(c.sources, c.into, false), 0) << c.into;
        EXPECT_EQ(display.errors.size(), before + 1);
    }
    EXPECT_EQ(fs::file_size(dir.file("tree/inner.txt")), 7u);
    EXPECT_FALSE(fs::exists(dir.file("sub/sub")));

    // The last argument makes it a cut: the file leaves its old place, and its row goes without a
    // separate refresh.
    EXPECT_EQ(browser.paste_into({dir.file("c.log")}, dir.file("sub"), true), 0);
    EXPECT_FALSE(fs::exists(dir.file("c.log")));
    EXPECT_EQ(fs::file_size(dir.file("sub/c.log")), 20u);
    EXPECT_EQ(row_of("c.log"), -1);
}

TEST_F(local_browser_fixture, delete_question_trash_and_removal) {
    settings.delete_confirm_prompt = true;
    display.answer_yes = false;
    browser.set_selection({row_of("b.txt")});
    // Answering no is a normal end, so the result is 0 and no error is shown.
    EXPECT_EQ(browser.delete_command(), 0);
    EXPECT_TRUE(fs::exists(dir.file("b.txt")));
    ASSERT_EQ(display.questions.size(), 1u);
    EXPECT_NE(display.questions[0].find("b.txt"), std::string::npos);

    display.answer_yes = true;
    settings.local_delete_to_recycler = true;
    browser.set_selection({row_of("b.txt")});
    ASSERT_EQ(browser.delete_command(), 0);
    EXPECT_FALSE(fs::exists(dir.file("b.txt")));
    EXPECT_TRUE(fs::exists(trash_dir.file("b.txt")));
    EXPECT_EQ(row_of("b.txt"), -1);

    // Off: removed without the trash and, with the question off, without asking.
    settings.local_delete_to_recycler = false;
    settings.delete_confirm_prompt = false;
    // Puts a file in "sub", so that removing the folder must clear its content first.
    write(dir.file("sub/inner"), 3);
    browser.set_selection({row_of("sub"), row_of("c.log")});
    ASSERT_EQ(browser.delete_command(), 0);
    // Still two, from the two deletes above: with the prompt off the third one did not ask.
    EXPECT_EQ(display.questions.size(), 2u);
    EXPECT_FALSE(fs::exists(dir.file("sub")));
    EXPECT_FALSE(fs::exists(dir.file("c.log")));
    EXPECT_FALSE(fs::exists(trash_dir.file("c.log")));
}

TEST_F(local_browser_fixture, delete_removes_a_link_not_its_target) {
    temp_dir outside;
    write(outside.file("keep"), 5);
    // The link leads to a folder with content. A removal that followed it would empty a place the
    // user never selected.
    fs::create_directory_symlink(outside.path(), dir.file("link"));
    settings.local_delete_to_recycler = false;
    settings.delete_confirm_prompt = false;
    browser.mark_changed();
    browser.refresh_if_changed(0);
    browser.set_selection({row_of("link")});
    ASSERT_EQ(browser.delete_command(), 0);
    // symlink_status looks at the link itself. Plain exists would follow it and also answer false
    // for a link left behind with its target gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("link"))));
    EXPECT_TRUE(fs::exists(outside.file("keep")));
}

TEST_F(local_browser_fixture, make_folder_and_its_failure) {
    ASSERT_EQ(browser.make_folder("new one"), 0);
    EXPECT_TRUE(fs::is_directory(dir.file("new one")));
    EXPECT_GE(row_of("new one"), 0);
    // The second attempt meets the folder just made. It must fail and name the folder in the
    // message, not pass for success.
    EXPECT_NE(browser.make_folder("new one"), 0);
    ASSERT_EQ(display.errors.size(), 1u);
    EXPECT_NE(display.errors[0].find("new one"), std::string::npos);
}

TEST_F(local_browser_fixture, visits_read_afresh_and_refresh_only_on_change) {
    const int before = browser.reads();
    EXPECT_FALSE(browser.refresh_if_changed(0));
    EXPECT_EQ(browser.reads(), before);
    write(dir.file("late.txt"), 1);
    browser.mark_changed();
    EXPECT_TRUE(browser.refresh_if_changed(0));
    EXPECT_GE(row_of("late.txt"), 0);
    // Entering a folder twice reads it twice.
    const int r = browser.reads();
    // Three visits: into "sub", up again through nullptr, and into "sub" once more. At least three
    // further reads mean that no visit is answered from what was read before.
    browser.open_item(browser.row_node(row_of("sub")));
    browser.open_item(nullptr);
    browser.open_item(browser.row_node(row_of("sub")));
    EXPECT_GE(browser.reads(), r + 3);
}

TEST_F(local_browser_fixture, vanished_folder_and_unreadable_folder) {
    fs::remove_all(dir.file("sub"));
    // The row is still there because the browser has not been told of the removal. Opening it has
    // to fail with one message.
    EXPECT_NE(browser.open_item(browser.row_node(row_of("sub"))), 0);
    EXPECT_EQ(display.errors.size(), 1u);
    // The folder shown went away: the refresher shows the nearest one above.
    fs::create_directory(dir.file("gone"));
    ASSERT_EQ(browser.go_to_path(dir.file("gone"), true), 0);
    fs::remove(dir.file("gone"));
    browser.mark_changed();
    browser.refresh_if_changed(0);
    EXPECT_EQ(browser.shown_path(), dir.path());
    // Root may read a folder whatever its mode, so this part would fail for that user and is left
    // out.
    if (geteuid() != 0) {
        fs::create_directory(dir.file("locked"));
        chmod(dir.file("locked").c_str(), 0);
        EXPECT_NE(browser.go_to_path(dir.file("locked"), true), 0);
        EXPECT_NE(display.errors.back().find("locked"), std::string::npos);
        // Gives the access back, so that clearing up the temporary folder can open it.
        chmod(dir.file("locked").c_str(), 0700);
    }
}

TEST_F(local_browser_fixture, odd_names_are_listed_and_escaped) {
    write(dir.file("two\nlines"), 1);
    write(dir.path() + "/bad\xff", 1);
    browser.mark_changed();
    browser.refresh_if_changed(0);
    EXPECT_GE(row_of("two\\x0Alines"), 0);
    const int bad = row_of("bad\\xFF");
    ASSERT_GE(bad, 0);
    // The real bytes still reach the file layer.
    ASSERT_EQ(browser.rename_row(bad, "good"), 0);
    EXPECT_TRUE(fs::exists(dir.file("good")));
}

TEST_F(local_browser_fixture, lock_is_held_per_thread) {
    // Takes the browser for this thread until end_operation; 0 means it was granted, and the
    // display shows busy meanwhile.
    ASSERT_EQ(browser.begin_operation(), 0);
    EXPECT_TRUE(display.busy);
    int other = -1;
    // The queue's interface answers the other way round: a true value means granted. The expected
    // 1 says that this thread was turned away.
    std::thread t([&] { other = browser.queue_side().begin_operation() ? 0 : 1; });
    t.join();
    EXPECT_EQ(other, 1);
    browser.mark_changed();
    // The variable still holds 1 from the first thread, so the 0 expected below must come from
    // this call.
    std::thread refresher([&] { other = browser.refresh_if_changed(100) ? 1 : 0; });
    refresher.join();
    EXPECT_EQ(other, 0);  // busy: not re-read, the change stays marked
    EXPECT_TRUE(browser.changed());
    browser.end_operation(0);
    EXPECT_FALSE(display.busy);
    // No new mark_changed is needed: the mark survived the refused attempt and is served now.
    EXPECT_TRUE(browser.refresh_if_changed(0));
}

TEST_F(local_browser_fixture, transfer_needs_a_connected_peer) {
    browser.set_selection({row_of("b.txt")});
    // Without a peer this warns the user and returns 0; no transfer is started.
    EXPECT_EQ(browser.transfer_to_peer(), 0);
    EXPECT_EQ(display.warnings.size(), 1u);

    struct sink : browser_transfer_sink {
        std::vector<std::string> got;
        std::string to;
        bool connected() override { return true; }
        int enqueue_selection(vx_file_lister&, const std::vector<std::string>& paths, const std::string& d) override {
            got = paths;
            to = d;
            return 0;
        }
    } s;
    temp_dir other_dir;
    vx_local_file_lister peer(settings, nullptr);
    ASSERT_EQ(peer.go_to_path(other_dir.path(), true), 0);
    browser.set_peer(&peer);
    browser.set_transfer_sink(&s);
    browser.set_selection({row_of("b.txt"), row_of("sub")});
    EXPECT_EQ(browser.transfer_to_peer(), 0);
    // Transfers run on threads of their own. Waiting here makes it correct to read what the sink
    // recorded and ends their use of the local sink before it goes out of scope.
    browser.join_transfers();
    // The paths come in row order, folder first, not in the order in which the rows were selected.
    EXPECT_EQ(s.got, (std::vector<std::string>{dir.file("sub"), dir.file("b.txt")}));
    EXPECT_EQ(s.to, other_dir.path());
}

TEST_F(local_browser_fixture, filter_hides_files_not_folders) {
    browser.filter.files_include.assign("*.txt");
    browser.filter.compile_all();
    EXPECT_TRUE(browser.filter_active());
    browser.request_redisplay(true);
    EXPECT_EQ(names(browser), (std::vector<std::string>{"..", "sub", "b.txt"}));
    // Two entries left and 10 bytes. The hidden files count neither in the number nor in the sum.
    EXPECT_EQ(display.status, "210");
}

TEST(local_places, home_and_user_volumes) {
    temp_dir dir;
    // The mount table is passed in as a file, so the machine's own mounts play no part. Mount
    // tables write a space as the octal escape \040, which must be decoded for the path to be
    // usable.
    std::ofstream(dir.file("mounts")) << "proc /proc proc rw 0 0\n"
                                         "/dev/sda1 / ext4 rw 0 0\n"
                                         "/dev/sdb1 /media/me/USB\\040STICK vfat rw 0 0\n"
                                         "tmpfs /run/user/1000 tmpfs rw 0 0\n"
                                         "/dev/sdc1 /mnt/data ext4 rw 0 0\n";
    const auto places = local_places("/home/me", dir.file("mounts"));
    // The home folder comes first, then the mounts under /media and /mnt. The root, /proc and the
    // mount under /run/user are left out, and a volume's title is the last part of its path.
    ASSERT_EQ(places.size(), 3u);
    EXPECT_EQ(places[0].path, "/home/me");
    EXPECT_EQ(places[1].path, "/media/me/USB STICK");
    EXPECT_EQ(places[1].title, "USB STICK");
    EXPECT_EQ(places[2].path, "/mnt/data");
}

// Both browsers carry all eight filter keys between runs: a filter saved and loaded into a new
// browser is the same filter (the local browser used to keep only the two mask texts).
TEST(BrowserSettings, EveryFilterKeySurvivesSaveAndLoad) {
    // Loading and saving are called on the concrete browser types, so each row carries functions
    // that cast back to its own type. A cast must match what make returned in the same row.
    struct side {
        const char* name;
        std::function<std::unique_ptr<vx_file_lister>(global_ftp_settings&)> make;
        std::function<void(vx_file_lister&)> load;
        std::function<void(vx_file_lister&, const int*)> save;
    };
    const std::vector<side> sides = {
        {"local", [](global_ftp_settings& s) { return std::make_unique<vx_local_file_lister>(s, nullptr); },
         [](vx_file_lister& b) { static_cast<vx_local_file_lister&>(b).load_settings(); },
         [](vx_file_lister& b, const int* w) { static_cast<vx_local_file_lister&>(b).save_settings(w); }},
        {"remote", [](global_ftp_settings& s) { return std::make_unique<vx_ftp_file_lister>(s, nullptr); },
         [](vx_file_lister& b) { static_cast<vx_ftp_file_lister&>(b).load_settings(); },
         [](vx_file_lister& b, const int* w) { static_cast<vx_ftp_file_lister&>(b).save_settings(w); }},
    };
    for (const side& c : sides) {
        SCOPED_TRACE(c.name);
        global_ftp_settings settings;
        int widths[column_kinds];
        for (int& w : widths) w = -1;
        {
            // This browser is destroyed at the end of the block, before the second one is made, so
            // the settings object is the one thing that can carry the filter across.
            auto first = c.make(settings);
            first->filter.files_include.assign("*.txt;*.md");
            first->filter.files_skip.assign("~*");
            first->filter.time_filter = 1;
            first->filter.time_start = 1700000000;
            first->filter.time_end = 1800000000;
            first->filter.size_filter = 1;
            first->filter.size_start = 1024;
            first->filter.size_end = 5000000000ull;  // above what the settings keep: capped
            c.save(*first, widths);
        }
        auto second = c.make(settings);
        c.load(*second);
        file_filter_data& f = second->filter;
        EXPECT_EQ(f.files_include.str(), "*.txt;*.md");
        EXPECT_EQ(f.files_skip.str(), "~*");
        EXPECT_EQ(f.time_filter, 1);
        EXPECT_EQ(f.time_start, 1700000000);
        EXPECT_EQ(f.time_end, 1800000000);
        EXPECT_EQ(f.size_filter, 1);
        EXPECT_EQ(f.size_start, 1024u);
        // 5,000,000,000 lies above 2,147,483,647 and comes back as that limit. Cut to its low 32
        // bits it would be 705,032,704, a much narrower filter than the one saved.
        EXPECT_EQ(f.size_end, static_cast<uint64_t>(INT32_MAX));
    }
}

// A folder pasted, copied or moved into a folder reached through a link inside it: judged by
// the folder itself, not by the text of its path, and refused before anything is written.
TEST_F(local_browser_fixture, paste_refuses_a_target_inside_the_source_through_a_link) {
    fs::create_directories(dir.file("src/inner"));
    write(dir.file("src/inner/f.txt"), 4);
    fs::create_directory_symlink(dir.file("src/inner"), dir.file("into_inner"));
    fs::create_directory_symlink(dir.file("src"), dir.file("into_src"));
    struct {
        std::string into;
        bool move;
    } cases[] = {
        {dir.file("into_inner"), false},       // the link names a folder inside the source
        {dir.file("into_inner"), true},
        {dir.file("into_src/inner"), false},   // a folder above the target is the source
        {dir.file("into_src"), false},         // the source itself
    };
    for (const auto& c : cases) {
        const size_t errors = display.errors.size();
        EXPECT_NE(browser.paste_into({dir.file("src")}, c.into, c.move), 0) << c.into << " move " << c.move;
        EXPECT_EQ(display.errors.size(), errors + 1) << c.into;
        // The first three cases would leave a folder here, the fourth directly in "src".
        // symlink_status finds even a dangling link left by a broken attempt.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("src/inner/src")))) << c.into;
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("src/src")))) << c.into;
        EXPECT_EQ(fs::file_size(dir.file("src/inner/f.txt")), 4u);
    }
    // A move by drop takes the same rule: the folder stays where it is.
    browser.mark_changed();
    // Needed before the drop: "src" and the links were made after the first reading, and without
    // rows there would be no nodes to drop.
    browser.refresh_if_changed(0);
    EXPECT_NE(browser.drop_from_self({browser.row_node(row_of("src"))}, browser.row_node(row_of("into_inner"))), 0);
    EXPECT_TRUE(fs::is_directory(dir.file("src/inner")));
    // A copy beside it through a link is still allowed.
    temp_dir other;
    fs::create_directory_symlink(other.path(), dir.file("elsewhere"));
    EXPECT_EQ(browser.paste_into({dir.file("src")}, dir.file("elsewhere"), false), 0);
    EXPECT_EQ(fs::file_size(other.file("src/inner/f.txt")), 4u);
}

// Transfers are started from the browser's own thread and from the peer's at once; every one
// reaches the sink, and none is left running or kept once waited for.
TEST_F(local_browser_fixture, transfers_from_two_threads_all_arrive) {
    struct sink : browser_transfer_sink {
        // The sink may be called from several transfer threads at once, so a plain int could lose
        // counts.
        std::atomic<int> calls{0};
        bool connected() override { return true; }
        int enqueue_selection(vx_file_lister&, const std::vector<std::string>&, const std::string&) override {
            ++calls;
            return 0;
        }
    } s;
    browser.set_transfer_sink(&s);
    constexpr int each = 200;
    std::thread other([&] {
        for (int i = 0; i < each; ++i) browser.transfer_paths({dir.file("b.txt")}, "/x");
    });
    for (int i = 0; i < each; ++i) browser.transfer_paths({dir.file("A.dat")}, "/y");
    // The second starter has to finish before join_transfers. In the other order it could start
    // further transfers after the wait had ended.
    other.join();
    browser.join_transfers();
    // 200 from each thread make 400; a lower count means that a transfer was lost.
    EXPECT_EQ(s.calls.load(), 2 * each);
}

// The peer re-reads its folder on its own thread while this browser sends a selection to it
// from another: the destination is always the peer's folder, read as a copy.
TEST_F(local_browser_fixture, transfer_reads_the_peer_folder_as_a_copy) {
    struct sink : browser_transfer_sink {
        std::mutex m;
        std::vector<std::string> destinations;
        bool connected() override { return true; }
        int enqueue_selection(vx_file_lister&, const std::vector<std::string>&, const std::string& d) override {
            std::lock_guard<std::mutex> g(m);
            destinations.push_back(d);
            return 0;
        }
    } s;
    temp_dir other_dir;
    fs::create_directory(other_dir.file("deep"));
    vx_local_file_lister peer(settings, nullptr);
    ASSERT_EQ(peer.go_to_path(other_dir.file("deep"), true), 0);
    browser.set_peer(&peer);
    browser.set_transfer_sink(&s);
    browser.set_selection({row_of("b.txt")});
    // Atomic because the sender sets it while this thread reads it; it ends the loop of
    // re-reading.
    std::atomic<bool> done{false};
    std::thread sender([&] {
        for (int i = 0; i < 100; ++i) browser.transfer_to_peer();
        done = true;
    });
    // The peer's own thread: its folder and the one above it are read again and again.
    while (!done) {
        // A write and a mark make each round read the folder for real. refresh_if_changed and
        // reload_all rebuild what the peer shows while the sender asks for its path.
        write(other_dir.file("deep/f"), 1);
        peer.mark_changed();
        peer.refresh_if_changed(0);
        peer.reload_all();
    }
    sender.join();
    browser.join_transfers();
    std::lock_guard<std::mutex> g(s.m);
    ASSERT_EQ(s.destinations.size(), 100u);
    // A path read halfway through a rebuild would differ from this one, be it the folder above, an
    // empty text or a torn string.
    for (const std::string& d : s.destinations) EXPECT_EQ(d, other_dir.file("deep"));
}

TEST_F(local_browser_fixture, delete_question_names_one_entry_or_counts_several_and_lists_the_first_ten) {
    entry_names one{dir.path(), {"only\u202Etxt.exe"}};
    // The question uses the escaped form, so the user sees that the name ends in "exe.txt" in
    // storage order turned round by a control character, not a harmless text.
    EXPECT_EQ(browser.delete_question(one), "only\\u202Etxt.exe?");
    entry_names many{dir.path(), {}};
    std::string listed;
    for (int i = 0; i < 12; ++i) {
        // All twelve names go into the request, but just the first ten, "f0" to "f9", are expected
        // in the question.
        many.names.push_back("f" + std::to_string(i));
        if (i < 10) listed += "\nf" + std::to_string(i);
    }
    // No phrase table here: the counts, the names and the rest's count stand alone.
    EXPECT_EQ(browser.delete_question(many), "12\n" + listed + "\n2");
}
