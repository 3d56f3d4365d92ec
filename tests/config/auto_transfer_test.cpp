/*
 * Checks how a rule file decides whether a file is transferred as text or binary and which mode it
 * gets. Most tests write a small XML file, load it into a resolver and compare lookups by file
 * name with a table, including what remains after a load that fails. One test does the same with
 * the rule file that ships with the program. The last one keeps four threads looking up names
 * while the rules are replaced under them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "config/auto_transfer_resolver.h"
#include "tests/support/temp_dir.h"

namespace {

// An entry counts when its element is "_" and a number, has no content, and gives a name with a
// transfer or chmod value. That leaves out rule1, _x, _7, _8 and _9, so seven extension rules
// remain. The name rules for notes.txt and run.sh overlap with the extension rules for .txt and
// .sh.
const char* const sample_rules =
    "<?xml version=\"1.0\"?>\n"
    "<ext>\n"
    " <extensions>\n"
    "  <_1 name=\".txt\" transfer=\"ascii\" icon=\"text.ico\" type=\"Text\"/>\n"
    "  <_2 name=\".sh\" transfer=\"ASCII\" chmod=\"0755\"/>\n"
    "  <_3 name=\".cgi\" transfer=\"ascii\" chmod=\"755\"/>\n"
    "  <_4 name=\".run\" chmod=\"17777\"/>\n"
    "  <_5 name=\".gz\" transfer=\"binary\" chmod=\"x6y4z4\"/>\n"
    "  <_6 name=\".doc\" transfer=\"text\"/>\n"
    "  <_10 name=\".htm\" transfer=\"ascii\"></_10>\n"
    "  <rule1 name=\".r1\" transfer=\"ascii\"/>\n"
    "  <_x name=\".rx\" transfer=\"ascii\"/>\n"
    "  <_7 name=\".content\" transfer=\"ascii\">text</_7>\n"
    "  <_8 transfer=\"ascii\"/>\n"
    "  <_9 name=\".ico\" use_windows_icon=\"1\" icon=\"i.ico\" type=\"Icon only\"/>\n"
    " </extensions>\n"
    " <names>\n"
    "  <_1 name=\"Makefile\" transfer=\"ascii\"/>\n"
    "  <_2 name=\"notes.txt\" transfer=\"binary\"/>\n"
    "  <_3 name=\"run.sh\" chmod=\"700\"/>\n"
    " </names>\n"
    "</ext>\n";

class rules_file : public ::testing::Test {
protected:
    // Each call overwrites the same file and loads it into the same resolver, so a test can see
    // what an earlier load left behind. The write is checked with EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    int load(const std::string& text, vxval* error = nullptr) {
        EXPECT_TRUE(write_bytes(path_, text));
        vxval path(path_.c_str());
        return resolver_.load_rules(path, error);
    }

    temp_dir dir_;
    // Needs dir_ to be declared first, since members are initialised in the order of their
    // declaration.
    std::string path_ = dir_.file("ext.txt");
    auto_transfer_resolver resolver_;
};

// What a name is expected to resolve to; a chmod of 0 means that no rule sets a mode.
struct resolution {
    const char* name;
    uint32_t transfer;
    uint32_t chmod;
};

void expect_resolutions(const auto_transfer_resolver& resolver, const std::vector<resolution>& rows) {
    for (const resolution& r : rows) {
        const transfer_rule rule = resolver.resolve_transfer(r.name);
        EXPECT_EQ(rule.transfer, r.transfer) << r.name;
        EXPECT_EQ(rule.chmod, r.chmod) << r.name;
    }
}

TEST_F(rules_file, names_resolve_by_whole_name_then_by_extension_then_to_binary) {
    ASSERT_EQ(load(sample_rules), RULES_LOADED);
    // One rule answers for both values, they are not merged: run.sh has a name rule without a
    // transfer, so it is binary although .sh is ascii. The extension starts at the last dot, so
    // a.tar.gz is looked up as .gz. Modes are read as octal: 17777 is cut to 07777, and "x6y4z4"
    // gives 0644.
    expect_resolutions(resolver_, {
                                      {"Makefile", TRANSFER_ASCII, 0},
                                      {"makefile", TRANSFER_BINARY, 0},      // whole names are case-sensitive
                                      {"readme.TXT", TRANSFER_ASCII, 0},     // extensions are not
                                      {"readme.txt", TRANSFER_ASCII, 0},
                                      {".txt", TRANSFER_ASCII, 0},
                                      {"readme.doc", TRANSFER_BINARY, 0},    // any other text than ascii
                                      {"notes.txt", TRANSFER_BINARY, 0},     // the name rule wins
                                      {"run.sh", TRANSFER_BINARY, 0700},
                                      {"install.sh", TRANSFER_ASCII, 0755},
                                      {"form.cgi", TRANSFER_ASCII, 0755},    // 755 and 0755 alike
                                      {"x.run", TRANSFER_BINARY, 07777},     // kept to 12 bits
                                      {"a.tar.gz", TRANSFER_BINARY, 0644},   // other characters skipped
                                      {"index.htm", TRANSFER_ASCII, 0},      // start and end tag, no content
                                      {"x.r1", TRANSFER_BINARY, 0},          // not "_" and a digit
                                      {"x.rx", TRANSFER_BINARY, 0},
                                      {"x.content", TRANSFER_BINARY, 0},     // not an empty element
                                      {"x.ico", TRANSFER_BINARY, 0},         // icon rule only
                                      {"noextension", TRANSFER_BINARY, 0},
                                      {"trailing.", TRANSFER_BINARY, 0},
                                      {"", TRANSFER_BINARY, 0},
                                  });
    EXPECT_EQ(resolver_.extension_count(), 7u);
    EXPECT_EQ(resolver_.name_count(), 3u);
}

// The later rule replaces the earlier one as a whole, so the ascii of the first is gone and the
// transfer falls back to binary.
TEST_F(rules_file, a_name_given_twice_keeps_its_last_rule) {
    ASSERT_EQ(load("<ext><extensions><_1 name=\".a\" transfer=\"ascii\"/><_2 name=\".a\" chmod=\"600\"/>"
                   "</extensions><names/></ext>"),
              RULES_LOADED);
    expect_resolutions(resolver_, {{"x.a", TRANSFER_BINARY, 0600}});
}

TEST_F(rules_file, missing_sections_and_bad_files_are_reported) {
    vxval error;
    // A file without names is reported, yet its extension rules are in use afterwards.
    EXPECT_EQ(load("<ext><extensions><_1 name=\".txt\" transfer=\"ascii\"/></extensions></ext>", &error),
              RULES_MISSING_SECTION);
    EXPECT_NE(error.str().find("ext/names"), std::string::npos);
    expect_resolutions(resolver_, {{"a.txt", TRANSFER_ASCII, 0}});

    // Without extensions nothing is taken over: the .txt rule of the load before is gone, and the
    // Makefile rule in this file is not used either. The result code is the same as above, so the
    // error text has to tell the two cases apart.
    EXPECT_EQ(load("<ext><names><_1 name=\"Makefile\" transfer=\"ascii\"/></names></ext>", &error),
              RULES_MISSING_SECTION);
    EXPECT_NE(error.str().find("ext/extensions"), std::string::npos);
    expect_resolutions(resolver_, {{"a.txt", TRANSFER_BINARY, 0}, {"Makefile", TRANSFER_BINARY, 0}});

    // A file that cannot be read or parsed keeps the rules loaded before.
    ASSERT_EQ(load(sample_rules), RULES_LOADED);
    const std::string whole = sample_rules;
    // Three kinds of damage: a file cut in half, tags closed in the wrong order, and raw bytes.
    // The length 8 keeps the bytes behind the zero, at which the text would otherwise end.
    for (const std::string& bad : {whole.substr(0, whole.size() / 2), std::string("<ext><extensions></names></ext>"),
                                   std::string("<ext>\0\xff<", 8)}) {
        EXPECT_EQ(load(bad, &error), RULES_NOT_WELL_FORMED) << bad;
        EXPECT_NE(error.str().find("Error"), std::string::npos);
        expect_resolutions(resolver_, {{"a.txt", TRANSFER_ASCII, 0}, {"Makefile", TRANSFER_ASCII, 0}});
    }
    vxval missing(dir_.file("no-such-file.txt").c_str());
    EXPECT_EQ(resolver_.load_rules(missing, &error), RULES_CANT_OPEN);
    expect_resolutions(resolver_, {{"a.sh", TRANSFER_ASCII, 0755}});
}

TEST(default_rules, the_shipped_rule_file_types_the_common_files) {
    auto_transfer_resolver resolver;
    // KQV_SOURCE_DIR must be a string literal, as it is joined with the rest of the path at
    // compile time.
    vxval path(KQV_SOURCE_DIR "/config/defaults/ext.txt");
    vxval error;
    ASSERT_EQ(resolver.load_rules(path, &error), RULES_LOADED) << error.str();
    std::vector<resolution> rows;
    for (const char* text : {"a.txt", "index.html", "INDEX.HTM", "style.css", "app.js", "data.json", "feed.xml",
                             "table.csv", "README.md", "main.c", "main.h", "main.cpp", "lib.php", "setup.ini",
                             "app.conf", "server.log", "Makefile"})
        rows.push_back({text, TRANSFER_ASCII, 0});
    rows.push_back({".htaccess", TRANSFER_ASCII, 0644});
    for (const char* script : {"build.sh", "tool.pl", "tool.py", "form.cgi"}) rows.push_back({script, TRANSFER_ASCII, 0755});
    // The last two names would be binary without any rule, so these rows check the result and not
    // that a rule exists.
    for (const char* binary : {"a.zip", "a.tar.gz", "photo.JPG", "icon.png", "program.exe", "lib.so", "doc.pdf",
                               "movie.mp4", "unknown.xyz", "noextension"})
        rows.push_back({binary, TRANSFER_BINARY, 0});
    expect_resolutions(resolver, rows);
}

// Both files have the same 300 extensions, each with its own pair of values: ascii with 0644, or
// binary with 0600. A lookup during a reload must give one pair in full. A mix of the two, or the
// binary and 0 of a missing rule, means that a half-replaced set was seen.
TEST(resolver_threads, lookups_run_while_the_rules_are_reloaded) {
    temp_dir dir;
    const std::string ascii_path = dir.file("ascii.txt");
    const std::string binary_path = dir.file("binary.txt");
    std::string ascii_rules = "<ext><extensions>";
    std::string binary_rules = "<ext><extensions>";
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(i);
        ascii_rules += "<_1 name=\".e" + n + "\" transfer=\"ascii\" chmod=\"644\"/>";
        binary_rules += "<_1 name=\".e" + n + "\" chmod=\"600\"/>";
    }
    // The rule for "fixed" is the same in both files, so its answer must not change at any moment
    // of a reload.
    ascii_rules += "</extensions><names><_1 name=\"fixed\" transfer=\"ascii\"/></names></ext>";
    binary_rules += "</extensions><names><_1 name=\"fixed\" transfer=\"ascii\"/></names></ext>";
    ASSERT_TRUE(write_bytes(ascii_path, ascii_rules));
    ASSERT_TRUE(write_bytes(binary_path, binary_rules));

    auto_transfer_resolver resolver;
    vxval first(ascii_path.c_str());
    // Rules must be in place before the readers start, otherwise their first lookups would find
    // none and count as wrong.
    ASSERT_EQ(resolver.load_rules(first), RULES_LOADED);

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it while the thread starts. The rest is
        // captured by reference and stays alive until the threads are joined below.
        readers.emplace_back([&, t] {
            int i = t;
            while (!stop.load()) {
                // The upper case E differs from the ".e" of the rules, so the lookups also depend
                // on extensions matching in any case.
                const std::string name = "file.E" + std::to_string(i++ % 300);
                const transfer_rule rule = resolver.resolve_transfer(name);
                const bool from_ascii = rule.transfer == TRANSFER_ASCII && rule.chmod == 0644;
                const bool from_binary = rule.transfer == TRANSFER_BINARY && rule.chmod == 0600;
                if (!from_ascii && !from_binary) ++wrong;
                if (resolver.resolve_transfer("fixed").transfer != TRANSFER_ASCII) ++wrong;
            }
        });
    }
    for (int round = 0; round < 40; ++round) {
        // Even rounds load the binary file and odd ones the ascii file. As the ascii file was
        // loaded first, each round really changes the rules.
        vxval path((round % 2 ? ascii_path : binary_path).c_str());
        // An ASSERT would return from the test with the threads still joinable, and destroying
        // those ends the program.
        EXPECT_EQ(resolver.load_rules(path), RULES_LOADED);
    }
    // The readers loop until they see this, so it has to come before the joins.
    stop = true;
    for (std::thread& reader : readers) reader.join();
    // Read after the joins, when no thread can add to it any more.
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
