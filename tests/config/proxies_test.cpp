// The proxy collection of the settings: the "proxies" block, enciphered passwords, defaults,
// new keys, and passwords across a change of the master key.
#include "ftp/ftp_proxy_collection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/global_ftp_settings.h"
#include "foundation/encoders.h"
#include "foundation/master_key.h"
#include "foundation/password_cipher.h"
#include "platform/registry.h"
#include "tests/support/temp_dir.h"

namespace {

// Writes the block under the given key and joins its lines in the order they were pushed, so tests
// can compare the exact file text. Popping empties the list as it goes. The check is EXPECT rather
// than ASSERT because a fatal GoogleTest assertion can only stand in a function that returns void.
std::string block_of(const ftp_proxy_collection& c, const vxval& master_key) {
    vxarr lines;
    EXPECT_EQ(c.write_block(lines, master_key), 0);
    std::string out;
    vxval line;
    while (lines.pop(line)) out += line.text().str();
    return out;
}

// Parses text as a settings file and reads its proxies block into c.
int read_text(const std::string& text, ftp_proxy_collection& c) {
    // The reader takes a path, so the text goes through a real file, which lives only as long as
    // this call. The result is that of read_block: 0 for a block that was read, 1 when it is given
    // no node.
    temp_dir dir;
    EXPECT_TRUE(write_bytes(dir.file("block.xml"), text));
    vxval path(dir.file("block.xml").c_str());
    xml_tree tree;
    vxval error;
    EXPECT_EQ(read_xml_file(path, tree, nullptr, nullptr, error), 0) << error.text().str();
    return c.read_block(tree, find_path(tree, "/proxies"));
}

// Builds a 12-byte key from three 32-bit parts, each with its low byte first. key_bytes(1, 2, 3)
// gives 01 00 00 00 02 00 00 00 03 00 00 00, which is AQAAAAIAAAADAAAA in Base64, the form the key
// elements have in the file.
std::string key_bytes(uint32_t counter, uint32_t time, uint32_t random) {
    std::string key;
    // The cast keeps only the low 8 bits of the shifted part, so no mask is needed.
    for (uint32_t part : {counter, time, random})
        for (int i = 0; i < 4; ++i) key.push_back(static_cast<char>(part >> (8 * i)));
    return key;
}

// The text of the first proxy_password element of a file.
std::string stored_password_text(const std::string& file) {
    const size_t start = file.find("<proxy_password>");
    const size_t end = file.find("</proxy_password>");
    // A missing element must look different from an empty one, because an empty password element
    // is a valid result that tests check for.
    if (start == std::string::npos || end == std::string::npos) return "<none>";
    // 16 is the length of the opening tag, which is skipped at the start and taken off the length
    // again.
    return file.substr(start + 16, end - start - 16);
}

// Reads back the first part that key_bytes writes: bytes 0 to 3, low byte first. The key must hold
// at least four bytes, so the caller asserts its length beforehand.
uint32_t counter_of(const ftp_proxy* p) {
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(p->key.text().at(i)) << (8 * i);
    return n;
}

// Shared by the tests that hand a key straight to the collection. The ProxyPasswords tests don't
// use it; they establish their own key through the settings.
const vxval master("0123456789abcdef0123456789abcdef");

}  // namespace

