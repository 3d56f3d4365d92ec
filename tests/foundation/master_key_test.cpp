/*
 * Exercises create_master_key and establish_master_key with settings held in memory and a registry
 * folder inside a temporary directory. Creating puts the public modulus into the registry and the
 * sealed key into user_data; establishing at a later start needs both halves to recover the key.
 * The tests take away or damage one half at a time and check which result code follows. When no
 * password is stored, the key comes from a prompt callback instead.
 */
#include "foundation/master_key.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "foundation/encoders.h"
#include "foundation/password_cipher.h"
#include "foundation/vxhash.h"
#include "platform/registry.h"
#include "tests/support/temp_dir.h"

namespace {

// In-memory settings whose save() writes nothing: it counts the calls and returns save_works, so a
// test can make saving fail.
class fake_settings : public master_key_settings {
public:
    fake_settings() {
        key.assign("");
        data.assign("");
    }
    vxval& master_key() override { return key; }
    bool password_stored() const override { return stored; }
    vxval& user_data() override { return data; }
    bool save() override {
        ++saves;
        return save_works;
    }

    vxval key;
    vxval data;
    bool stored = true;
    bool save_works = true;
    int saves = 0;
};

// The wanted value is named by an entry put into the table before the read. A value that the
// registry lacks is dropped from the table, so find() returns null and the result is "missing";
// "no key" means that the registry key itself could not be read.
std::string install_string() {
    vxhash values;
    values.set(vxval(MASTER_KEY_REGISTRY_VALUE), vxval("missing"));
    if (!read_registry_values(HKEY_LOCAL_MACHINE_NAME, MASTER_KEY_REGISTRY_SUBKEY, values)) return "no key";
    const vxval* v = values.find(MASTER_KEY_REGISTRY_VALUE);
    return v ? v->text().str() : "missing";
}

void set_install_string(const std::string& text) {
    vxhash values;
    values.set(vxval(MASTER_KEY_REGISTRY_VALUE), vxval(std::string_view(text)));
    ASSERT_TRUE(write_registry_values(HKEY_LOCAL_MACHINE_NAME, MASTER_KEY_REGISTRY_SUBKEY, values));
}

// The registry folder is a setting shared by the whole process, so each test points it at its own
// directory and puts the former one back afterwards. The registry key does not exist until
// install() is called, and some tests depend on that.
class MasterKey : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = registry_folder();
        set_registry_folder(dir_.file("registry"));
    }
    void TearDown() override { set_registry_folder(saved_); }
    void install() { ASSERT_TRUE(create_registry_key(HKEY_LOCAL_MACHINE_NAME, MASTER_KEY_REGISTRY_SUBKEY)); }

    temp_dir dir_;
    std::string saved_;
};

TEST_F(MasterKey, CreatedKeyIsStoredAndEstablishedAgainAtTheNextStart) {
    install();
    fake_settings first;
    ASSERT_EQ(create_master_key(first), MASTER_KEY_OK);
    EXPECT_EQ(first.key.text().length(), 32);
    EXPECT_EQ(first.data.text().length(), 64);
    EXPECT_EQ(first.saves, 1);
    const std::string modulus = install_string();
    EXPECT_EQ(modulus.size(), 88u);  // 64 bytes in Base64, no line breaks
    vxval decoded;
    base64_decode(vxval(std::string_view(modulus)), decoded);
    EXPECT_EQ(decoded.text().length(), 64);
    EXPECT_GE(decoded.text().at(0), 0x80);  // a full 512-bit modulus

    vxval password("site password");
    vxval record;
    ASSERT_TRUE(encipher(password, record, first.key));

    // The next start: the settings file gives user_data, the registry the public key.
    fake_settings next;
    // Only user_data is carried over, so the key can come back only with the help of the registry
    // value.
    next.data = first.data;
    ASSERT_EQ(establish_master_key(next, {}), MASTER_KEY_OK);
    EXPECT_EQ(next.key.text().str(), first.key.text().str());
    EXPECT_EQ(next.saves, 0);
    vxval plain;
    ASSERT_TRUE(decipher(record, plain, next.key));
    EXPECT_EQ(plain.text().str(), "site password");
}

