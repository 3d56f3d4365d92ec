/*
 * Checks that a tree of groups, sites and bookmarks survives the way to its XML file and back,
 * that broken files and failed saves do no damage, and that the rules for placement and
 * connections hold. The usual path is to build a tree through add or fill_sample, save it, load it
 * into a second tree and compare the two as the text that describe makes of them. The fixture
 * supplies a folder, a file path and a master key; passwords come back readable only if load gets
 * the key that save used. The tests at the end need no file and work on trees and connections in
 * memory.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/ftp_profile.h"
#include "config/ftp_profile_store.h"
#include "config/language_keys.h"
#include "config/vxlang.h"
#include "foundation/encoders.h"
#include "foundation/password_cipher.h"
#include "ftp/ftp_control.h"
#include "ftp/ftp_proxy_collection.h"
#include "tests/support/english_phrases.h"
#include "tests/support/temp_dir.h"

namespace {

// Reads through a copy, so fields of a const record can be passed and stay untouched.
std::string str(const vxval& value) {
    vxval copy(value);
    return copy.str();
}

// Ownership of the record goes to the tree, and the returned pointer only refers to it. The check
// is an EXPECT because ASSERT can't be used in a function that returns a value; a refused record
// gives null.
ftp_profile* add(ftp_profile_tree& tree, ftp_profile* parent, int kind, const char* label) {
    auto record = std::make_unique<ftp_profile>();
    record->kind = static_cast<int16_t>(kind);
    record->label.assign(label);
    ftp_profile* added = add_profile(tree, std::move(record), parent);
    EXPECT_NE(added, nullptr) << label;
    return added;
}

// Every stored field of every record, one line per record led by its depth.
std::string describe(const ftp_profile_tree& tree) {
    std::ostringstream out;
    // The walk goes down to the first child, or else climbs until a record has a next sibling. It
    // uses no recursion, so that the tree of 100000 levels further down can be described too.
    int depth = 0;
    const ftp_profile* p = tree.root;
    while (p) {
        out << depth << ":" << p->kind << " [" << str(p->label) << "]";
        // Only sites show connection fields, since the file keeps these for sites alone. A
        // bookmark shows just its two folders and a group just its label.
        if (p->kind == PROFILE_SITE) {
            out << " host=" << str(p->host) << " port=" << p->host_port << " user=" << str(p->user_name)
                << " password=" << str(p->password) << " anonymous=" << int(p->anonymous_login)
                << " save=" << int(p->save_password) << " list=" << str(p->list_params)
                << " tds=" << p->time_difference_set << " proxy=" << str(p->proxy_key)
                << " commands=" << str(p->custom_commands);
        }
        if (p->kind != PROFILE_GROUP) out << " dir=" << str(p->directory) << " local=" << str(p->local_dir);
        out << "\n";
        if (p->first_child) {
            p = ftp_profile_tree::first_child_of(p);
            ++depth;
            continue;
        }
        // After the last record the climb goes past the root and p becomes null. next_of then has
        // to accept null, which ends the outer loop.
        while (p && !p->next) {
            p = ftp_profile_tree::parent_of(p);
            --depth;
        }
        p = ftp_profile_tree::next_of(p);
    }
    return out.str();
}

// A sample tree with every field set, texts with markup characters and bytes above 127.
void fill_sample(ftp_profile_tree& tree) {
    // Clears whatever the tree held and gives it a new top group, so the sample can be filled into
    // a used tree again.
    ftp_profile* top = reset_profiles(tree, english());
    ftp_profile* group = add(tree, top, PROFILE_GROUP, "Work <&> \"quoted\" \xc3\xa9t\xc3\xa9");
    ftp_profile* site = add(tree, group, PROFILE_SITE, "Main & <site>");
    site->host.assign("ftp.example.org");
    site->host_port = 2121;
    // A lone 0xE9 is not valid UTF-8. Texts like this must come back byte for byte, not as
    // repaired or replaced characters.
    site->user_name.assign("us\xe9r<&>");
    site->password.assign("p<a&s>s\"w\xff\x80rd 'x'");
    site->directory.assign("/pub/\xe4\xf6\xfc & more");
    site->local_dir.assign("/home/u/<downloads>");
    site->list_params.assign("-la");
    site->time_difference_set = TIME_DIFFERENCE_NEVER;
    // The length is given because the key holds zero bytes; as a C string it would end after its
    // first byte. It also holds CR, LF and a tab, which an XML reader turns into spaces when they
    // stand raw in an attribute.
    site->proxy_key.assign_bytes("\x01\x00\x00\x00\x10\x20\x30\x40\xfe\x0d\x0a\x09", 12);
    site->custom_commands.assign("SITE UMASK 022\r\nSITE IDLE 60");
    ftp_profile* bookmark = add(tree, site, PROFILE_BOOKMARK, "Mark \xc3\xbc");
    bookmark->directory.assign("/pub/a&b");
    bookmark->local_dir.assign("/tmp/<x>");
    // A bookmark without folders covers the empty values.
    add(tree, site, PROFILE_BOOKMARK, "Empty mark");
    ftp_profile* inner = add(tree, group, PROFILE_GROUP, "Inner");
    ftp_profile* plain = add(tree, inner, PROFILE_SITE, "Plain");
    plain->host.assign("10.0.0.1");
    plain->user_name.assign("joe");
    // This empty password is used further down: it is the only password attribute left when the
    // sample is saved without a key.
    plain->password.assign("");
    plain->list_params.assign("-a");
    add(tree, top, PROFILE_SITE, "Top-level site")->host.assign("h");
}

// Every test gets a fresh folder in which the profile file does not exist yet.
class profiles_file : public ::testing::Test {
protected:
    // Loading labels the top group with the phrase "Sites", so the expected texts depend on this
    // table. A failed ASSERT in SetUp keeps the test body from running.
    void SetUp() override { ASSERT_NE(english(), nullptr) << "the language file of this build is needed"; }

    int save(const ftp_profile_tree& tree, const vxval& key) {
        vxval path(path_);
        return save_profiles(tree, path, key);
    }
    // What becomes of tree depends on the result. A loaded file replaces its contents, a file that
    // can't be opened leaves only the top group, and one that is not well formed leaves the tree
    // as it was.
    int load(ftp_profile_tree& tree, const vxval& key, vxval* error = nullptr) {
        vxval path(path_);
        return load_profiles(path, key, english(), tree, error);
    }
    std::string file() const { return read_bytes(path_); }

    temp_dir dir_;
    // Built from dir_, so dir_ has to be declared before it: members are initialised in the order
    // of their declaration.
    std::string path_ = dir_.file("site_profiles.xml");
    const vxval key_{"master key of this test"};
};

TEST_F(profiles_file, a_saved_tree_reads_back_with_every_field) {
    ftp_profile_tree tree;
    fill_sample(tree);
    ASSERT_EQ(save(tree, key_), PROFILES_SAVED);
    ftp_profile_tree loaded;
    ASSERT_EQ(load(loaded, key_), PROFILES_LOADED);
    EXPECT_EQ(describe(loaded), describe(tree));
    EXPECT_EQ(str(loaded.root->label), "Sites");
    // The top group stands alone; a sibling beside it would be a second root.
    EXPECT_EQ(loaded.root->next, nullptr);

    // Saving what was read gives the same file apart from the freshly enciphered passwords.
    const std::string first = file();
    ASSERT_EQ(save(loaded, key_), PROFILES_SAVED);
    // Empties each password value but keeps the attribute, so that a missing one would still show.
    // The 11 is the length of the searched text: a space, the 8 letters, "=" and the quote. The
    // leading space keeps save_password from matching.
    auto without_passwords = [](std::string text) {
        for (size_t at = text.find(" password=\""); at != std::string::npos; at = text.find(" password=\"", at + 1))
            text.erase(at + 11, text.find('"', at + 11) - (at + 11));
        return text;
    };
    EXPECT_EQ(without_passwords(file()), without_passwords(first));
}

TEST_F(profiles_file, the_file_has_one_tag_per_line_indented_with_tabs) {
    ftp_profile_tree tree;
    ftp_profile* top = reset_profiles(tree, english());
    ftp_profile* group = add(tree, top, PROFILE_GROUP, "G & <g>");
    ftp_profile* site = add(tree, group, PROFILE_SITE, "S");
    // The byte 0xE9 is 14 * 16 + 9 = 233 and is expected as &#233;, so the file itself holds plain
    // ASCII.
    site->host.assign("h\xe9");
    site->user_name.assign("u");
    // With save_password at 0 the password attribute is left out altogether, as the expected text
    // shows.
    site->password.assign("never written");
    site->save_password = 0;
    // A detected difference belongs to the session: it is written as 0, so that the next start
    // detects it anew.
    site->time_difference_set = TIME_DIFFERENCE_DETECTED;
    ftp_profile* mark = add(tree, site, PROFILE_BOOKMARK, "B");
    mark->directory.assign("/d");
    add(tree, top, PROFILE_GROUP, "Empty");
    ASSERT_EQ(save(tree, key_), PROFILES_SAVED);
    // The port 21 and the list parameters "-al" are defaults of a new record. The site leaves out
    // its empty folders, proxy key and commands, while a bookmark writes both folders even when
    // empty. A childless group still gets a separate end tag, but a bookmark closes itself.
    EXPECT_EQ(file(),
              "<sites>\r\n"
              "\t<group label=\"G &amp; &lt;g&gt;\">\r\n"
              "\t\t<site label=\"S\" host=\"h&#233;\" host_port=\"21\" user_name=\"u\" anonymous_login=\"0\" "
              "save_password=\"0\" list_params=\"-al\" time_difference_set=\"0\">\r\n"
              "\t\t\t<bookmark label=\"B\" directory=\"/d\" local_dir=\"\" />\r\n"
              "\t\t</site>\r\n"
              "\t</group>\r\n"
              "\t<group label=\"Empty\">\r\n"
              "\t</group>\r\n"
              "</sites>\r\n");

    // A tree without any record gives an empty file; the top group alone gives the bare element.
    ftp_profile_tree nothing;
    ASSERT_EQ(save(nothing, key_), PROFILES_SAVED);
    EXPECT_EQ(file(), "");
    reset_profiles(nothing, english());
    ASSERT_EQ(save(nothing, key_), PROFILES_SAVED);
    EXPECT_EQ(file(), "<sites>\r\n</sites>\r\n");
}

TEST_F(profiles_file, passwords_are_enciphered_on_disk_and_anew_at_every_save) {
    ftp_profile_tree tree;
    ftp_profile* top = reset_profiles(tree, english());
    ftp_profile* site = add(tree, top, PROFILE_SITE, "S");
    // Long enough for the Base64 text to take a line break.
    const std::string secret = "correct horse battery staple, and then some more words \xff\xfe";
    site->password.assign(secret.c_str());

    // Cuts the value out of the raw file, starting 11 characters after the match, where the
    // attribute's opening quote ends. The tree holds a single site, so the first match is the
    // right one.
    auto stored_password = [this] {
        const std::string text = file();
        const size_t start = text.find(" password=\"") + 11;
        return text.substr(start, text.find('"', start) - start);
    };
    ASSERT_EQ(save(tree, key_), PROFILES_SAVED);
    const std::string first = stored_password();
    ASSERT_EQ(save(tree, key_), PROFILES_SAVED);
    const std::string second = stored_password();

    EXPECT_EQ(file().find("horse"), std::string::npos);
    // The same password under the same key must give different text at each save, so equal
    // passwords can't be told from the file.
    EXPECT_NE(first, second);
    // The Base64 line break stands raw in the attribute, so loading must cope with whatever the
    // XML reader makes of it. The load at the end covers this.
    EXPECT_NE(first.find("\r\n"), std::string::npos);
    // Both texts are deciphered here step by step, without load_profiles, so an error that save
    // and load shared would not go unnoticed.
    for (const std::string& stored : {first, second}) {
        vxval record;
        base64_decode(vxval(std::string_view(stored)), record);
        vxval plain;
        ASSERT_TRUE(decipher(record, plain, key_));
        EXPECT_EQ(str(plain), secret);
    }
    ftp_profile_tree loaded;
    ASSERT_EQ(load(loaded, key_), PROFILES_LOADED);
    EXPECT_EQ(str(ftp_profile_tree::first_child_of(loaded.root)->password), secret);
}

TEST_F(profiles_file, passwords_under_an_old_master_key_read_as_garbage_not_as_errors) {
    ftp_profile_tree tree;
    fill_sample(tree);
    ASSERT_EQ(save(tree, vxval("the old key")), PROFILES_SAVED);

    ftp_profile_tree loaded;
    ASSERT_EQ(load(loaded, vxval("a new key after the registry value was lost")), PROFILES_LOADED);
    // The first step down leads to the group "Work", the second to its first site, the one with
    // the awkward password.
    const ftp_profile* site = ftp_profile_tree::first_child_of(ftp_profile_tree::first_child_of(loaded.root));
    ASSERT_EQ(str(site->label), "Main & <site>");
    // A wrong key is not noticed as such: 17 bytes come out as went in, only different ones. The
    // stored length is compared, since garbage may contain a zero byte that would cut a C string
    // short.
    EXPECT_EQ(site->password.text().length(), static_cast<int>(std::strlen("p<a&s>s\"w\xff\x80rd 'x'")));
    EXPECT_NE(str(site->password), "p<a&s>s\"w\xff\x80rd 'x'");
    EXPECT_EQ(str(site->host), "ftp.example.org");

    // Without a key nothing deciphers; saving then leaves passwords out rather than write them clear.
    ftp_profile_tree keyless;
    // An empty key is no error for loading either; the rest of the record is read and the password
    // stays empty.
    ASSERT_EQ(load(keyless, vxval("")), PROFILES_LOADED);
    EXPECT_EQ(str(ftp_profile_tree::first_child_of(ftp_profile_tree::first_child_of(keyless.root))->password), "");
    ASSERT_EQ(save(tree, vxval("")), PROFILES_SAVED);
    // This is how the start of the clear password would look in the file once its markup
    // characters are escaped.
    EXPECT_EQ(file().find("p&lt;a&amp;s"), std::string::npos);
    // "Main & <site>" comes before "Plain" in the file. Had it any password attribute, the second
    // search would stop there and the two positions would differ.
    EXPECT_EQ(file().find(" password=\"\""), file().find(" password="));  // only the empty one of "Plain"
}

TEST_F(profiles_file, stored_fields_follow_the_save_rules) {
    ftp_profile_tree tree;
    ftp_profile* top = reset_profiles(tree, english());
    // The first fields are set before saving, the two ending in "after" are expected once the file
    // is loaded.
    struct row {
        const char* label;
        uint8_t save_password;
        uint8_t anonymous;
        int32_t time_difference_set;
        const char* password_after;
        int32_t time_difference_set_after;
    };
    // An unsaved password comes back empty, and a detected time difference goes back to DETECT. An
    // anonymous site gets the guest password, although "secret" was set and saving was allowed.
    // NEVER is the user's own setting and survives.
    const row rows[] = {
        {"kept", 1, 0, TIME_DIFFERENCE_DETECT, "secret", TIME_DIFFERENCE_DETECT},
        {"not saved", 0, 0, TIME_DIFFERENCE_DETECTED, "", TIME_DIFFERENCE_DETECT},
        {"anonymous", 1, 1, TIME_DIFFERENCE_NEVER, "guest@example.com", TIME_DIFFERENCE_NEVER},
    };
    for (const row& r : rows) {
        ftp_profile* site = add(tree, top, PROFILE_SITE, r.label);
        site->user_name.assign("bob");
        site->password.assign("secret");
        site->save_password = r.save_password;
        site->anonymous_login = r.anonymous;
        site->time_difference_set = r.time_difference_set;
        // Set to a value other than 0, so that the checks below can show that it is neither
        // written nor read back.
        site->time_difference = 3600;
    }
    ASSERT_EQ(save(tree, key_), PROFILES_SAVED);
    EXPECT_EQ(file().find("time_difference=\""), std::string::npos);
    ftp_profile_tree loaded;
    ASSERT_EQ(load(loaded, key_), PROFILES_LOADED);
    // New records are appended, so the siblings come back in the order of rows and both can be
    // stepped through together.
    const ftp_profile* site = ftp_profile_tree::first_child_of(loaded.root);
    for (const row& r : rows) {
        ASSERT_NE(site, nullptr);
        SCOPED_TRACE(r.label);
        EXPECT_EQ(str(site->label), r.label);
        EXPECT_EQ(str(site->password), r.password_after);
        EXPECT_EQ(site->time_difference_set, r.time_difference_set_after);
        EXPECT_EQ(site->time_difference, 0);
        EXPECT_EQ(str(site->user_name), r.anonymous ? "anonymous" : "bob");
        site = ftp_profile_tree::next_of(site);
    }
}

TEST_F(profiles_file, loading_applies_placement_defaults_and_the_anonymous_login) {
    // A record in a place the rules forbid is dropped with everything below it, and so is an
    // unknown element. That removes the bookmarks outside a site, the site and the group inside a
    // site, and the sites below them. An unknown attribute is ignored without harm to its record.
    ASSERT_TRUE(write_bytes(path_,
                            "<?xml version=\"1.0\"?>\n"
                            "<sites>\n"
                            " <bookmark label=\"bookmark at the top\" directory=\"/x\"/>\n"
                            " <group label=\"g\">\n"
                            "  <bookmark label=\"bookmark in a group\"/>\n"
                            "  <site label=\"outer\" host=\"o\" extra=\"ignored\">\n"
                            "   <site label=\"site in a site\"/>\n"
                            "   <group label=\"group in a site\"><site label=\"below it\"/></group>\n"
                            "   <bookmark label=\"mark\" directory=\"/m\" local_dir=\"/l\"/>\n"
                            "   <unknown><bookmark label=\"inside an unknown element\"/></unknown>\n"
                            "  </site>\n"
                            "  <folder label=\"unknown\"><site label=\"below an unknown element\"/></folder>\n"
                            " </group>\n"
                            " <site label=\"defaults\"/>\n"
                            " <site label=\"anon\" anonymous_login=\"7\" user_name=\"bob\" password=\"\" "
                            "save_password=\"0\" host_port=\"99999999999\"/>\n"
                            " <site label=\"empty password\" password=\"\" host_port=\"-5\"/>\n"
                            "</sites>\n"));
    ftp_profile_tree tree;
    ASSERT_EQ(load(tree, key_), PROFILES_LOADED);
    // Missing attributes give the defaults. anonymous_login "7" is read as 1 and overrides the
    // user name "bob" and the empty password. A port too large for 32 bits stops at 2147483647,
    // while -5 is kept as it is.
    EXPECT_EQ(describe(tree),
              "0:1 [Sites]\n"
              "1:1 [g]\n"
              "2:2 [outer] host=o port=21 user= password= anonymous=0 save=1 list=-al tds=0 proxy= commands= dir= local=\n"
              "3:3 [mark] dir=/m local=/l\n"
              "1:2 [defaults] host= port=21 user= password= anonymous=0 save=1 list=-al tds=0 proxy= commands= dir= local=\n"
              "1:2 [anon] host= port=2147483647 user=anonymous password=guest@example.com anonymous=1 save=0 list=-al tds=0 "
              "proxy= commands= dir= local=\n"
              "1:2 [empty password] host= port=-5 user= password= anonymous=0 save=1 list=-al tds=0 proxy= commands= dir= "
              "local=\n");
}

TEST_F(profiles_file, missing_and_empty_files_give_the_top_group_only) {
    ftp_profile_tree tree;
    // The tree is filled first, so that old records left behind by the load would show.
    fill_sample(tree);
    vxval error;
    // No file has been written in this test's folder yet, so opening fails. The tree is still
    // cleared down to the top group, and the message names the file.
    EXPECT_EQ(load(tree, key_, &error), PROFILES_CANT_OPEN);
    EXPECT_NE(str(error).find("site_profiles.xml"), std::string::npos);
    EXPECT_EQ(describe(tree), "0:1 [Sites]\n");

    fill_sample(tree);
    ASSERT_TRUE(write_bytes(path_, ""));
    // A file of zero bytes is no error, which fits the saving side: a tree without any record
    // writes just that.
    EXPECT_EQ(load(tree, key_), PROFILES_LOADED);
    EXPECT_EQ(describe(tree), "0:1 [Sites]\n");
}

TEST_F(profiles_file, corrupt_or_truncated_files_are_reported_and_leave_the_tree_alone) {
    ftp_profile_tree sample;
    fill_sample(sample);
    ASSERT_EQ(save(sample, key_), PROFILES_SAVED);
    const std::string whole = file();
    const std::string before = describe(sample);

    // Every cut of a saved file that loses its final end tag is an error; none crashes.
    const size_t complete = whole.size() - 2;  // the closing CR LF is not needed
    // Starts at 1 because a cut at 0 gives the empty file, which loads. Only the two cuts from
    // complete on still have the whole end tag.
    for (size_t cut = 1; cut < whole.size(); ++cut) {
        ASSERT_TRUE(write_bytes(path_, whole.substr(0, cut)));
        vxval error;
        // Loads into the filled tree itself, so that a half-read file that touched it would show
        // in the comparison.
        const int result = load(sample, key_, &error);
        if (cut < complete) {
            ASSERT_EQ(result, PROFILES_NOT_WELL_FORMED) << "cut at " << cut;
            ASSERT_FALSE(str(error).empty()) << "cut at " << cut;
            ASSERT_EQ(describe(sample), before) << "cut at " << cut;
        } else {
            // These loads replace the tree, but with the same contents, so before remains valid
            // for the loop below.
            ASSERT_EQ(result, PROFILES_LOADED) << "cut at " << cut;
        }
    }

    // Crossed and unopened end tags, stray bytes, and a file with text but no element, which
    // counts as an error where an empty file does not. The length 13 is needed because of the zero
    // byte: 7 for the tag, 3 bytes, 3 times "<".
    const std::string corrupt[] = {
        "<sites><group label=\"a\"></site></sites>",
        "</sites>",
        "<sites><group label=\"a\"><site label=\"b\"></group></sites>",
        std::string("<sites>\x00\xff\xfe<<<", 13),
        "  \r\n<!-- no element -->",
    };
    for (const std::string& bytes : corrupt) {
        ASSERT_TRUE(write_bytes(path_, bytes));
        vxval error;
        EXPECT_EQ(load(sample, key_, &error), PROFILES_NOT_WELL_FORMED) << bytes;
        EXPECT_EQ(describe(sample), before) << bytes;
    }
}

TEST_F(profiles_file, saving_replaces_the_file_atomically_for_its_owner_only) {
    ASSERT_TRUE(write_bytes(path_, "previous contents"));
    // The old file can be read by everyone, so the 0600 below shows that its mode is not carried
    // over to the new one.
    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    ftp_profile_tree tree;
    fill_sample(tree);
    ASSERT_EQ(save(tree, key_), PROFILES_SAVED);
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string saved = file();

    // A save that cannot write everything (the file size limit cuts the write short) reports the
    // failure, leaves the previous file whole and no temporary file behind.
    ftp_profile_tree bigger;
    fill_sample(bigger);
    // Two hundred more sites make sure that the output exceeds the limit set below, which is the
    // size of the file saved before.
    for (int i = 0; i < 200; ++i) add(bigger, bigger.root, PROFILE_SITE, "one more site to make the file larger");
    // The size limit holds for a whole process and would disturb the tests that follow, so the
    // save runs in a child of its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process. Ignored, it lets the write fail with an error
        // that save_profiles can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(saved.size()), static_cast<rlim_t>(saved.size())};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // _exit leaves without exit handlers and without flushing stdio buffers copied from the
        // parent. The result travels as the exit status, which holds only 8 bits.
        vxval path(path_);
        ::_exit(save_profiles(bigger, path, key_));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Tells a reported failure from a crash: a child ended by a signal has no exit status to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), PROFILES_NOT_SAVED);
    EXPECT_EQ(file(), saved);
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        (void)entry;
        ++entries;
    }
    // Only the profile file itself is left; a forgotten temporary file would make it 2.
    EXPECT_EQ(entries, 1);

    // A folder that does not exist: nothing written, failure reported.
    vxval nowhere(dir_.file("missing/site_profiles.xml").c_str());
    EXPECT_EQ(save_profiles(tree, nowhere, key_), PROFILES_NOT_SAVED);
}

TEST_F(profiles_file, deep_trees_load_save_and_free_without_recursion) {
    // A hostile file nested far deeper than any stack would allow a recursive walk.
    const int depth = 100000;
    // Written by hand as text, so that loading is tested on its own, without a tree built through
    // add_profile.
    std::string deep = "<sites>";
    for (int i = 0; i < depth; ++i) deep += "<group label=\"g\">";
    deep += "<site label=\"bottom\"><bookmark label=\"b\"/></site>";
    for (int i = 0; i < depth; ++i) deep += "</group>";
    deep += "</sites>";
    ASSERT_TRUE(write_bytes(path_, deep));
    ftp_profile_tree tree;
    ASSERT_EQ(load(tree, key_), PROFILES_LOADED);
    const ftp_profile* bottom = tree.root;
    int levels = 0;
    while (bottom->first_child) {
        bottom = ftp_profile_tree::first_child_of(bottom);
        ++levels;
    }
    // One step for each of the 100000 groups, one to the site and one to the bookmark: 100002.
    EXPECT_EQ(levels, depth + 2);
    EXPECT_EQ(str(bottom->label), "b");

    // Saved with the indent held at a bounded depth, and read back the same.
    ASSERT_EQ(save(tree, key_), PROFILES_SAVED);
    // With one more tab at each level, the start and end tags of the groups alone would take 2 *
    // (1 + ... + 100000), about 10 thousand million bytes. The limit of 64 MiB can hold only if
    // the indent stops growing.
    EXPECT_LT(file().size(), 64u * 1024 * 1024);
    ftp_profile_tree again;
    ASSERT_EQ(load(again, key_), PROFILES_LOADED);
    EXPECT_EQ(describe(again), describe(tree));
}

// ---- placement and connections

TEST(profiles_placement, groups_and_sites_stand_in_groups_and_bookmarks_in_sites) {
    ftp_profile group;
    group.kind = PROFILE_GROUP;
    // A new record is a site by default, so only the other two need their kind set.
    ftp_profile site;
    ftp_profile bookmark;
    bookmark.kind = PROFILE_BOOKMARK;
    struct row {
        const ftp_profile* parent;
        int kind;
        bool allowed;
    };
    // A missing parent holds nothing, which keeps a second record from standing beside the top
    // group. Kind 0 is none of the three and is refused even by a group.
    const row rows[] = {
        {&group, PROFILE_GROUP, true},     {&group, PROFILE_SITE, true},      {&group, PROFILE_BOOKMARK, false},
        {&site, PROFILE_GROUP, false},     {&site, PROFILE_SITE, false},      {&site, PROFILE_BOOKMARK, true},
        {&bookmark, PROFILE_GROUP, false}, {&bookmark, PROFILE_SITE, false},  {&bookmark, PROFILE_BOOKMARK, false},
        {nullptr, PROFILE_GROUP, false},   {nullptr, PROFILE_SITE, false},    {&group, 0, false},
    };
    for (const row& r : rows)
        EXPECT_EQ(may_hold(r.parent, r.kind), r.allowed) << (r.parent ? r.parent->kind : 0) << " holding " << r.kind;
}

TEST(profiles_placement, moves_keep_the_rules_and_never_make_a_cycle) {
    ftp_profile_tree tree;
    // Without a phrase table the top group gets an empty label, seen as "0:1 []" below.
    ftp_profile* top = reset_profiles(tree, nullptr);
    ftp_profile* a = add(tree, top, PROFILE_GROUP, "a");
    ftp_profile* b = add(tree, a, PROFILE_GROUP, "b");
    ftp_profile* s = add(tree, top, PROFILE_SITE, "s");
    ftp_profile* m = add(tree, s, PROFILE_BOOKMARK, "m");
    const std::string before = describe(tree);

    auto bookmark = std::make_unique<ftp_profile>();
    bookmark->kind = PROFILE_BOOKMARK;
    // The rule for placement also holds for adding: a bookmark can't stand directly in a group,
    // and the caller gets null.
    EXPECT_EQ(add_profile(tree, std::move(bookmark), a), nullptr);
    EXPECT_FALSE(move_profile(tree, a, b));        // into its own subtree
    EXPECT_FALSE(move_profile(tree, a, a));
    EXPECT_FALSE(move_profile(tree, m, a));        // a bookmark leaves its site only for a site
    EXPECT_FALSE(move_profile(tree, s, s));
    EXPECT_FALSE(move_profile(tree, s, a, top));   // "after" must be a child of the new parent
    // The top group has no parent to leave and can't be moved out of the tree.
    EXPECT_FALSE(move_profile(tree, top, nullptr));
    // Refused moves must change nothing, not even the order of siblings; a record taken out before
    // the check would show here.
    EXPECT_EQ(describe(tree), before);

    // The site takes its bookmark along into b. Then b leaves a and is placed right after it under
    // the top group, so [b] stands at depth 1 with the site and the bookmark below it.
    EXPECT_TRUE(move_profile(tree, s, b));
    EXPECT_TRUE(move_profile(tree, b, top, a));
    EXPECT_EQ(describe(tree),
              "0:1 []\n"
              "1:1 [a]\n"
              "1:1 [b]\n"
              "2:2 [s] host= port=21 user= password= anonymous=0 save=1 list=-al tds=0 proxy= commands= dir= local=\n"
              "3:3 [m] dir= local=\n");
}

TEST(profiles_connection, a_bookmark_connects_like_its_site) {
    ftp_profile_tree tree;
    ftp_profile* top = reset_profiles(tree, nullptr);
    ftp_profile* site = add(tree, top, PROFILE_SITE, "site");
    site->host.assign("h");
    site->host_port = 990;
    site->anonymous_login = 1;
    site->user_name.assign("u");
    site->save_password = 0;
    site->password.assign("p");
    site->list_params.assign("-a");
    site->time_difference = -7200;
    site->time_difference_set = TIME_DIFFERENCE_DETECTED;
    site->directory.assign("/site-dir");
    // The site is complete before this call. The fields checked below are never set on the
    // bookmark here, so they have to come from its parent.
    ftp_profile* mark = add(tree, site, PROFILE_BOOKMARK, "mark");
    mark->directory.assign("/mark-dir");

    EXPECT_EQ(connection_source(mark), site);
    EXPECT_EQ(str(mark->host), "h");
    EXPECT_EQ(mark->host_port, 990);
    EXPECT_EQ(mark->anonymous_login, 1);
    EXPECT_EQ(str(mark->user_name), "u");
    EXPECT_EQ(mark->save_password, 0);
    EXPECT_EQ(str(mark->password), "p");
    EXPECT_EQ(str(mark->list_params), "-a");
    EXPECT_EQ(mark->time_difference, -7200);
    EXPECT_EQ(mark->time_difference_set, TIME_DIFFERENCE_DETECTED);
    // The folder is the bookmark's own and is not overwritten by that of the site.
    EXPECT_EQ(str(mark->directory), "/mark-dir");

    EXPECT_EQ(connection_source(site), site);
    EXPECT_EQ(connection_source(top), top);
    // A bookmark without a parent has no site to refer to and stands for itself, so the caller
    // gets a record and not null.
    ftp_profile loose;
    loose.kind = PROFILE_BOOKMARK;
    EXPECT_EQ(connection_source(&loose), &loose);
}

TEST(profiles_connection, a_site_fills_the_connection_and_its_proxy_follows_the_mode) {
    ftp_profile site;
    site.host.assign("ftp.example.org");
    site.host_port = 2121;
    site.user_name.assign("u");
    site.password.assign("p");
    site.directory.assign("/start");
    site.list_params.assign("-la");
    site.time_difference = 3600;
    site.custom_commands.assign("SITE A\r\nSITE B");

    ftp_proxy_collection proxies;
    ftp_proxy* first = proxies.add_new();
    ftp_proxy* second = proxies.add_new();
    // The default and the site's own proxy are two different ones, so the result tells which rule
    // was applied.
    proxies.set_default(first);
    site.proxy_key = second->key;

    struct row {
        int32_t mode;
        const ftp_proxy* expected;
    };
    // The mode is kept in the collection, not in the site. A value outside the known modes, such
    // as 7, means no proxy.
    const row rows[] = {{PROXY_USE_NONE, nullptr}, {PROXY_USE_DEFAULT, first}, {PROXY_USE_SITE, second}, {7, nullptr}};
    for (const row& r : rows) {
        ftp_control connection;
        // Each connection starts with a proxy, so a null result shows that the old one was removed
        // and not merely that none was set.
        connection.proxy = first;
        proxies.default_proxy_type = r.mode;
        apply_with_proxy(site, connection, proxies);
        EXPECT_EQ(connection.proxy, r.expected) << "mode " << r.mode;
        EXPECT_EQ(str(connection.host), "ftp.example.org");
        EXPECT_EQ(connection.port, 2121);
        EXPECT_EQ(str(connection.user_name), "u");
        EXPECT_EQ(str(connection.password), "p");
        EXPECT_EQ(str(connection.start_directory), "/start");
        EXPECT_EQ(str(connection.list_params), "-la");
        EXPECT_EQ(connection.time_difference, 3600);
        // The site's custom commands arrive as the commands to send after login, with the line
        // break between them kept.
        EXPECT_EQ(str(connection.post_login_commands), "SITE A\r\nSITE B");
    }

    // A site whose proxy is gone, or a collection without a default, connects directly.
    ftp_control connection;
    // The key matches no proxy. Although first is still the default, the site does not fall back
    // to it.
    site.proxy_key.assign("no such key!");
    proxies.default_proxy_type = PROXY_USE_SITE;
    apply_with_proxy(site, connection, proxies);
    EXPECT_EQ(connection.proxy, nullptr);
    proxies.set_default(nullptr);
    proxies.default_proxy_type = PROXY_USE_DEFAULT;
    apply_with_proxy(site, connection, proxies);
    EXPECT_EQ(connection.proxy, nullptr);
}

}  // namespace