TEST(ProxyBlock, WrittenLineByLineWithEscapedTexts) {
    ftp_proxy_collection c;
    ftp_proxy* p = c.add_new();
    // add_new puts the current time into the key, so a fixed key has to replace it before the
    // output can be compared as literal text.
    p->key.assign_bytes(key_bytes(1, 2, 3).data(), 12);
    // Covers the escapes for markup and for a byte beyond ASCII: 0xE9 is 233 and must come out as
    // &#233; in the label.
    p->label.assign("Gate <1> & \xe9");
    p->type = 0;
    p->proxy_host.assign("gate.example");
    p->proxy_port = 2121;
    p->proxy_username.assign("fw\"user\"");
    // The CR LF inside the commands is written as it stands, so this one element covers two lines
    // of the file.
    p->ftp_command.assign("USER %firewall_username%\r\nSITE %host%");
    ftp_proxy* q = c.add_new();
    q->key.assign_bytes(key_bytes(2, 2, 3).data(), 12);
    q->type = PROXY_SOCKS5;
    q->proxy_port = 1080;
    // The default is stored as the key of the proxy, not as its position, so q gets its final key
    // first. The default element below then repeats the key of the second proxy.
    c.set_default(q);
    c.default_proxy_type = PROXY_USE_DEFAULT;

    // The whole text can be compared only because neither proxy has a password; an enciphered one
    // would differ on each write. Elements without a value are still written, as empty elements.
    EXPECT_EQ(block_of(c, master),
              "<proxies>\r\n"
              "  <default>AgAAAAIAAAADAAAA</default>\r\n"
              "  <default_proxy_type>1</default_proxy_type>\r\n"
              "  <proxy>\r\n"
              "    <key>AQAAAAIAAAADAAAA</key>\r\n"
              "    <label>Gate &lt;1&gt; &amp; &#233;</label>\r\n"
              "    <type>0</type>\r\n"
              "    <proxy_host>gate.example</proxy_host>\r\n"
              "    <proxy_port>2121</proxy_port>\r\n"
              "    <proxy_username>fw&quot;user&quot;</proxy_username>\r\n"
              "    <proxy_password></proxy_password>\r\n"
              "    <ftp_command>USER %firewall_username%\r\nSITE %host%</ftp_command>\r\n"
              "  </proxy>\r\n"
              "  <proxy>\r\n"
              "    <key>AgAAAAIAAAADAAAA</key>\r\n"
              "    <label></label>\r\n"
              "    <type>5</type>\r\n"
              "    <proxy_host></proxy_host>\r\n"
              "    <proxy_port>1080</proxy_port>\r\n"
              "    <proxy_username></proxy_username>\r\n"
              "    <proxy_password></proxy_password>\r\n"
              "    <ftp_command></ftp_command>\r\n"
              "  </proxy>\r\n"
              "</proxies>\r\n");

    // Appended to what the sink holds already.
    vxarr lines;
    // The block is one part of a larger settings file, so write_block must add to the list and
    // leave earlier lines in place and first.
    lines.push(vxval("<sounds>15</sounds>\r\n"));
    ASSERT_EQ(c.write_block(lines, master), 0);
    EXPECT_EQ(lines.at(0).text().str(), "<sounds>15</sounds>\r\n");
    EXPECT_EQ(lines.at(1).text().str(), "<proxies>\r\n");
}

TEST(ProxyBlock, PasswordIsEncipheredUnderTheMasterKeyNeverInTheClear) {
    // 63 bytes, with markup characters and a byte beyond ASCII. The enciphered record is 72 bytes
    // and its Base64 text 96 characters, long enough to need one line break after 76.
    const std::string clear = "secret <&> \xe9 and a long tail to wrap the Base64 text over lines";
    ftp_proxy_collection c;
    c.add_new()->set_password(vxval(clear));
    const std::string first = block_of(c, master);
    const std::string second = block_of(c, master);
    EXPECT_EQ(first.find("secret"), std::string::npos);
    const std::string stored = stored_password_text(first);
    // Equal passwords must not give equal stored texts, so two writes of the same collection have
    // to differ. Tests elsewhere rely on this to tell a copied stored form from one enciphered
    // again.
    EXPECT_NE(stored, stored_password_text(second));  // a fresh random header each time

    // Base64 with CR LF after every 76 characters.
    const size_t break_at = stored.find("\r\n");
    ASSERT_NE(break_at, std::string::npos);
    EXPECT_EQ(break_at, 76u);
    // Both stored texts must lead back to the same password although they differ. They are decoded
    // with their line break still inside, so the decoder has to pass over CR LF.
    for (const std::string& text : {stored, stored_password_text(second)}) {
        vxval record, out;
        base64_decode(vxval(text), record);
        // An 8-byte header, then the text filled up to whole 8-byte blocks with at least one byte
        // of padding. 63 / 8 + 1 is 8 blocks, so 8 + 64 = 72 bytes; a text of 64 bytes would take
        // a ninth block.
        EXPECT_EQ(record.text().length(), 8 + static_cast<int>(clear.size() / 8 + 1) * 8);
        ASSERT_TRUE(decipher(record, out, master));
        EXPECT_EQ(out.text().str(), clear);
    }
}