TEST_F(MasterKey, AKeyAlreadyHeldIsKept) {
    fake_settings s;
    s.key.assign("typed earlier");
    EXPECT_EQ(establish_master_key(s, {}), MASTER_KEY_OK);  // no registry needed
    EXPECT_EQ(s.key.text().str(), "typed earlier");
}

TEST_F(MasterKey, DeletedRegistryValueLeadsToANewKeyAndOldPasswordsAreLost) {
    install();
    fake_settings s;
    ASSERT_EQ(create_master_key(s), MASTER_KEY_OK);
    const std::string old_key = s.key.text().str();
    vxval record;
    ASSERT_TRUE(encipher(vxval("site password"), record, s.key));

    // Only the value goes; the registry key stays, because create_master_key refuses to work
    // without it.
    ASSERT_TRUE(delete_registry_value(HKEY_LOCAL_MACHINE_NAME, MASTER_KEY_REGISTRY_SUBKEY, MASTER_KEY_REGISTRY_VALUE));
    fake_settings next;
    next.data = s.data;
    ASSERT_EQ(establish_master_key(next, {}), MASTER_KEY_NOT_STORED);
    ASSERT_EQ(create_master_key(next), MASTER_KEY_OK);
    EXPECT_NE(next.key.text().str(), old_key);
    EXPECT_NE(next.data.text().str(), s.data.text().str());
    EXPECT_NE(install_string(), "missing");

    vxval plain;
    // Deciphering with the wrong key still returns true, since the result does not report a
    // mismatch; only the bytes show the loss.
    ASSERT_TRUE(decipher(record, plain, next.key));
    EXPECT_NE(plain.text().str(), "site password");

    // The new pair works from then on.
    fake_settings third;
    third.data = next.data;
    ASSERT_EQ(establish_master_key(third, {}), MASTER_KEY_OK);
    EXPECT_EQ(third.key.text().str(), next.key.text().str());
}

TEST_F(MasterKey, NoStoredKeyIsReportedAs6101) {
    fake_settings s;
    // User data of the full 64 bytes makes sure that the missing registry part causes the result,
    // as empty user_data would give the same code.
    s.data.assign(std::string(64, 'x').c_str());
    EXPECT_EQ(establish_master_key(s, {}), MASTER_KEY_NOT_STORED);  // no registry key at all
    install();
    EXPECT_EQ(establish_master_key(s, {}), MASTER_KEY_NOT_STORED);  // key without the value
    set_install_string("");
    EXPECT_EQ(establish_master_key(s, {}), MASTER_KEY_NOT_STORED);  // empty value
    EXPECT_EQ(s.key.text().str(), "");
}

TEST_F(MasterKey, EmptyUserDataCountsAsNoStoredKey) {
    install();
    fake_settings s;
    ASSERT_EQ(create_master_key(s), MASTER_KEY_OK);
    fake_settings fresh;  // a settings file without user_data, with the registry value still there
    EXPECT_EQ(establish_master_key(fresh, {}), MASTER_KEY_NOT_STORED);
}

