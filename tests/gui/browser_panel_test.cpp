// The local browser panel on the offscreen platform over real temporary folders: the models
// under QAbstractItemModelTester, navigation, keys, rename in place, delete, drag and drop, and
// a folder that changes on disk.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QDir>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "browsers/local_file_lister.h"
#include "config/global_ftp_settings.h"
#include "gui/fake_ui_services.h"
#include "gui/gui_support.h"
#include "gui/local_browser_panel.h"
#include "gui/local_panel_extras.h"
#include "gui/main_window.h"
#include "gui/prompts.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Opening the stream truncates, so calling this on an existing path replaces the contents with
// exactly that many bytes. The stream is a temporary, flushed and closed at the end of the
// statement, so the next line of a test sees the finished file.
void write(const std::string& path, size_t bytes) { std::ofstream(path, std::ios::binary) << std::string(bytes, 'x'); }

// Takes the desktop's place in the tests: what is moved to the trash is renamed into a plain
// folder, where a test can look for it under its old name. The caller sets folder before the first
// deletion.
struct folder_trash : local_desktop {
    std::string folder;
    bool move_to_trash(const std::string& path, std::string& reason) override {
        std::error_code ec;
        fs::rename(path, folder + "/" + fs::path(path).filename().string(), ec);
        if (ec) reason = ec.message();
        // A failed rename gives false and fills reason; on success reason is left as it was.
        return !ec;
    }
    // Reports success and starts nothing, so opening a file from a test launches no program.
    bool open(const std::string&) override { return true; }
};

// Each test starts from the same list of four rows: "..", sub, a.txt and b.bin, in that order.
// Counts, row shifts and the byte total in the tests below are derived from these entries, so
// adding one here changes their expected values.
struct panel_fixture : ::testing::Test {
    // The trash is a folder of its own outside dir, so a deleted entry does not turn up again in
    // the list under test.
    temp_dir dir, trash;
    global_ftp_settings settings;
    fake_ui_services ui;
    folder_trash desktop;
    std::unique_ptr<vx_local_file_lister> core;
    std::unique_ptr<local_browser_panel> panel;

    // The entries are written before start, so the first read already finds them. sub/deeper and
    // sub/inner.txt give the tree a level that reading dir alone does not reach.
    void SetUp() override {
        fs::create_directory(dir.file("sub"));
        fs::create_directory(dir.file("sub/deeper"));
        write(dir.file("a.txt"), 10);
        write(dir.file("b.bin"), 2000);
        write(dir.file("sub/inner.txt"), 1);
        core = std::make_unique<vx_local_file_lister>(settings, english());
        core->load_settings();
        panel = std::make_unique<local_browser_panel>(*core, ui, english());
        desktop.folder = trash.path();
        // The lister gets the address of a fixture member, which outlives it because TearDown
        // destroys the lister first. It is set before any test body runs, so deletions to the
        // trash end up in the trash folder.
        core->set_desktop(&desktop);
        panel->resize(800, 500);
        panel->show();
        // Focus, key clicks and isVisible need a window that is really shown. If this assertion
        // fails, the test body is skipped, but TearDown still runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        panel->start(dir.path());
        ASSERT_EQ(core->shown_path(), dir.path());
    }
    // The panel was built on a reference to the lister, so it has to go first. Objects a test
    // lends to the panel from its own stack are gone by now, which is why those tests take them
    // back with a null pointer at their end.
    void TearDown() override {
        panel.reset();
        core.reset();
    }
    // Scans the text displayed in column 0, so a name that is shown escaped must be asked for in
    // its escaped form. Rows move with each read of the folder: call this again after a change
    // instead of keeping the number. A name not in the list gives -1.
    int row_of(const QString& name) {
        auto* m = panel->list_model();
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, 0).data().toString() == name) return r;
        return -1;
    }
    // Qt keeps the current index and the selection apart, so both are set, and ClearAndSelect
    // drops what was selected before. The focus comes first because the key clicks that follow are
    // meant for the list.
    void select_row(int row) {
        panel->list_view()->setFocus();
        panel->list_view()->setCurrentIndex(panel->list_model()->index(row, 0));
        panel->list_view()->selectionModel()->select(panel->list_model()->index(row, 0),
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
};

}  // namespace