TEST(ProxyBlock, WithoutAMasterKeyAClearPasswordIsNotStored) {
    ftp_proxy_collection c;
    c.add_new()->set_password(vxval("secret"));
    // With an empty key there is nothing to encipher with. The element is then written empty, and
    // the write still succeeds, since block_of expects 0.
    const std::string block = block_of(c, vxval(""));
    EXPECT_EQ(block.find("secret"), std::string::npos);
    EXPECT_EQ(stored_password_text(block), "");
    // The clear password stays in memory for this session.
    EXPECT_EQ(c.first()->proxy_password.text().str(), "secret");
}

TEST(ProxyBlock, ReadBackGivesTheSameProxiesKeysDefaultAndPasswords) {
    ftp_proxy_collection c;
    // Proxies 0 and 2 have passwords and proxy 1 has none, so the loops below can check that
    // reading and deciphering treat the two kinds differently.
    for (int i = 0; i < 3; ++i) {
        ftp_proxy* p = c.add_new();
        p->label.assign(("proxy <" + std::to_string(i) + "> & \xfc").c_str());
        p->type = i == 2 ? PROXY_SOCKS4 : i;
        p->proxy_host.assign(("host" + std::to_string(i)).c_str());
        p->proxy_port = 1000 + i;
        p->proxy_username.assign("user\xe9");
        p->ftp_command.assign("USER %username%@%host%");
        // The lengths differ on purpose: proxy 0 gets 4 bytes, which fit one cipher block, and
        // proxy 2 gets 4 + 40 = 44 bytes, which need 44 / 8 + 1 = 6 blocks.
        if (i != 1) p->set_password(vxval(("pass" + std::string(static_cast<size_t>(i) * 20, '*')).c_str()));
    }
    // The middle proxy is the default, so neither a fallback to the first nor one to the last
    // could pass for the right answer after reading.
    c.set_default(c.at(1));
    c.default_proxy_type = PROXY_USE_SITE;

    ftp_proxy_collection read;
    read.add_new();  // replaced by the block
    ASSERT_EQ(read_text(block_of(c, master), read), 0);
    ASSERT_EQ(read.count(), 3);
    EXPECT_EQ(read.default_proxy(), read.at(1));
    EXPECT_EQ(read.default_proxy_type, PROXY_USE_SITE);
    for (int i = 0; i < 3; ++i) {
        const ftp_proxy* a = c.at(i);
        const ftp_proxy* b = read.at(i);
        EXPECT_EQ(b->key.text(), a->key.text());
        EXPECT_EQ(b->label.text(), a->label.text());
        EXPECT_EQ(b->type, a->type);
        EXPECT_EQ(b->proxy_host.text(), a->proxy_host.text());
        EXPECT_EQ(b->proxy_port, a->proxy_port);
        EXPECT_EQ(b->proxy_username.text(), a->proxy_username.text());
        EXPECT_EQ(b->ftp_command.text(), a->ftp_command.text());
        // Still in the stored form: the master key is not known when the settings are read.
        EXPECT_EQ(b->password_enciphered, i != 1);
        // Proxy 1 is left out because its password is empty in both collections, so there is no
        // stored form to differ from the clear one.
        if (i != 1) {
            EXPECT_NE(b->proxy_password.text(), a->proxy_password.text());
        }
    }
    // The result counts the passwords deciphered in this call, hence 2 of 3 proxies. Each success
    // clears password_enciphered, which is why the second call below finds nothing and returns 0.
    EXPECT_EQ(read.decipher_passwords(master), 2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read.at(i)->proxy_password.text(), c.at(i)->proxy_password.text());
        EXPECT_FALSE(read.at(i)->password_enciphered);
    }
    EXPECT_EQ(read.decipher_passwords(master), 0);  // nothing left to decipher
}