TEST_F(MasterKey, StoredKeyThatDoesNotDecipherGives6102) {
    install();
    fake_settings s;
    ASSERT_EQ(create_master_key(s), MASTER_KEY_OK);
    // The modulus has to be read now, because creating the other key below overwrites the registry
    // value.
    const std::string good_modulus = install_string();
    const std::string sealed = s.data.text().str();

    std::string flipped = sealed;
    // Changes one bit of byte 10 and keeps the length at 64, so the size alone cannot reveal the
    // change.
    flipped[10] = static_cast<char>(flipped[10] ^ 0x40);
    vxval other_modulus;
    {
        fake_settings other;
        ASSERT_EQ(create_master_key(other), MASTER_KEY_OK);
        other_modulus.assign(install_string().c_str());
    }
    vxval even_modulus;
    // Sixty-four bytes ending in 0xfe: the right size with the top bit set, yet even, so it cannot
    // be a product of two odd primes.
    base64_encode((std::string(63, '\xff') + '\xfe').data(), 64, even_modulus, false);
    struct Case {
        const char* what;
        std::string modulus;
        std::string user_data;
    };
    const Case cases[] = {
        {"altered user_data", good_modulus, flipped},
        {"user_data longer than a block", good_modulus, sealed + "x"},
        {"short user_data", good_modulus, sealed.substr(0, 10)},
        {"another key's modulus", other_modulus.text().str(), sealed},
        {"modulus of one byte", "AQ==", sealed},
        {"modulus of zeros", std::string(86, 'A') + "==", sealed},
        {"even modulus", even_modulus.text().str(), sealed},
        {"modulus that is no Base64", "****", sealed},
        {"huge modulus", std::string(40000, '/'), sealed},
    };
    for (const Case& c : cases) {
        set_install_string(c.modulus);
        fake_settings next;
        // The sealed bytes may include zeros, so they are passed with an explicit length.
        next.data.assign_bytes(c.user_data.data(), static_cast<int>(c.user_data.size()));
        EXPECT_EQ(establish_master_key(next, {}), MASTER_KEY_BAD_STORED) << c.what;
        EXPECT_EQ(next.key.text().str(), "") << c.what;
    }
}

TEST_F(MasterKey, CreatingWithoutTheRegistryKeyFailsAndWritesNothing) {
    fake_settings s;
    EXPECT_EQ(create_master_key(s), MASTER_KEY_NOT_STORED);
    EXPECT_EQ(s.saves, 0);
    struct stat st;
    // Neither the settings nor the registry may be touched: not even the registry folder exists
    // afterwards.
    EXPECT_NE(::stat(dir_.file("registry").c_str(), &st), 0);
}

TEST_F(MasterKey, FailedSaveIsReportedAs6101) {
    install();
    fake_settings s;
    s.save_works = false;
    EXPECT_EQ(create_master_key(s), MASTER_KEY_NOT_STORED);
    EXPECT_EQ(s.saves, 1);
}

struct prompt_answer {
    const char* text;
    int asked = 0;
};

// Plays the user at the prompt: the context pointer carries the answer, and a null text leaves the
// value as it was, as when the prompt is cancelled.
void answer(void* context, vxval& text) {
    auto* a = static_cast<prompt_answer*>(context);
    ++a->asked;
    if (a->text) text.assign(a->text);
}

TEST_F(MasterKey, WithoutStoredPasswordTheUserTypesTheKey) {
    install();
    fake_settings s;
    s.stored = false;
    prompt_answer typed{"typed key"};
    ASSERT_EQ(establish_master_key(s, {answer, &typed}), MASTER_KEY_OK);
    EXPECT_EQ(typed.asked, 1);
    EXPECT_EQ(s.key.text().str(), "typed key");
    EXPECT_EQ(install_string(), "missing");  // nothing stored

    fake_settings cancelled;
    cancelled.stored = false;
    prompt_answer nothing{nullptr};
    ASSERT_EQ(establish_master_key(cancelled, {answer, &nothing}), MASTER_KEY_OK);
    // A cancelled prompt still counts as success, with an empty string as the key.
    EXPECT_TRUE(cancelled.key.is_string());
    EXPECT_EQ(cancelled.key.text().str(), "");
    vxval out;
    out.assign("unchanged");
    // encipher refuses an empty pass phrase and leaves the output alone, so no record is ever made
    // under the empty key.
    EXPECT_FALSE(encipher(vxval("pw"), out, cancelled.key));
    EXPECT_EQ(out.text().str(), "unchanged");

    fake_settings no_prompt;
    no_prompt.stored = false;
    EXPECT_EQ(establish_master_key(no_prompt, {}), MASTER_KEY_OK);
    EXPECT_EQ(no_prompt.key.text().str(), "");
}

}  // namespace