TEST_F(panel_fixture, models_pass_the_model_tester_through_navigation) {
    // In Fatal mode the testers abort at the first inconsistent signal or index. They stay
    // attached for the whole body, so each step below is also a check of the models, even where no
    // expectation follows it.
    QAbstractItemModelTester list_tester(panel->list_model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester tree_tester(panel->tree_model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The four are "..", sub, a.txt and b.bin; inner.txt and deeper belong to sub and do not count
    // here.
    EXPECT_EQ(panel->list_model()->rowCount(), 4);
    EXPECT_EQ(panel->list_model()->index(0, 0).data().toString(), "..");
    panel->open_row(row_of("sub"));
    EXPECT_EQ(core->shown_path(), dir.file("sub"));
    panel->go_up();
    panel->list_view()->header()->sectionClicked(1);  // Size
    // A second click on the same section makes the list sort once more while the tester watches.
    panel->list_view()->header()->sectionClicked(1);
    // The array needs one element per column kind. The panel fills it with the widths on screen,
    // and the lister takes them along when a column is switched.
    int widths[column_kinds];
    panel->current_widths(widths);
    core->toggle_column(COLUMN_TYPE, widths);
    EXPECT_EQ(panel->list_model()->columnCount(), 4);
    core->reload_all();
    EXPECT_EQ(core->shown_path(), dir.path());
    // The folder shown is selected in the tree.
    const QModelIndex current = panel->tree_view()->currentIndex();
    // Compared with the lister's folder as it is after the reload, not with a node remembered from
    // before, since reading again may replace nodes.
    EXPECT_EQ(panel->tree_model()->node_of(current), core->current_folder());
}

TEST_F(panel_fixture, controls_carry_names_and_the_menu_its_items) {
    for (const char* name : {"path_line", "browser_toolbar", "folder_tree", "file_list", "busy_picture", "status_text",
                             "tbProperties", "tbDelete", "tbRename", "tbOpen", "tbTransfer", "tbNewFolder",
                             "tbMaskedSelect", "tbFolderPane", "tbFilter", "tbRefresh", "tbGoTo", "tbUp"}) {
        QWidget* w = panel->findChild<QWidget*>(name);
        ASSERT_NE(w, nullptr) << name;
        // Either an accessible name or a tooltip is enough; the check fails for a control that has
        // neither.
        EXPECT_FALSE(accessible_name(w).isEmpty() && w->toolTip().isEmpty()) << name;
    }
    // The status line is read with its current counts, not by a fixed caption.
    QLabel* status = panel->findChild<QLabel*>("status_text");
    ASSERT_FALSE(status->text().isEmpty());
    EXPECT_EQ(accessible_name(status), status->text());
    EXPECT_EQ(panel->context_menu()->objectName(), "context_menu");
    // QWidget::actions also returns separators and submenu entries, so adding a separator changes
    // this count too.
    EXPECT_EQ(panel->context_menu()->actions().size(), 24);
    EXPECT_EQ(panel->header_menu()->objectName(), "right_header_menu");
    // The total is 10 bytes of a.txt plus 2000 of b.bin, written with a thousands separator. The
    // one byte in sub/inner.txt is not part of it, as folders are not summed.
    EXPECT_NE(panel->status_label()->text().indexOf("2,010"), -1) << panel->status_label()->text().toStdString();
    EXPECT_TRUE(panel->action("miUp")->isEnabled());
    // No row was selected by this test, and Delete is enabled all the same. What is selected is
    // judged when the command runs, as the warning in the delete test shows.
    EXPECT_TRUE(panel->action("miDelete")->isEnabled());
    // The folder pane: the check button and the close button in step.
    panel->findChild<QWidget*>("folder_pane_close")->metaObject()->invokeMethod(
        panel->findChild<QWidget*>("folder_pane_close"), "click");
    // The click was invoked by its slot name because the button is known here just as a QWidget.
    // Within one thread the call is direct, so the pane has already reacted.
    EXPECT_FALSE(panel->folder_pane()->isVisible());
    EXPECT_FALSE(panel->action("miFolderPane")->isChecked());
    // Triggering the action toggles it back on. Together with the lines before, this covers both
    // directions: the pane's own button unchecks the action, and the action brings the pane back.
    panel->action("miFolderPane")->trigger();
    EXPECT_TRUE(panel->folder_pane()->isVisible());
}

TEST_F(panel_fixture, keys_open_go_up_refresh_and_select_all) {
    select_row(row_of("sub"));
    QTest::keyClick(panel->list_view(), Qt::Key_Return);
    EXPECT_EQ(core->shown_path(), dir.file("sub"));
    QTest::keyClick(panel->list_view(), Qt::Key_Backspace);
    EXPECT_EQ(core->shown_path(), dir.path());
    // The list is given the focus again after navigating, so the next key does not depend on where
    // opening a folder left it.
    panel->list_view()->setFocus();
    QTest::keyClick(panel->list_view(), Qt::Key_Up, Qt::AltModifier);
    // Going up does not stop at the folder the panel was started in: this leaves the temporary
    // folder for its parent. start then brings the panel back.
    EXPECT_EQ(core->shown_path(), fs::path(dir.path()).parent_path().string());
    panel->start(dir.path());
    // Taken after start, so that the reads start itself causes are not credited to the Ctrl+R
    // below.
    const int reads = core->reads();
    panel->list_view()->setFocus();
    QTest::keyClick(panel->list_view(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_GT(core->reads(), reads);
    QTest::keyClick(panel->list_view(), Qt::Key_A, Qt::ControlModifier);
    // Select all takes in the ".." row as well, hence four and not three. Commands that work on
    // entries have to leave it out themselves, as delete does.
    EXPECT_EQ(panel->list_view()->selectionModel()->selectedRows().size(), 4);
}

TEST_F(panel_fixture, rename_in_place) {
    select_row(row_of("a.txt"));
    QTest::keyClick(panel->list_view(), Qt::Key_F2);
    // An item view makes its editor a child while editing, so it can be found by type. Null means
    // that F2 did not start an edit.
    auto* editor = panel->list_view()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    // The whole text is selected so that typing replaces the extension too, whatever part of the
    // name the editor had selected on opening.
    editor->selectAll();
    QTest::keyClicks(editor, "A.txt");
    QTest::keyClick(editor, Qt::Key_Return);
    // Return only closes the editor and the rename follows from the event loop, so the test polls
    // instead of checking at once.
    QTRY_VERIFY(fs::exists(dir.file("A.txt")));
    // The two names differ in case alone. Both checks together need a case-sensitive file system;
    // elsewhere a.txt would still be found under the new name.
    EXPECT_FALSE(fs::exists(dir.file("a.txt")));
    QTRY_VERIFY(row_of("A.txt") >= 0);

    // Onto an existing name: refused with a message, nothing overwritten.
    select_row(row_of("A.txt"));
    QTest::keyClick(panel->list_view(), Qt::Key_F2);
    // The view creates a new editor for each edit, so the pointer from the first rename must not
    // be used again.
    editor = panel->list_view()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "b.bin");
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(ui.count(fake_ui_services::kind::error), 1);
    // The size tells the two files apart: 2000 is still b.bin, while 10 would mean that the
    // renamed file had replaced it.
    EXPECT_EQ(fs::file_size(dir.file("b.bin")), 2000u);
    EXPECT_TRUE(fs::exists(dir.file("A.txt")));
}

TEST_F(panel_fixture, rename_lands_on_its_entry_when_the_rows_moved_meanwhile) {
    const int name_column = panel->list_model()->section_of(COLUMN_NAME);
    // setData accepts the new name and returns before anything is renamed on disk. That gap is
    // what this test uses, so nothing up to the refresh may run the event loop.
    ASSERT_TRUE(panel->list_model()->setData(panel->list_model()->index(row_of("b.bin"), name_column), QString("c.bin"), Qt::EditRole));
    // Before the rename runs, the folder is read again and a new entry takes the old row.
    write(dir.file("0-first.txt"), 1);
    // The edit was made on row 3, the last of "..", sub, a.txt, b.bin. With two more names sorted
    // in front, b.bin stands on row 5, and a rename that had kept the number 3 would hit another
    // file.
    write(dir.file("a0.txt"), 1);
    core->mark_changed();
    // Must be true: without a real second read the rows would not have moved and the test would
    // prove nothing.
    ASSERT_TRUE(core->refresh_if_changed(0));
    QTRY_VERIFY(fs::exists(dir.file("c.bin")));
    EXPECT_FALSE(fs::exists(dir.file("b.bin")));
    EXPECT_TRUE(fs::exists(dir.file("a0.txt")));
    EXPECT_TRUE(fs::exists(dir.file("0-first.txt")));
}

TEST_F(panel_fixture, the_refresher_shows_a_size_or_time_changed_on_disk_under_the_same_name) {
    // Row and section are looked up on every call, because the polling below goes on while the
    // folder is being read again and rows may change.
    auto cell = [this](const QString& name, int kind) {
        return panel->list_model()->index(row_of(name), panel->list_model()->section_of(kind)).data().toString();
    };
    // Nothing changed: nothing is read again.
    const int reads = core->reads();
    panel->check_entries();
    // Lets work that check_entries may have queued run before the counter is compared; otherwise a
    // late read would go unnoticed.
    QTest::qWait(0);
    EXPECT_EQ(core->reads(), reads);
    // Both cases change an existing file without adding or removing a name, so comparing names
    // alone would miss them. The size goes from 2000 to 123456. The time goes back 24 * 400 hours,
    // 400 days, more than a year, so the date itself differs and not just the time of day.
    const struct {
        const char* name;
        int kind;
        std::function<void()> change;
    } cases[] = {
        {"b.bin", COLUMN_SIZE, [this] { write(dir.file("b.bin"), 123456); }},
        {"a.txt", COLUMN_MODIFIED,
         [this] { fs::last_write_time(dir.file("a.txt"), fs::file_time_type::clock::now() - std::chrono::hours(24 * 400)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read before the change, since the check is simply that the text becomes different; the
        // exact format is left open.
        const QString before = cell(c.name, c.kind);
        c.change();
        panel->check_entries();
        QTRY_VERIFY(cell(c.name, c.kind) != before);
    }
}

TEST_F(panel_fixture, type_names_are_written_as_the_remote_browser_writes_them) {
    auto type_of = [this](const QString& name) {
        return panel->list_model()->index(row_of(name), panel->list_model()->section_of(COLUMN_TYPE)).data().toString();
    };
    EXPECT_EQ(type_of("sub"), phrase_text(english(), 22));  // "Folder", as remote folders say
    const QString file_type = type_of("a.txt");
    ASSERT_FALSE(file_type.isEmpty());
    // The wording for a file depends on the type names of the platform, so just the capital first
    // letter is checked.
    EXPECT_TRUE(file_type.front().isUpper()) << file_type.toStdString();
}

TEST_F(panel_fixture, delete_asks_then_goes_to_the_trash) {
    // Both settings are set here, so the test does not hang on their defaults: one brings up the
    // question, the other sends the entry to folder_trash instead of erasing it.
    settings.delete_confirm_prompt = true;
    settings.local_delete_to_recycler = true;
    select_row(row_of("a.txt"));
    // Answers are queued ahead of the key press, because the question is asked and answered inside
    // it.
    ui.answers.push_back(ui_answer::no);
    QTest::keyClick(panel->list_view(), Qt::Key_Delete);
    EXPECT_EQ(ui.count(fake_ui_services::kind::question), 1);
    // It names the entry, and Enter answers No.
    EXPECT_EQ(ui.last(fake_ui_services::kind::question).text, phrase_text(english(), 36) + "a.txt?");
    EXPECT_EQ(ui.last(fake_ui_services::kind::question).buttons, ui_question_buttons::yes_no_default_no);
    EXPECT_TRUE(fs::exists(dir.file("a.txt")));
    // Several: how many, and which.
    panel->list_view()->selectAll();
    QTest::keyClick(panel->list_view(), Qt::Key_Delete);
    // selectAll also marks "..", yet the text says 3 and lists sub, a.txt and b.bin: the parent
    // row is dropped before counting. No answer was queued for this question, and b.bin still
    // being there shows that this does not count as a yes.
    EXPECT_EQ(ui.last(fake_ui_services::kind::question).text,
              phrase_text(english(), 36) + phrase_text(english(), 771) + "3" + phrase_text(english(), 772) +
                  "\n\nsub\na.txt\nb.bin");
    EXPECT_TRUE(fs::exists(dir.file("b.bin")));
    ui.answers.push_back(ui_answer::yes);
    select_row(row_of("a.txt"));
    QTest::keyClick(panel->list_view(), Qt::Key_Delete);
    // Checked without polling, because the deletion is finished when the key click returns.
    EXPECT_FALSE(fs::exists(dir.file("a.txt")));
    EXPECT_TRUE(fs::exists(trash.file("a.txt")));
    EXPECT_EQ(row_of("a.txt"), -1);
    // Only ".." selected: the selection warning, nothing deleted.
    select_row(0);
    QTest::keyClick(panel->list_view(), Qt::Key_Delete);
    EXPECT_EQ(ui.count(fake_ui_services::kind::warning), 1);
}

TEST_F(panel_fixture, drag_a_file_into_a_subfolder) {
    // Both rows are taken once and stay valid because the folder is not read again before the
    // drop.
    const int a = row_of("a.txt"), sub = row_of("sub");
    // The caller owns the mime data, here through the unique_ptr.
    std::unique_ptr<QMimeData> data(panel->drag_data({a}));
    ASSERT_TRUE(data->hasUrls());
    EXPECT_EQ(data->urls().front().toLocalFile(), QString::fromStdString(dir.file("a.txt")));
    EXPECT_FALSE(panel->can_drop(data.get(), a));  // a file row is no target within the list
    ASSERT_TRUE(panel->can_drop(data.get(), sub));
    // A drop on a folder row within the same panel moves the file: it appears in sub and leaves
    // the list at once.
    ASSERT_TRUE(panel->drop_on_row(data.get(), sub));
    EXPECT_TRUE(fs::exists(dir.file("sub/a.txt")));
    EXPECT_EQ(row_of("a.txt"), -1);
    // A folder onto itself does nothing.
    std::unique_ptr<QMimeData> self(panel->drag_data({row_of("sub")}));
    // The result is ignored on purpose of the check: what matters is that sub is still a folder
    // afterwards and was not moved into itself.
    panel->drop_on_row(self.get(), row_of("sub"));
    EXPECT_TRUE(fs::is_directory(dir.file("sub")));
    // Foreign data is refused.
    QMimeData foreign;
    // Plain text carries no file URLs, so even a folder row, a valid target a moment ago, does not
    // accept it.
    foreign.setText("x");
    EXPECT_FALSE(panel->can_drop(&foreign, row_of("sub")));
}

TEST_F(panel_fixture, tree_expands_unread_folders_and_takes_drops) {
    QAbstractItemModelTester tree_tester(panel->tree_model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    vxfile_node* sub = core->row_node(row_of("sub"));
    ASSERT_TRUE(sub->needs_listing);  // listed in its parent, not read itself
    // Expanding is what makes the lister read sub; until then its children are unknown and deeper
    // has no node.
    panel->tree_view()->expand(panel->tree_model()->index_of(sub));
    // The node is looked up by path on each poll, because the read may put a new node in place of
    // the old one and leave sub dangling.
    QTRY_VERIFY(!core->tree().find_path(dir.file("sub"), nullptr)->needs_listing);
    vxfile_node* deeper = core->tree().find_path(dir.file("sub/deeper"), nullptr);
    ASSERT_NE(deeper, nullptr);
    // The read changes the rows below sub, so this checks that the folder is still open once its
    // children have arrived.
    QTRY_VERIFY(panel->tree_view()->isExpanded(panel->tree_model()->index_of(core->tree().find_path(dir.file("sub"), nullptr))));
    // A row dropped on a tree folder moves there.
    std::unique_ptr<QMimeData> data(panel->drag_data({row_of("b.bin")}));
    ASSERT_TRUE(panel->drop_on_tree(data.get(), panel->tree_model()->index_of(deeper)));
    EXPECT_TRUE(fs::exists(dir.file("sub/deeper/b.bin")));
    EXPECT_EQ(row_of("b.bin"), -1);
}

TEST_F(panel_fixture, a_drop_from_the_peer_goes_to_the_queue) {
    // Records what the panel asks to transfer and moves nothing. It reports a connection, so the
    // panels have a queue they can hand the files to.
    struct sink : browser_transfer_sink {
        std::vector<std::string> paths;
        std::string destination;
        bool connected() override { return true; }
        int enqueue_selection(vx_file_lister&, const std::vector<std::string>& p, const std::string& d) override {
            // The arguments are references, so copies are kept. A test must call join_transfers
            // before it reads them, since the hand-over may still be running when the drop
            // returns.
            paths = p;
            destination = d;
            return 0;
        }
    } queue;
    temp_dir other;
    // The peer has its own lister on another folder and shares the settings and the fake services.
    vx_local_file_lister peer_core(settings, english());
    local_browser_panel peer(peer_core, ui, english());
    peer.start(other.path());
    // The sink is set on the lister the files come from, not on the peer that receives the drop:
    // the source side does the queueing.
    core->set_transfer_sink(&queue);
    // Each panel is told about the other, so the receiving one can recognise the drag as coming
    // from its peer.
    panel->set_peer_panel(&peer);
    peer.set_peer_panel(panel.get());
    std::unique_ptr<QMimeData> data(panel->drag_data({row_of("a.txt")}));
    // Row -1 stands for no row, a drop on the empty part of the list, so the folder shown is the
    // target. That is why the destination below is other.path() itself.
    ASSERT_TRUE(peer.can_drop(data.get(), -1));
    ASSERT_TRUE(peer.drop_on_row(data.get(), -1));
    core->join_transfers();
    EXPECT_EQ(queue.paths, (std::vector<std::string>{dir.file("a.txt")}));
    EXPECT_EQ(queue.destination, other.path());
    EXPECT_TRUE(fs::exists(dir.file("a.txt")));  // the queue moves nothing by itself here

    // Onto a folder of the peer's tree: aimed at that folder.
    fs::create_directories(other.path() + "/inbox");
    // The folder was made behind the lister's back, so it has to read again before the tree has a
    // node for inbox.
    peer_core.mark_changed();
    ASSERT_TRUE(peer_core.refresh_if_changed(0));
    vxfile_node* inbox = peer_core.tree().find_path(other.path() + "/inbox", nullptr);
    ASSERT_NE(inbox, nullptr);
    // The same mime data is dropped a second time, which works because a drop does not consume it.
    // The destination tells this hand-over from the first one, as the paths are equal.
    ASSERT_TRUE(peer.drop_on_tree(data.get(), peer.tree_model()->index_of(inbox)));
    core->join_transfers();
    EXPECT_EQ(queue.paths, (std::vector<std::string>{dir.file("a.txt")}));
    EXPECT_EQ(queue.destination, other.path() + "/inbox");

    // A folder of this tree dragged to the peer's list: the folder itself goes.
    vxfile_node* sub = core->tree().find_path(dir.file("sub"), nullptr);
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(panel->tree_model()->flags(panel->tree_model()->index_of(sub)) & Qt::ItemIsDragEnabled);
    // The tree model builds its own mime data, which the caller owns; the list's drag_data is not
    // involved.
    std::unique_ptr<QMimeData> folder(panel->tree_model()->mimeData({panel->tree_model()->index_of(sub)}));
    ASSERT_NE(folder, nullptr);
    ASSERT_TRUE(peer.drop_on_row(folder.get(), -1));
    core->join_transfers();
    EXPECT_EQ(queue.paths, (std::vector<std::string>{dir.file("sub")}));
    EXPECT_EQ(queue.destination, other.path());
    // peer is a local and is destroyed before the fixture's panel, so the panel must let go of it
    // first.
    panel->set_peer_panel(nullptr);
}

TEST_F(panel_fixture, commands_of_others_stay_off_until_provided) {
    EXPECT_FALSE(panel->action("miProperties")->isEnabled());
    EXPECT_FALSE(panel->action("miFilter")->isEnabled());
    // Overrides just the properties command and returns true for handled. The paths it records
    // show that a command gets full paths, not row numbers.
    struct extras : browser_panel_extras {
        std::vector<std::string> shown;
        bool properties(browser_panel&, const std::vector<std::string>& paths) override {
            shown = paths;
            return true;
        }
    } provided;
    panel->set_extras(&provided);
    // Setting the extras updates the action straight away, with no change of selection or folder
    // in between.
    EXPECT_TRUE(panel->action("miProperties")->isEnabled());
    select_row(row_of("a.txt"));
    panel->action("miProperties")->trigger();
    EXPECT_EQ(provided.shown, (std::vector<std::string>{dir.file("a.txt")}));
    panel->set_extras(nullptr);
}

// Copy, cut and paste through the clipboard in the desktop's formats: a copy lands in the
// selected folder, a second paste of the same name is refused and leaves the first copy alone,
// a cut moves, and what is not a local file is named in an error box.
TEST_F(panel_fixture, copy_cut_and_paste_through_the_clipboard) {
    local_panel_extras extras(*core, ui, english());
    panel->set_extras(&extras);
    select_row(row_of("a.txt"));
    panel->action("miCopy")->trigger();
    // The selected folder is the target of the paste, so the copy goes into sub although the panel
    // still shows its parent.
    select_row(row_of("sub"));
    panel->action("miPaste")->trigger();
    EXPECT_EQ(fs::file_size(dir.file("sub/a.txt")), 10u);
    EXPECT_TRUE(fs::exists(dir.file("a.txt")));

    // Three bytes instead of ten make the outcome readable: 3 afterwards means the paste was
    // refused, 10 that it overwrote the file.
    write(dir.file("sub/a.txt"), 3);  // the user's own file of that name now
    // The errors are counted from here, so the checks below expect one more for the name clash and
    // two more after the web address.
    const int errors = ui.count(fake_ui_services::kind::error);
    select_row(row_of("sub"));
    panel->action("miPaste")->trigger();
    EXPECT_EQ(ui.count(fake_ui_services::kind::error), errors + 1);
    EXPECT_EQ(fs::file_size(dir.file("sub/a.txt")), 3u);

    select_row(row_of("b.bin"));
    panel->action("miCut")->trigger();
    select_row(row_of("sub"));
    panel->action("miPaste")->trigger();
    // After a cut the source has to be gone and the target complete; a copy would fail here, and a
    // lost file on the next line.
    EXPECT_FALSE(fs::exists(dir.file("b.bin")));
    EXPECT_EQ(fs::file_size(dir.file("sub/b.bin")), 2000u);
    EXPECT_EQ(row_of("b.bin"), -1);

    // The clipboard takes ownership of the mime data, so it is allocated with new and not deleted
    // here.
    auto* data = new QMimeData;
    data->setData("text/uri-list", "http://example.invalid/x\r\n");
    QApplication::clipboard()->setMimeData(data);
    panel->action("miPaste")->trigger();
    EXPECT_EQ(ui.count(fake_ui_services::kind::error), errors + 2);
    EXPECT_TRUE(ui.last(fake_ui_services::kind::error).text.contains("http://example.invalid/x"));
    panel->set_extras(nullptr);
}

TEST_F(panel_fixture, the_filter_button_shows_when_a_filter_is_on) {
    local_panel_extras extras(*core, ui, english());
    panel->set_extras(&extras);
    const QString idle_hint = panel->action("miFilter")->toolTip();
    // Works on a copy of the filter in force. The masks are compiled after the edit and before
    // set_filter, so the lister receives them ready to match.
    file_filter_data next = core->filter;
    next.files_include.assign("*.txt");
    next.compile_all();
    ASSERT_EQ(core->set_filter(next), 0);
    EXPECT_NE(panel->action("miFilter")->toolTip(), idle_hint);
    // b.bin does not match *.txt and leaves the list without an explicit reload; a.txt matches and
    // stays.
    EXPECT_EQ(row_of("b.bin"), -1);
    EXPECT_NE(row_of("a.txt"), -1);
    panel->set_extras(nullptr);
}

TEST_F(panel_fixture, new_folder_and_masked_select_prompts) {
    // The prompt is modal, so trigger does not return until it is closed. The timer is therefore
    // started first and fires inside the prompt's own event loop. With the order reversed the test
    // would wait for good.
    QTimer::singleShot(0, panel->folder_name_prompt(), [this] {
        EXPECT_TRUE(QTest::qWaitForWindowActive(panel->folder_name_prompt()));
        panel->folder_name_prompt()->findChild<QLineEdit*>()->setText("made here");
        panel->folder_name_prompt()->ok_button()->click();
    });
    panel->action("miNewFolder")->trigger();
    EXPECT_TRUE(fs::is_directory(dir.file("made here")));
    // trigger has returned with the prompt closed, and the list already has the new folder.
    EXPECT_GE(row_of("made here"), 0);

    QTimer::singleShot(0, panel->mask_prompt(), [this] {
        EXPECT_TRUE(QTest::qWaitForWindowActive(panel->mask_prompt()));
        panel->mask_prompt()->edit()->setText("*.txt");
        panel->mask_prompt()->ok_button()->click();
    });
    panel->action("miMaskedSelect")->trigger();
    const auto rows = panel->list_view()->selectionModel()->selectedRows();
    // One row matches *.txt. The folders sub and "made here", the ".." row and b.bin stay
    // unselected.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.front().row(), row_of("a.txt"));
}

TEST_F(panel_fixture, a_folder_changed_on_disk_shows_the_change) {
    const int reads = core->reads();
    // Nothing changes: nothing is read again.
    QTest::qWait(600);
    // The panel had 600 ms of event loop in which to look at the folder; looking must not turn
    // into reading when nothing has changed.
    EXPECT_EQ(core->reads(), reads);
    write(dir.file("arrived.txt"), 5);
    // Nothing here calls the lister: the panel has to notice the new file by itself, within two
    // seconds. The removal below has the same limit.
    QTRY_VERIFY_WITH_TIMEOUT(row_of("arrived.txt") >= 0, 2000);
    fs::remove(dir.file("arrived.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(row_of("arrived.txt") < 0, 2000);
}

TEST_F(panel_fixture, odd_names_show_escaped_and_never_crash) {
    // A line break is legal in a POSIX file name but would split the row, so it must come out as
    // text.
    write(dir.file("two\nlines"), 1);
    // The byte 0xFF cannot occur in valid UTF-8, so this name has no direct conversion to a
    // QString.
    write(dir.path() + "/bad\xff", 1);
    write(dir.path() + "/ok\u202Eexe.txt", 1);  // would read "oktxt.exe"
    core->reload_all();
    EXPECT_GE(row_of("two\\x0Alines"), 0);
    EXPECT_GE(row_of("bad\\xFF"), 0);
    EXPECT_GE(row_of("ok\\u202Eexe.txt"), 0);
    // Their icons and types are asked without trouble.
    panel->list_view()->viewport()->repaint();
}

TEST(main_window, hosts_the_local_browser_in_a_dock) {
    global_ftp_settings settings;
    fake_ui_services ui;
    temp_dir dir;
    // Stored before the window is started, since start takes the folder to show from the settings.
    settings.last_used_local_folder.assign(dir.path().c_str());
    kqv_main_window window(settings, ui, english());
    window.show();
    window.start();
    EXPECT_EQ(window.local_dock()->objectName(), "LocalBrowserPanel");
    // Saves a picture of the window to the path in KQV_GRAB, for looking at it by hand. Without
    // the variable the step is skipped and costs no time.
    if (qEnvironmentVariableIsSet("KQV_GRAB")) { QTest::qWait(300); window.grab().save(qEnvironmentVariable("KQV_GRAB")); }
    EXPECT_EQ(window.local_browser().shown_path(), dir.path());
    window.store_settings();
    // Writing the settings back must keep the folder shown, so that the next start opens it again.
    EXPECT_EQ(std::string(settings.last_used_local_folder.text().view()), dir.path());
    EXPECT_EQ(settings.local_columns.count(), 15);
}

TEST(main_window, starts_in_the_home_folder_when_no_folder_is_stored_or_it_is_gone) {
    temp_dir dir;
    const std::string home = QDir::homePath().toStdString();
    // The empty string means that nothing is stored. The other path lies in a fresh temporary
    // folder where nothing creates it, so it is sure to be missing.
    for (const std::string& stored : {std::string(), dir.path() + "/gone"}) {
        SCOPED_TRACE(stored);
        global_ftp_settings settings;  // a first start: the defaults
        if (!stored.empty()) settings.last_used_local_folder.assign(stored.c_str());
        fake_ui_services ui;
        kqv_main_window window(settings, ui, english());
        // The window is not shown here; start alone picks the folder.
        window.start();
        EXPECT_EQ(window.local_browser().shown_path(), home);
        // The top of the tree stays the root.
        ASSERT_NE(window.local_browser().tree().root, nullptr);
        // Starting deep in the file system must not make the home folder the top of the tree, or
        // the folders above it could not be reached there.
        EXPECT_EQ(window.local_browser().tree().root->name.str(), "/");
    }
}

namespace {

// Answers the delete question as a user who waits while a download finishes in the folder
// shown: the event loop of the question runs the refresher, which reads the folder again.
struct changing_ui : fake_ui_services {
    // Runs on each question until a test replaces it. Left empty, the class behaves like the plain
    // fake.
    std::function<void()> while_asking;
    ui_answer ask(QWidget* parent, const QString& caption, const QString& text, ui_question_buttons buttons) override {
        // The hook runs before the answer is given, so the changes take place while the delete
        // command is still waiting. An empty std::function would throw when called, hence the
        // test.
        if (while_asking) while_asking();
        return fake_ui_services::ask(parent, caption, text, buttons);
    }
};

}  // namespace

// The entries confirmed are the entries deleted, even when the folder is read again while the
// question is open; one that vanished meanwhile is named, and nothing else is touched.
TEST(local_panel_commands, delete_takes_the_confirmed_names_after_the_question) {
    temp_dir dir;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) write(dir.file(name), 1);
    global_ftp_settings settings;
    settings.delete_confirm_prompt = true;
    // With the recycler off the files are erased directly, which is why this lister needs no
    // desktop.
    settings.local_delete_to_recycler = false;
    changing_ui ui;
    vx_local_file_lister core(settings, english());
    core.load_settings();
    local_browser_panel panel(core, ui, english());
    panel.resize(600, 400);
    panel.show();
    panel.start(dir.path());
    auto row_of = [&](const QString& name) {
        for (int r = 0; r < panel.list_model()->rowCount(); ++r)
            if (panel.list_model()->index(r, 0).data().toString() == name) return r;
        return -1;
    };
    // Collects the named rows in one selection and applies it in one step, because ClearAndSelect
    // per name would leave just the last. The names must be in the list: for a missing one the
    // index would be invalid.
    auto select = [&](std::initializer_list<const char*> names) {
        QItemSelection selection;
        for (const char* n : names) {
            const int r = row_of(n);
            selection.select(panel.list_model()->index(r, 0), panel.list_model()->index(r, 0));
        }
        panel.list_view()->setFocus();
        panel.list_view()->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    };

    // c.txt is on row 3 when the question opens, after "..", a.txt and b.txt. The four arrivals
    // push it to row 7, and a deletion by row would take a file nobody confirmed.
    select({"c.txt"});
    ui.while_asking = [&] {
        // New entries arrive in front of the one asked about; the refresher runs.
        for (const char* name : {"0.txt", "1.txt", "a0.txt", "b0.txt"}) write(dir.file(name), 1);
        core.mark_changed();
        panel.refresh_now();
    };
    ui.answers.push_back(ui_answer::yes);
    panel.action("miDelete")->trigger();
    EXPECT_FALSE(fs::exists(dir.file("c.txt")));
    for (const char* kept : {"0.txt", "1.txt", "a.txt", "a0.txt", "b.txt", "b0.txt", "d.txt"})
        EXPECT_TRUE(fs::exists(dir.file(kept))) << kept;
    EXPECT_EQ(row_of("c.txt"), -1);
    // Rows that merely moved are no reason for a message.
    EXPECT_EQ(ui.count(fake_ui_services::kind::error), 0);

    // One of two confirmed entries goes away while the question is open: the other is deleted,
    // the vanished one named.
    select({"a.txt", "d.txt"});
    // Replaces the first hook, which would otherwise write its four files again during this
    // question.
    ui.while_asking = [&] {
        fs::remove(dir.file("a.txt"));
        core.mark_changed();
        panel.refresh_now();
    };
    ui.answers.push_back(ui_answer::yes);
    panel.action("miDelete")->trigger();
    EXPECT_FALSE(fs::exists(dir.file("d.txt")));
    for (const char* kept : {"0.txt", "1.txt", "a0.txt", "b.txt", "b0.txt"}) EXPECT_TRUE(fs::exists(dir.file(kept))) << kept;
    // One message for the vanished file, and it does not keep d.txt from being deleted.
    ASSERT_EQ(ui.count(fake_ui_services::kind::error), 1);
    EXPECT_TRUE(ui.last(fake_ui_services::kind::error).text.contains("a.txt"));
}

// A drag carries the names it started with: the folder read again before the drop shifts the
// rows, and the dragged entry is still the one that moves.
TEST_F(panel_fixture, a_drop_moves_the_dragged_names_after_the_rows_shifted) {
    // Taken while b.bin is on row 3; the four new names move it to row 7 before the drop.
    std::unique_ptr<QMimeData> data(panel->drag_data({row_of("b.bin")}));
    for (const char* name : {"0.txt", "1.txt", "a0.txt", "a1.txt"}) write(dir.file(name), 1);
    core->mark_changed();
    ASSERT_TRUE(core->refresh_if_changed(0));
    // The target row is looked up after the refresh, because a drop is aimed at what is on screen
    // then. The source comes from the mime data.
    ASSERT_TRUE(panel->drop_on_row(data.get(), row_of("sub")));
    EXPECT_TRUE(fs::exists(dir.file("sub/b.bin")));
    EXPECT_FALSE(fs::exists(dir.file("b.bin")));
    for (const char* kept : {"0.txt", "1.txt", "a0.txt", "a1.txt", "a.txt"}) EXPECT_TRUE(fs::exists(dir.file(kept))) << kept;

    // To the peer: the names dragged go to the queue, whatever the rows are by then.
    struct sink : browser_transfer_sink {
        std::vector<std::string> paths;
        bool connected() override { return true; }
        int enqueue_selection(vx_file_lister&, const std::vector<std::string>& p, const std::string&) override {
            paths = p;
            return 0;
        }
    } queue;
    temp_dir other;
    vx_local_file_lister peer_core(settings, english());
    local_browser_panel peer(peer_core, ui, english());
    peer.start(other.path());
    core->set_transfer_sink(&queue);
    panel->set_peer_panel(&peer);
    peer.set_peer_panel(panel.get());
    std::unique_ptr<QMimeData> upload(panel->drag_data({row_of("a1.txt")}));
    // a00.txt sorts in front of a1.txt and shifts it by one row between the drag and the drop.
    write(dir.file("a00.txt"), 1);
    core->mark_changed();
    ASSERT_TRUE(core->refresh_if_changed(0));
    ASSERT_TRUE(peer.drop_on_row(upload.get(), -1));
    core->join_transfers();
    EXPECT_EQ(queue.paths, (std::vector<std::string>{dir.file("a1.txt")}));
    // The peer is destroyed at the end of this body, before the fixture's panel, so the link is
    // cut here.
    panel->set_peer_panel(nullptr);
}