TEST(ProxyBlock, StoredFormIsWrittenBackUnchangedUntilDeciphered) {
    // A save before start-up has deciphered (creating a new master key saves at once) must not
    // encipher the stored form a second time.
    ftp_proxy_collection c;
    c.add_new()->set_password(vxval("secret"));
    const std::string block = block_of(c, master);
    ftp_proxy_collection read;
    ASSERT_EQ(read_text(block, read), 0);
    // Equal text proves that the stored form was copied: enciphering anything, even the same
    // password, would have brought a new random header and so another text.
    EXPECT_EQ(block_of(read, master), block);
    // An empty key drops only clear passwords. One still in its stored form is written back as it
    // is, so saving without a key does not lose it.
    EXPECT_EQ(block_of(read, vxval("")), block);
    // An empty key deciphers nothing.
    EXPECT_EQ(read.decipher_passwords(vxval("")), 0);
    // The flag must stay set, or the next write would take the stored form for a clear password
    // and encipher it again.
    EXPECT_TRUE(read.first()->password_enciphered);
}

// One candidate for a proxy element. The children go between the proxy tags, kept tells whether
// the reader should accept them, and port is compared only for accepted ones, so the rejected rows
// just carry 0.
struct proxy_element_case {
    const char* name;
    const char* children;
    bool kept;
    int port;
};

// GoogleTest finds this overload through the namespace of the argument and prints the case name on
// failure instead of the raw bytes of the struct.
void PrintTo(const proxy_element_case& c, std::ostream* os) { *os << c.name; }

class ProxyElement : public ::testing::TestWithParam<proxy_element_case> {};

// Puts the candidate between two valid proxies, so a rejected element is seen to be skipped alone:
// the proxy after it must still be read, and the one before it must stay.
TEST_P(ProxyElement, NeedsKeyLabelTypeAndHost) {
    const proxy_element_case& c = GetParam();
    const std::string text = std::string("<proxies>\r\n  <default_proxy_type>2</default_proxy_type>\r\n") +
                             "  <proxy><key>AQAAAA==</key><label>before</label><type>1</type><proxy_host>h</proxy_host></proxy>\r\n" +
                             "  <proxy>" + c.children + "</proxy>\r\n" +
                             "  <proxy><key>AwAAAA==</key><label>after</label><type>1</type><proxy_host>h</proxy_host></proxy>\r\n" +
                             "</proxies>\r\n";
    ftp_proxy_collection read;
    ASSERT_EQ(read_text(text, read), 0);
    ASSERT_EQ(read.count(), c.kept ? 3 : 2);
    EXPECT_EQ(read.first()->label.text().str(), "before");
    EXPECT_EQ(read.at(read.count() - 1)->label.text().str(), "after");
    EXPECT_EQ(read.default_proxy_type, 2);
    if (c.kept) {
        // The candidate sits between its two neighbours, at index 1. Optional elements that are
        // absent leave the values of a blank record, with port 21 and empty texts.
        const ftp_proxy* p = read.at(1);
        EXPECT_EQ(p->proxy_port, c.port);
        EXPECT_EQ(p->proxy_username.text().str(), "");
        EXPECT_EQ(p->proxy_password.text().str(), "");
        EXPECT_FALSE(p->password_enciphered);
        EXPECT_EQ(p->ftp_command.text().str(), "");
    }
}

