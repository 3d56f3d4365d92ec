/*
 * Checks the rules for a tree of groups, sites and bookmarks: which commands an entry offers,
 * where new, deleted and dragged entries go, and how typed host, port, login and time values are
 * read and judged. Tests of the tree build a fresh sample_tree and compare the labels of its
 * children in order. Steps within such a test change the same tree, so later expectations depend
 * on earlier calls. Field rules run through tables of cases, with the input named when one fails.
 * The last test saves a tree to a temporary folder and compares what a second tree loads from it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/ftp_profile.h"
#include "config/ftp_profile_store.h"
#include "config/language_keys.h"
#include "config/site_manager_rules.h"
#include "config/vxlang.h"
#include "tests/support/english_phrases.h"
#include "tests/support/temp_dir.h"

namespace {

std::string str(const vxval& value) {
    vxval copy(value);
    return copy.str();
}

// A small tree:  top > office (group) > ftp1 (site) > docs, logs (bookmarks); top > ftp2 (site);
// office > sub (group).
struct sample_tree {
    // The tree owns the entries; the pointers below only name them and go stale once their entry
    // is deleted.
    ftp_profile_tree tree;
    ftp_profile* top;
    ftp_profile* office;
    ftp_profile* ftp1;
    ftp_profile* docs;
    ftp_profile* logs;
    ftp_profile* sub;
    ftp_profile* ftp2;

    sample_tree() {
        top = reset_profiles(tree, nullptr);
        office = add(top, PROFILE_GROUP, "office");
        ftp1 = add(office, PROFILE_SITE, "ftp1");
        // Differs from the values of a new entry, so a test can tell whether a new bookmark took
        // its fields from this site.
        ftp1->host.assign("example.test");
        ftp1->host_port = 2121;
        ftp1->user_name.assign("alice");
        ftp1->password.assign("pw1");
        docs = add(ftp1, PROFILE_BOOKMARK, "docs");
        logs = add(ftp1, PROFILE_BOOKMARK, "logs");
        sub = add(office, PROFILE_GROUP, "sub");
        ftp2 = add(top, PROFILE_SITE, "ftp2");
    }
    // Hands the record over to the tree, which places it as the last child of the parent, and
    // returns a plain pointer to it. The order of calls in the constructor is thus the order
    // children() reports.
    ftp_profile* add(ftp_profile* parent, int kind, const char* label) {
        auto record = std::make_unique<ftp_profile>();
        record->kind = static_cast<int16_t>(kind);
        record->label.assign(label);
        return add_profile(tree, std::move(record), parent);
    }
    // Lists direct children only, in tree order; an entry without children gives an empty vector.
    static std::vector<std::string> children(const ftp_profile* p) {
        std::vector<std::string> out;
        for (const ftp_profile* c = ftp_profile_tree::first_child_of(p); c; c = ftp_profile_tree::next_of(c))
            out.push_back(str(c->label));
        return out;
    }
};

using names = std::vector<std::string>;

TEST(SiteManagerRules, CommandsFollowTheCurrentEntry) {
    sample_tree s;
    struct command_case {
        const char* what;
        ftp_profile* current;
        bool group, site, bookmark, remove, connect;
    };
    for (const command_case& c : {
             // The flags stand for new group, new site, new bookmark, remove and connect. The top
             // group cannot be removed, and connecting needs a site or a bookmark. A bookmark
             // allows only another bookmark beside it.
             command_case{"top", s.top, true, true, false, false, false},
             command_case{"group", s.office, true, true, false, true, false},
             command_case{"site in group", s.ftp1, true, true, true, true, true},
             command_case{"bookmark", s.docs, false, false, true, true, true},
             command_case{"site under top", s.ftp2, true, true, true, true, true},
         }) {
        SCOPED_TRACE(c.what);
        const site_commands got = commands_for(c.current, s.top);
        EXPECT_EQ(got.new_group, c.group);
        EXPECT_EQ(got.new_site, c.site);
        EXPECT_EQ(got.new_bookmark, c.bookmark);
        EXPECT_EQ(got.remove, c.remove);
        // save and undo are expected in exactly the cases where remove is, so they share its
        // column.
        EXPECT_EQ(got.save, c.remove);
        EXPECT_EQ(got.undo, c.remove);
        EXPECT_EQ(got.connect, c.connect);
    }
    const site_commands none = commands_for(nullptr, s.top);
    EXPECT_FALSE(none.new_group || none.new_site || none.new_bookmark || none.remove || none.connect);
}

TEST(SiteManagerRules, NewEntriesGoUnderOrBesideTheCurrentEntry) {
    const vxlang* lang = english();
    ASSERT_NE(lang, nullptr);
    sample_tree s;
    // A site while a site is current: right after it, in the same group.
    ftp_profile* site = create_entry(s.tree, s.ftp1, PROFILE_SITE, lang);
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(sample_tree::children(s.office), (names{"ftp1", "New site", "sub"}));
    EXPECT_EQ(site->host_port, 21);
    EXPECT_EQ(str(site->list_params), "-al");
    // A group while a bookmark is current: nowhere (a site holds no groups).
    EXPECT_EQ(create_entry(s.tree, s.docs, PROFILE_GROUP, lang), nullptr);
    // A bookmark while a bookmark is current: after it, with the site's connection fields.
    ftp_profile* mark = create_entry(s.tree, s.docs, PROFILE_BOOKMARK, lang);
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(sample_tree::children(s.ftp1), (names{"docs", "New bookmark", "logs"}));
    EXPECT_EQ(str(mark->host), "example.test");
    // The site has port 2121, so this value was copied from it and is not the 21 of a new site.
    EXPECT_EQ(mark->host_port, 2121);
    EXPECT_EQ(str(mark->password), "pw1");
    // A group while a group is current: its last child.
    ASSERT_NE(create_entry(s.tree, s.office, PROFILE_GROUP, lang), nullptr);
    // The tree is still the one changed above, so the site from the first step is in the list too.
    EXPECT_EQ(sample_tree::children(s.office), (names{"ftp1", "New site", "sub", "New group"}));
    // A bookmark while a group is current: nowhere.
    EXPECT_EQ(create_entry(s.tree, s.office, PROFILE_BOOKMARK, lang), nullptr);
    EXPECT_EQ(create_entry(s.tree, nullptr, PROFILE_SITE, lang), nullptr);
}

TEST(SiteManagerRules, DeleteChoosesNextThenPreviousThenParent) {
    // Each call returns the entry chosen to follow the deleted one, and the steps build on each
    // other: logs has no sibling only because docs is already gone. A deleted pointer must not be
    // used again.
    sample_tree s;
    EXPECT_EQ(delete_entry(s.tree, s.docs), s.logs);     // next sibling
    EXPECT_EQ(delete_entry(s.tree, s.logs), s.ftp1);     // the site is left without bookmarks: parent
    EXPECT_EQ(delete_entry(s.tree, s.sub), s.ftp1);      // previous sibling
    EXPECT_EQ(delete_entry(s.tree, s.top), s.top);       // the top group stays
    EXPECT_EQ(sample_tree::children(s.top), (names{"office", "ftp2"}));
    // A group with everything under it.
    EXPECT_EQ(delete_entry(s.tree, s.office), s.ftp2);
    EXPECT_EQ(sample_tree::children(s.top), (names{"ftp2"}));
}

TEST(SiteManagerRules, PortTextKeepsTheLeadingInteger) {
    struct port_case {
        const char* typed;
        const char* shown;
        bool valid;
    };
    // Blanks and a plus sign in front are dropped and reading stops at the first character that is
    // not a digit, so "21a5" gives 21. Numbers too large for 32 bits end at the nearest limit. A
    // minus sign without a digit right after it gives 0. Valid ports lie between 1 and 65535.
    for (const port_case& c : {
             port_case{"21", "21", true},
             port_case{"  2121", "2121", true},
             port_case{"+990", "990", true},
             port_case{"21a5", "21", true},
             port_case{"abc", "0", false},
             port_case{"", "0", false},
             port_case{"-5", "-5", false},
             port_case{"99999", "99999", false},
             port_case{"65535", "65535", true},
             port_case{"99999999999999999999", "2147483647", false},
             port_case{"-99999999999999999999", "-2147483648", false},
             port_case{"- 3", "0", false},
         }) {
        SCOPED_TRACE(c.typed);
        // Showing and judging are separate: "99999" is shown as typed, and only the next check
        // refuses it.
        EXPECT_EQ(normalised_port_text(c.typed), c.shown);
        EXPECT_EQ(port_is_valid(port_from_text(c.typed)), c.valid);
    }
}

TEST(SiteManagerRules, HostFieldTakesIpv6Literals) {
    // Outer blanks go, and square brackets go only when they enclose the whole text and an IPv6
    // address is inside. With a port behind the bracket the text stays as it is.
    const std::pair<const char*, const char*> cases[] = {
        {"ftp.example.org", "ftp.example.org"},
        {"  ::1 ", "::1"},
        {"[::1]", "::1"},
        {"[2001:db8::7]", "2001:db8::7"},
        {"[not-an-address]", "[not-an-address]"},  // kept as typed: the connect names it
        {"[::1]:21", "[::1]:21"},
        {"127.0.0.1", "127.0.0.1"},
    };
    for (const auto& [typed, stored] : cases) EXPECT_EQ(host_from_field(typed), stored) << typed;
}

TEST(SiteManagerRules, ConnectChecksInOrder) {
    struct check_case {
        const char* host;
        int32_t port;
        const char* user;
        const char* password;
        int phrase;
    };
    for (const check_case& c : {
             // The first field that fails decides, in the order host, port, user, password: the
             // second row lacks all four and reports the host. Once the host is given, the port is
             // named before the empty login. Blanks alone count as no host.
             check_case{"h", 21, "u", "p", 0},
             check_case{"", 0, "", "", PHRASE_NEED_HOST},
             check_case{"  ", 21, "u", "p", PHRASE_NEED_HOST},
             check_case{"h", 0, "", "", PHRASE_NEED_PORT},
             check_case{"h", -1, "u", "p", PHRASE_NEED_PORT},
             check_case{"h", 99999, "u", "p", PHRASE_NEED_PORT},
             check_case{"h", 21, "", "", PHRASE_NEED_USER},
             check_case{"h", 21, "u", "", PHRASE_NEED_PASSWORD},
             check_case{"h", 21, "u", " ", 0},  // a password may be a blank
         }) {
        SCOPED_TRACE(std::string(c.host) + "/" + std::to_string(c.port) + "/" + c.user + "/" + c.password);
        ftp_profile p;
        p.host.assign(c.host);
        p.host_port = c.port;
        p.user_name.assign(c.user);
        p.password.assign(c.password);
        EXPECT_EQ(connect_check(p), c.phrase);
    }
}

TEST(SiteManagerRules, AnonymousBoxAndTimeDifferenceBox) {
    const vxlang* lang = english();
    ASSERT_NE(lang, nullptr);
    ftp_profile site;
    site.user_name.assign("alice");
    site.password.assign("secret");
    // Ticking the box overwrites both login fields with phrases of the language, so "alice" and
    // "secret" are gone from the record.
    apply_anonymous_box(site, true, lang);
    EXPECT_EQ(site.anonymous_login, 1);
    EXPECT_EQ(str(site.user_name), lang->phrase(235));
    EXPECT_EQ(str(site.password), lang->phrase(236));
    EXPECT_FALSE(login_fields_enabled(site.anonymous_login));
    // Clearing the box resets the flag only and does not bring the earlier user name back.
    apply_anonymous_box(site, false, lang);
    EXPECT_EQ(site.anonymous_login, 0);
    EXPECT_EQ(str(site.user_name), lang->phrase(235));  // left for the user to change

    struct time_case {
        int32_t before;
        bool shown;
        int32_t stored_checked;
        int32_t stored_unchecked;
    };
    // Every value but 4 shows the box ticked, even the unexpected 7. A ticked box keeps 0, 1 and 2
    // and turns 4 and 7 into 0; a cleared box stores 4 whatever was there before.
    for (const time_case& c : {time_case{0, true, 0, 4}, time_case{1, true, 1, 4}, time_case{2, true, 2, 4},
                               time_case{4, false, 0, 4}, time_case{7, true, 0, 4}}) {
        SCOPED_TRACE(c.before);
        EXPECT_EQ(time_difference_box(c.before), c.shown);
        EXPECT_EQ(time_difference_from_box(true, c.before), c.stored_checked);
        EXPECT_EQ(time_difference_from_box(false, c.before), c.stored_unchecked);
        // Ticked again by the user: detect on the next connect.
        EXPECT_EQ(time_difference_from_box(true, c.before, true), TIME_DIFFERENCE_DETECT);
    }
}

TEST(SiteManagerRules, DropMovesToFirstChildWithinTheRules) {
    sample_tree s;
    struct drop_case {
        const char* what;
        ftp_profile* dragged;
        ftp_profile* target;
        bool moves;
    };
    // Each row breaks one rule. A matching kind is not enough: ftp1 may lie in a group, but
    // dropping it on the parent it already has is refused. A null entry is refused as well.
    for (const drop_case& c : {
             drop_case{"onto itself", s.office, s.office, false},
             drop_case{"group into its own subgroup", s.office, s.sub, false},
             drop_case{"onto its own parent", s.ftp1, s.office, false},
             drop_case{"site onto a site", s.ftp1, s.ftp2, false},
             drop_case{"bookmark onto a group", s.docs, s.sub, false},
             drop_case{"the top group anywhere", s.top, s.sub, false},
             drop_case{"nothing dragged", nullptr, s.sub, false},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(may_drop(c.dragged, c.target), c.moves);
        EXPECT_FALSE(drop_entry(s.tree, c.dragged, c.target));
    }
    // The refused drops must also leave the tree as it was.
    EXPECT_EQ(sample_tree::children(s.office), (names{"ftp1", "sub"}));

    // These moves depend on their order: ftp2 takes logs along into sub, and sub then takes both
    // to the top. A dropped entry becomes the first child, so sub comes before office although
    // office was there first.
    EXPECT_TRUE(drop_entry(s.tree, s.logs, s.ftp2));      // bookmark onto another site
    EXPECT_TRUE(drop_entry(s.tree, s.ftp2, s.sub));       // site onto a group
    EXPECT_TRUE(drop_entry(s.tree, s.sub, s.top));        // group onto the top, with its subtree
    EXPECT_TRUE(drop_entry(s.tree, s.docs, s.ftp2));      // first child, before logs
    EXPECT_EQ(sample_tree::children(s.top), (names{"sub", "office"}));
    EXPECT_EQ(sample_tree::children(s.sub), (names{"ftp2"}));
    EXPECT_EQ(sample_tree::children(s.ftp2), (names{"docs", "logs"}));
    EXPECT_TRUE(sample_tree::children(s.ftp1).empty());
}

TEST(SiteManagerRules, PasswordsLeftOutOnlyWithoutAKey) {
    struct left_out_case {
        const char* key;
        const char* password;
        uint8_t save;
        uint8_t anonymous;
        bool left_out;
    };
    // Only the first row gives true: there is a password, it is to be stored, the login is not
    // anonymous, and the key is empty. Each other row changes one of these conditions.
    for (const left_out_case& c : {
             left_out_case{"", "pw", 1, 0, true},
             left_out_case{"key", "pw", 1, 0, false},
             left_out_case{"", "", 1, 0, false},
             left_out_case{"", "pw", 0, 0, false},  // not to be stored anyway
             left_out_case{"", "pw", 1, 1, false},  // anonymous passwords are never stored
         }) {
        SCOPED_TRACE(std::string(c.key) + "/" + c.password + "/" + std::to_string(c.save) + std::to_string(c.anonymous));
        sample_tree s;
        s.ftp2->password.assign(c.password);
        s.ftp2->save_password = c.save;
        s.ftp2->anonymous_login = c.anonymous;
        // Clears the password that sample_tree gave to ftp1, which could otherwise count too and
        // hide the effect of ftp2.
        s.ftp1->password.assign("");
        EXPECT_EQ(passwords_left_out(s.tree, vxval(c.key)), c.left_out);
    }
}

// Labels are attribute values in the site file: every character a user can type must come back
// from a save and a load exactly.
TEST(SiteManagerRules, LabelsSurviveSaveAndLoad) {
    // Entities typed as text must not be decoded into the characters they name. A raw tab in an
    // attribute would be read as a blank by an XML parser, so it needs escaping just as quotes and
    // angle brackets do.
    const std::vector<std::string> labels = {
        "a < b", "Tom & Jerry", "&amp; stays literal", "say \"hi\" 'there'", "x > y", "<site>",
        "&#60;", "]]>", "tab\there", "Grüße ☃", " leading and trailing ",
    };
    // The longest label allowed passes, and one byte more is refused.
    ASSERT_EQ(label_problem(std::string(max_label_bytes, 'x')), 0);
    ASSERT_EQ(label_problem(std::string(max_label_bytes + 1, 'x')), PHRASE_LABEL_TOO_LONG);
    ftp_profile_tree tree;
    ftp_profile* top = reset_profiles(tree, nullptr);
    for (const std::string& label : labels) {
        ASSERT_EQ(label_problem(label), 0) << label;
        auto group = std::make_unique<ftp_profile>();
        group->kind = PROFILE_GROUP;
        group->label.assign(label.c_str());
        ftp_profile* g = add_profile(tree, std::move(group), top);
        auto site = std::make_unique<ftp_profile>();
        site->label.assign(label.c_str());
        site->host.assign(label.c_str());
        add_profile(tree, std::move(site), g);
    }
    temp_dir dir;
    vxval path(dir.file("site_profiles.xml").c_str());
    // Saving and loading use the same key.
    const vxval key("key text");
    ASSERT_EQ(save_profiles(tree, path, key), PROFILES_SAVED);
    ftp_profile_tree loaded;
    ASSERT_EQ(load_profiles(path, key, nullptr, loaded), PROFILES_LOADED);
    size_t i = 0;
    for (const ftp_profile* g = ftp_profile_tree::first_child_of(loaded.root); g; g = ftp_profile_tree::next_of(g), ++i) {
        // Stops at a surplus group before labels is indexed past its end; the count after the loop
        // catches groups that were lost.
        ASSERT_LT(i, labels.size());
        EXPECT_EQ(str(g->label), labels[i]);
        const ftp_profile* site = ftp_profile_tree::first_child_of(g);
        ASSERT_NE(site, nullptr);
        EXPECT_EQ(str(site->label), labels[i]);
        EXPECT_EQ(str(site->host), labels[i]);
    }
    EXPECT_EQ(i, labels.size());
}

}  // namespace