// An element has to be present but may be empty: the first row has an empty label and host and is
// kept. The last row has all four inside another element and is dropped, since only direct
// children count. The names become part of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Proxies, ProxyElement,
    ::testing::Values(
        proxy_element_case{"complete_without_port", "<key>AgAAAA==</key><label/><type>3</type><proxy_host></proxy_host>", true, 21},
        proxy_element_case{"with_port", "<key>AgAAAA==</key><label>x</label><type>3</type><proxy_host>h</proxy_host><proxy_port>99</proxy_port>", true, 99},
        proxy_element_case{"no_key", "<label>x</label><type>3</type><proxy_host>h</proxy_host>", false, 0},
        proxy_element_case{"no_label", "<key>AgAAAA==</key><type>3</type><proxy_host>h</proxy_host>", false, 0},
        proxy_element_case{"no_type", "<key>AgAAAA==</key><label>x</label><proxy_host>h</proxy_host>", false, 0},
        proxy_element_case{"no_host", "<key>AgAAAA==</key><label>x</label><type>3</type>", false, 0},
        proxy_element_case{"nested_too_deep", "<x><key>AgAAAA==</key><label>x</label><type>3</type><proxy_host>h</proxy_host></x>", false, 0}),
    [](const ::testing::TestParamInfo<proxy_element_case>& info) { return std::string(info.param.name); });

TEST(ProxyBlock, UnknownDefaultKeyLeavesNoDefault) {
    ftp_proxy_collection read;
    // The default key here matches no proxy in the block. Reading still succeeds and keeps the
    // proxy; only the default stays unset.
    ASSERT_EQ(read_text("<proxies><default>CQkJCQ==</default><proxy><key>AQAAAA==</key><label/><type/>"
                        "<proxy_host/></proxy></proxies>",
                        read),
              0);
    ASSERT_EQ(read.count(), 1);
    EXPECT_EQ(read.default_proxy(), nullptr);
    // The block has no default_proxy_type element, so the value falls back to PROXY_USE_NONE.
    EXPECT_EQ(read.default_proxy_type, PROXY_USE_NONE);
    EXPECT_EQ(read.first()->type, 0);  // an empty type element reads as 0

    ftp_proxy_collection none;
    // A null node stands for a settings file without a proxies block. The result 1 tells that
    // apart from a block that was read, which gives 0.
    EXPECT_EQ(none.read_block(xml_tree(), nullptr), 1);
}

TEST(ProxyCollection, NewKeysCountOnFromTheLastProxy) {
    struct keys_case {
        std::vector<std::string> existing;
        uint32_t expected;
    };
    // The new counter is that of the last proxy plus one in 32-bit arithmetic. An empty collection
    // starts at 1, and 0xFFFFFFFF wraps round to 0.
    const std::vector<keys_case> cases = {
        {{}, 1},
        {{key_bytes(1, 0, 0), key_bytes(2, 0, 0)}, 3},
        {{key_bytes(7, 0, 0), key_bytes(2, 0, 0)}, 3},  // the last one counts, not the largest
        {{key_bytes(0xFFFFFFFFu, 0, 0)}, 0},
        {{std::string("\x05", 1)}, 6},  // a short key counts its missing bytes as zero
    };
    for (const keys_case& k : cases) {
        ftp_proxy_collection c;
        // Each added proxy gets its key replaced at once, so the counter that add_new chose for it
        // has no influence on the case.
        for (const std::string& key : k.existing) c.add_new()->key.assign_bytes(key.data(), static_cast<int>(key.size()));
        // The clock is read before and after add_new, so the time in the key can be checked as a
        // range and the test still passes when a second ticks over in between.
        const uint32_t before = static_cast<uint32_t>(unix_now());
        const ftp_proxy* added = c.add_new();
        const uint32_t after = static_cast<uint32_t>(unix_now());
        // This has to be fatal, because the code below reads single bytes at fixed places and
        // relies on a key of full length.
        ASSERT_EQ(added->key.text().length(), PROXY_KEY_BYTES);
        EXPECT_EQ(counter_of(added), k.expected);
        uint32_t time = 0;
        // The time is the second part of the key, bytes 4 to 7, low byte first.
        for (int i = 0; i < 4; ++i) time |= static_cast<uint32_t>(added->key.text().at(4 + i)) << (8 * i);
        EXPECT_GE(time, before);
        EXPECT_LE(time, after);
        EXPECT_EQ(c.count(), static_cast<int>(k.existing.size()) + 1);
        EXPECT_EQ(c.at(c.count() - 1), added);
        // A new proxy is a blank record.
        EXPECT_EQ(added->type, -1);
        EXPECT_EQ(added->proxy_port, 21);
        EXPECT_EQ(added->label.text().str(), "");
    }
}

TEST(ProxyCollection, FindDefaultClearAndCopies) {
    ftp_proxy_collection c;
    ftp_proxy* a = c.add_new();
    ftp_proxy* b = c.add_new();
    EXPECT_EQ(c.find(b->key), b);
    EXPECT_EQ(c.find(vxval("no such key")), nullptr);
    c.set_default(b);
    EXPECT_EQ(c.default_proxy(), b);
    // A proxy that is not a member of the collection. Passing it must also drop the earlier
    // default b, in the pointer and in default_key alike.
    ftp_proxy stranger;
    c.set_default(&stranger);  // not ours: no default
    EXPECT_EQ(c.default_proxy(), nullptr);
    EXPECT_TRUE(c.default_key.text().empty());
    c.set_default(a);
    c.default_proxy_type = PROXY_USE_DEFAULT;

    ftp_proxy_collection copy(c);
    ASSERT_EQ(copy.count(), 2);
    EXPECT_NE(copy.first(), a);  // deep
    // The default is found by key, so the copy resolves it to its own first record and not to the
    // one in the original.
    EXPECT_EQ(copy.default_proxy(), copy.first());
    copy.first()->label.assign("changed");
    EXPECT_EQ(a->label.text().str(), "");

    // Clearing also resets the default and its type, so no default is left that points to a
    // removed proxy.
    c.clear();
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(c.default_proxy(), nullptr);
    EXPECT_EQ(c.default_proxy_type, PROXY_USE_NONE);
    // An index out of range on either side gives null, so callers can test the pointer instead of
    // the count.
    EXPECT_EQ(c.at(0), nullptr);
    EXPECT_EQ(c.at(-1), nullptr);
}

// The settings file with passwords, under the master key as start-up establishes it.
class ProxyPasswords : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder that stands in for the registry is a global setting. It is saved before it is
        // changed, so TearDown can put it back for the tests that follow, even if the assertion
        // below fails.
        saved_registry_ = registry_folder();
        set_registry_folder(dir_.file("registry"));
        ASSERT_TRUE(create_registry_key(HKEY_LOCAL_MACHINE_NAME, MASTER_KEY_REGISTRY_SUBKEY));
    }
    void TearDown() override { set_registry_folder(saved_registry_); }
    // Must come before load or save, so that the settings use the file in the temporary folder.
    void point_at(global_ftp_settings& s) const { s.file_path.assign(dir_.file("vexo_gfs.txt").c_str()); }
    // What start-up does: load, establish the key (creating one when none is stored), decipher.
    int start(global_ftp_settings& s) const {
        point_at(s);
        if (s.load() != 0) return -1;
        // The prompt is empty because this path covers only settings whose key is stored. Just the
        // result MASTER_KEY_NOT_STORED leads to a new key; other failures go back to the caller.
        int r = establish_master_key(s, master_password_prompt{});
        if (r == MASTER_KEY_NOT_STORED) r = create_master_key(s);
        if (r != 0) return r;
        // Comes last because it needs the established key. Creating a key saves the file before
        // this point, while the passwords are still in their stored form.
        s.proxies.decipher_passwords(s.master_key());
        return 0;
    }

    // Holds both the settings file and the registry folder, so several settings objects in one
    // test see the same stored state, as program runs do.
    temp_dir dir_;
    std::string saved_registry_;
};

TEST_F(ProxyPasswords, SurviveARestartAndAreLostWithANewMasterKey) {
    const std::string password = "firewall password \xe9<&>";
    {
        global_ftp_settings first;
        point_at(first);
        // Gives start a settings file to load.
        ASSERT_EQ(first.save_file(), 0);
        ASSERT_EQ(start(first), 0);  // no key stored yet: one is created and the file saved
        EXPECT_EQ(first.master_key().text().length(), MASTER_KEY_BYTES);
        first.proxies.first()->set_password(vxval(std::string_view(password)));
        first.proxies.first()->proxy_host.assign("gate");
        ASSERT_TRUE(first.save());
    }
    const std::string file = read_bytes(dir_.file("vexo_gfs.txt"));
    EXPECT_EQ(file.find("firewall password"), std::string::npos);
    const std::string stored = stored_password_text(file);
    EXPECT_FALSE(stored.empty());

    {
        // A new object has only the file and the registry to draw on, which is what a restart
        // amounts to.
        global_ftp_settings second;
        ASSERT_EQ(start(second), 0);
        EXPECT_EQ(second.proxies.first()->proxy_password.text().str(), password);
        EXPECT_EQ(second.proxies.first()->proxy_host.text().str(), "gate");
    }

    // The public key disappears: start-up makes a new master key, which saves the settings at
    // once, before the old passwords are deciphered.
    ASSERT_TRUE(delete_registry_value(HKEY_LOCAL_MACHINE_NAME, MASTER_KEY_REGISTRY_SUBKEY, MASTER_KEY_REGISTRY_VALUE));
    global_ftp_settings third;
    ASSERT_EQ(start(third), 0);
    // Creating the new key has saved the file, yet the old stored password must still be there
    // byte for byte and not enciphered a second time.
    EXPECT_EQ(stored_password_text(read_bytes(dir_.file("vexo_gfs.txt"))), stored);
    const vxval& deciphered = third.proxies.first()->proxy_password;
    // Deciphering under another key still yields 22 bytes, only different ones. A matching length
    // is therefore no sign that the key was the right one.
    EXPECT_EQ(deciphered.text().length(), static_cast<int>(password.size()));
    EXPECT_NE(deciphered.text().str(), password);
}

TEST_F(ProxyPasswords, TypedMasterKeyGuardsThePasswordsToo) {
    // password_stored off: the key is what the user types at every start.
    struct typed {
        // The context pointer carries the text the user would type, and the callback copies it
        // into the answer.
        static void ask(void* context, vxval& text) { text.assign(static_cast<const char*>(context)); }
    };
    global_ftp_settings first;
    point_at(first);
    first.set_password_stored(false);
    // An array that is not const, because the prompt passes its context as a plain void pointer.
    char right[] = "typed master password";
    ASSERT_EQ(establish_master_key(first, master_password_prompt{typed::ask, right}), 0);
    first.proxies.add_new()->set_password(vxval("pw"));
    ASSERT_EQ(first.save_file(), 0);

    global_ftp_settings again;
    point_at(again);
    ASSERT_EQ(again.load(), 0);
    // The choice has to come back from the file, since it decides whether the key is looked up or
    // asked for. That is why load runs before establish_master_key.
    EXPECT_FALSE(again.password_stored());
    ASSERT_EQ(establish_master_key(again, master_password_prompt{typed::ask, right}), 0);
    // The same typed text must give the same key in both objects; the count of 1 and the clear
    // password below depend on it.
    EXPECT_EQ(again.proxies.decipher_passwords(again.master_key()), 1);
    EXPECT_EQ(again.proxies.first()->proxy_password.text().str(), "pw");
}
