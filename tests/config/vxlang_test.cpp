/*
 * Tests how an enciphered language file becomes a phrase table, and the phrase sources, build
 * output and help pages around it. Documents first go the writing way: XML is deflated, padded,
 * enciphered with triple DES in CBC mode and wrapped in chained 256-byte RSA blocks; load() undoes
 * the layers and parses the result. The main fixture shares one temporary path and one table among
 * its helpers, so a test writes bytes, loads them and inspects the returned code and the table. A
 * table needs its keys before load(), or before the first phrase is asked for when loading is
 * deferred.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/language_file_writer.h"
#include "config/language_keys.h"
#include "config/vxlang.h"
#include "foundation/files.h"
#include "tests/support/temp_dir.h"

namespace {

// Two independent key sets, made once: files of one must not load with the other.
const language_file_keys& keys_a() {
    // The function-local static is initialised on first use, once even with several threads, so
    // the costly RSA key generation runs once per set and tests sharing a set can read each
    // other's encodings.
    static const language_file_keys keys = [] {
        language_file_keys k;
        // EXPECT_TRUE is needed here because ASSERT_TRUE contains a plain return, which does not
        // compile in a function that returns a value. The same holds for the helpers below that
        // return a string or a code.
        EXPECT_TRUE(generate_language_file_keys(k));
        return k;
    }();
    return keys;
}
const language_file_keys& keys_b() {
    static const language_file_keys keys = [] {
        language_file_keys k;
        EXPECT_TRUE(generate_language_file_keys(k));
        return k;
    }();
    return keys;
}

void give_keys(vxlang& lang, const language_file_keys& keys) {
    // The reading side gets the three DES keys, the vector and the RSA modulus. The private key
    // stays with the writer, which needs it in rsa_chain_wrap.
    lang.set_key_material(keys.des_keys[0], keys.des_keys[1], keys.des_keys[2], keys.initial_vector,
                          keys.modulus_base64.c_str());
}

// An undefined phrase is a null pointer, and building a std::string from null is undefined
// behaviour. The marker turns that case into a readable mismatch.
std::string text_of(const char* phrase) { return phrase ? phrase : "<none>"; }

// The DES layer around given inner bytes (already compressed or deliberately not).
std::string wrap_des_rsa(std::string inner, const language_file_keys& keys, bool pad = true) {
    // Pass pad as false when the inner bytes already end in a hand-made count byte; a second
    // padding would hide the fault under a valid last block.
    if (pad) append_des_padding(inner);
    std::string enciphered;
    std::string file;
    EXPECT_TRUE(des_ede3_cbc_encipher(inner, keys, enciphered));
    EXPECT_TRUE(rsa_chain_wrap(enciphered, keys.private_key_pem, file));
    return file;
}

// Each test gets a new fixture object, so the table starts empty and a file written by one test is
// not seen by another.
class vxlang_file : public ::testing::Test {
protected:
    // Writes the bytes as a language file and loads them with key set A.
    int load_bytes(const std::string& bytes) {
        EXPECT_TRUE(write_bytes(path_, bytes));
        give_keys(lang_, keys_a());
        return lang_.load(vxval(path_.c_str()));
    }
    // The encoding layers are valid here, so a nonzero result comes from the document itself, not
    // from a broken block or a wrong key.
    int load_xml(const std::string& xml) {
        std::string bytes;
        EXPECT_TRUE(encode_language_file(xml, keys_a(), bytes));
        return load_bytes(bytes);
    }
    // Gives the compressed bytes alone, so that a test can damage the stream or its padding before
    // the cipher layers go around it.
    std::string deflated(const std::string& text) {
        std::string out;
        EXPECT_TRUE(deflate_raw(text, out));
        return out;
    }

    temp_dir dir_;
    // Initialised from dir_, so dir_ has to stay declared before it: members are initialised in
    // declaration order.
    std::string path_ = dir_.file("vexo.bin");
    vxlang lang_;
};

const char* const one_language =
    "<langs><lang short=\"en\" full=\"English\"><_1>one</_1><_2>two</_2><_5>five</_5></lang></langs>";

// The count is the highest number plus one, not the number of texts: phrases 1, 2 and 5 give 6.
// Gaps inside that range and numbers outside it, such as 6 and -1, both answer null.
TEST_F(vxlang_file, undefined_phrases_are_empty_up_to_the_largest_number) {
    ASSERT_EQ(load_xml(one_language), 0);
    EXPECT_EQ(lang_.language_count, 1);
    EXPECT_EQ(lang_.phrase_count, 6);
    EXPECT_EQ(lang_.phrase(0), nullptr);
    EXPECT_EQ(text_of(lang_.phrase(1)), "one");
    EXPECT_EQ(text_of(lang_.phrase(2)), "two");
    EXPECT_EQ(lang_.phrase(3), nullptr);
    EXPECT_EQ(lang_.phrase(4), nullptr);
    EXPECT_EQ(text_of(lang_.phrase(5)), "five");
    EXPECT_EQ(lang_.phrase(6), nullptr);
    EXPECT_EQ(lang_.phrase(-1), nullptr);
    EXPECT_EQ(lang_.at(0).str(), "English");
    EXPECT_EQ(lang_.short_names.at(0).str(), "en");
}

// English defines 0 to 10 and German 0, 5, 10, 15 and 20, so the shared count is 20 + 1 = 21. A
// number missing in the selected language stays null even when another language has it; there is
// no fallback to the first one.
TEST_F(vxlang_file, phrase_count_covers_the_longest_language_and_select_checks_the_range) {
    std::string xml = "<langs>\n<lang short=\"en\" full=\"English\">\n";
    for (int n = 0; n <= 10; ++n) xml += "<_" + std::to_string(n) + ">en " + std::to_string(n) + "</_" + std::to_string(n) + ">\n";
    xml += "</lang>\n<lang short=\"de\" full=\"Deutsch\">\n";
    for (int n = 0; n <= 20; n += 5) xml += "<_" + std::to_string(n) + ">de " + std::to_string(n) + "</_" + std::to_string(n) + ">\n";
    xml += "</lang>\n</langs>\n";
    ASSERT_EQ(load_xml(xml), 0);
    EXPECT_EQ(lang_.language_count, 2);
    EXPECT_EQ(lang_.phrase_count, 21);
    EXPECT_EQ(lang_.current, 0);
    EXPECT_EQ(text_of(lang_.phrase(10)), "en 10");
    for (int n = 11; n <= 20; ++n) EXPECT_EQ(lang_.phrase(n), nullptr) << n;

    // After this valid choice, the numbers 2, 5 and -1 must leave current at 1 rather than reset
    // it or clamp it to a bound.
    lang_.select(1);
    EXPECT_EQ(text_of(lang_.phrase(20)), "de 20");
    EXPECT_EQ(lang_.phrase(9), nullptr);
    for (int out_of_range : {2, 5, -1}) {
        lang_.select(out_of_range);
        EXPECT_EQ(lang_.current, 1) << out_of_range;
    }
    EXPECT_EQ(lang_.short_names.at(1).str(), "de");
    EXPECT_EQ(lang_.at(1).str(), "Deutsch");
}

// A deferred table is read at the first phrase asked for, by exactly one of the threads that
// ask at once; the file is not touched before (it may not even exist yet).
TEST_F(vxlang_file, a_table_loaded_when_needed_is_read_at_the_first_phrase) {
    give_keys(lang_, keys_a());
    // Called while the file does not exist yet. An early open would fail here and the phrases
    // below would stay null.
    lang_.load_when_needed(vxval(path_.c_str()));
    std::string bytes;
    ASSERT_TRUE(encode_language_file(one_language, keys_a(), bytes));
    ASSERT_TRUE(write_bytes(path_, bytes));
    // Sized before the threads start: each one writes its own element, so no lock is needed, and
    // the vector must not grow while they run.
    std::vector<std::string> seen(4);
    std::vector<std::thread> askers;
    for (size_t i = 0; i < seen.size(); ++i)
        askers.emplace_back([&, i] { seen[i] = text_of(lang_.phrase(i % 2 ? 2 : 5)); });
    // The results may be read only after all joins. Even indexes ask for phrase 5 and odd ones for
    // phrase 2, which gives five, two, five, two.
    for (std::thread& t : askers) t.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"five", "two", "five", "two"}));
    EXPECT_EQ(lang_.language_count, 1);
    // Read once: a file changed afterwards is not read again.
    ASSERT_TRUE(write_bytes(path_, "not a language file"));
    EXPECT_EQ(text_of(lang_.phrase(1)), "one");
}

// A deferred load has no caller to hand its code to, so failure shows only as a null phrase and a
// language count of 0.
TEST_F(vxlang_file, a_deferred_table_that_fails_to_load_gives_no_phrases) {
    ASSERT_TRUE(write_bytes(path_, "not a language file"));
    give_keys(lang_, keys_a());
    lang_.load_when_needed(vxval(path_.c_str()));
    EXPECT_EQ(lang_.phrase(1), nullptr);
    EXPECT_EQ(lang_.language_count, 0);
}

// With no languages even index 0 is out of range for select(), and current simply keeps its
// starting value 0.
TEST(vxlang, a_fresh_table_has_no_phrases) {
    vxlang lang;
    EXPECT_EQ(lang.language_count, 0);
    EXPECT_EQ(lang.phrase(0), nullptr);
    lang.select(0);
    EXPECT_EQ(lang.current, 0);
}

// One document and the code load() must return for it. The name becomes part of the generated test
// name, so it has to be unique and made of letters, digits and underscores.
struct content_case {
    const char* name;
    const char* xml;
    int code;
};

// Uses WithParamInterface rather than TestWithParam because the fixture already derives from
// ::testing::Test; a second Test base would make the class ambiguous.
class vxlang_content : public vxlang_file, public ::testing::WithParamInterface<content_case> {};

// The table is new in each case, so a rejected document must leave it empty: no half-read language
// may remain, although some cases fail after a valid phrase.
TEST_P(vxlang_content, load_result) {
    EXPECT_EQ(load_xml(GetParam().xml), GetParam().code);
    if (GetParam().code != 0) {
        EXPECT_EQ(lang_.language_count, 0);
        EXPECT_EQ(lang_.phrase(1), nullptr);
    }
}

// Phrase numbers must rise strictly, so 7 after 7 and 7 after 8 both give 103. So does 2147483647,
// where the highest number plus one no longer fits in a 32-bit int. An empty langs element gives
// 100, while one holding only other elements gives 104, as does a document without a langs element
// in that exact case. The element _3x is accepted despite the letter after its digits.
INSTANTIATE_TEST_SUITE_P(
    cases, vxlang_content,
    ::testing::Values(
        content_case{"repeated_number", "<langs><lang short=\"a\" full=\"A\"><_7>x</_7><_7>y</_7></lang></langs>", 103},
        content_case{"falling_number", "<langs><lang short=\"a\" full=\"A\"><_8>x</_8><_7>y</_7></lang></langs>", 103},
        content_case{"number_too_large", "<langs><lang short=\"a\" full=\"A\"><_2147483647>x</_2147483647></lang></langs>", 103},
        content_case{"no_full_name", "<langs><lang short=\"a\"><_1>x</_1></lang></langs>", 102},
        content_case{"no_short_name", "<langs><lang full=\"A\"><_1>x</_1></lang></langs>", 101},
        content_case{"names_are_case_sensitive", "<langs><lang Short=\"a\" full=\"A\"><_1>x</_1></lang></langs>", 101},
        content_case{"empty_langs", "<langs></langs>", 100},
        content_case{"langs_without_lang", "<langs>\n<language short=\"a\" full=\"A\"/>\n</langs>", 104},
        content_case{"no_langs_element", "<LANGS><lang short=\"a\" full=\"A\"><_1>x</_1></lang></LANGS>", 104},
        content_case{"no_phrase", "<langs><lang short=\"a\" full=\"A\"><x>y</x></lang></langs>", 105},
        content_case{"unclosed_element", "<langs><lang short=\"a\" full=\"A\"><_1>x</lang></langs>", 2},
        content_case{"misplaced_end_tag", "</langs>", 2},
        content_case{"digits_then_other_characters", "<langs><lang short=\"a\" full=\"A\"><_3x>x</_3x></lang></langs>", 0},
        content_case{"langs_found_in_document_order",
                     "<?xml version=\"1.0\"?><doc><langs><lang short=\"a\" full=\"A\"><_0>x</_0></lang></langs></doc>", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(vxlang_file, a_parse_error_is_described_with_the_parser_text) {
    const int code = load_xml("<langs>\n<lang short=\"a\" full=\"A\">\n<_1>x</lang></langs>");
    ASSERT_EQ(code, 2);
    vxval text;
    // Code 2 is the one whose fixed text ends in a colon: describe_error() continues it with the
    // parser's message, which starts with the line. The rfind call with position 0 is a prefix
    // test, so the parser's exact wording may change.
    lang_.describe_error(code, text);
    EXPECT_EQ(text.str().rfind("Lang file error:Line: ", 0), 0u) << text.str();
}

// Codes without a text of their own, here 100, 106, 108, -3 and -5, share one fallback.
// EXPECT_STREQ compares the characters; comparing the pointers would prove nothing about the text.
TEST(vxlang, error_texts) {
    const std::pair<int, const char*> cases[] = {
        {1, "Can't find language file"},     {2, "Lang file error:"},      {101, "No short language description"},
        {102, "No full language description"}, {103, "Phrase ID is wrong"}, {104, "No languages found"},
        {105, "No phrases found"},           {100, "Unknown lang error"},   {106, "Unknown lang error"},
        {108, "Unknown lang error"},         {-3, "Unknown lang error"},    {-5, "Unknown lang error"},
    };
    for (const auto& [code, text] : cases) EXPECT_STREQ(vxlang::error_text(code), text) << code;
}

TEST_F(vxlang_file, texts_read_back_exactly) {
    phrase_source source;
    source.short_name = "x\"&<y";
    // The literal is split after the second escape because a hex escape takes as many hex digits
    // as follow, and the "a" of "ais" is one.
    source.full_name = "Fran\xC3\xA7" "ais & \"more\"";
    // Each text would change if the writer left something unescaped or the reader trimmed it. An
    // XML parser turns CR LF and a lone CR into LF, so a CR has to be written as a character
    // reference. The bytes FF 80 are not valid UTF-8 and must still pass through unchanged.
    const std::vector<std::string> texts = {
        "a < b & c > d",
        "\"quoted\" 'single'",
        "&amp; stays &#13; literal ]]> too",
        "caf\xC3\xA9 \xE2\x82\xAC \xFF\x80 high bytes",
        "line one\nline two\n",
        "CR LF\r\nand lone CR\rend",
        "\ttabs and  spaces at both ends ",
        "<![CDATA[not a section]]>",
        "<!-- not a comment -->",
    };
    // Numbers step by 3, from 0 to 24 for the nine texts, so the round trip also covers gaps
    // between phrases.
    for (size_t i = 0; i < texts.size(); ++i) source.phrases.emplace_back(static_cast<int>(i) * 3, texts[i]);
    ASSERT_EQ(load_xml(build_language_xml({source})), 0);
    EXPECT_EQ(lang_.short_names.at(0).str(), source.short_name);
    EXPECT_EQ(lang_.at(0).str(), source.full_name);
    for (const auto& [number, text] : source.phrases) EXPECT_EQ(text_of(lang_.phrase(number)), text) << number;
}

// Inside CDATA "&amp;" stays as written, while in plain text &#65; gives A, &#x42; gives B and
// &lt; gives the bracket; the unknown entity comes out as a single "!". The empty elements 3 and 4
// answer null yet still count, so phrase_count is 4 + 1 = 5.
TEST_F(vxlang_file, cdata_and_entities_in_hand_written_documents) {
    ASSERT_EQ(load_xml("<langs><lang short=\"a\" full=\"A\">"
                       "<_1><![CDATA[<b>&amp;</b>]]></_1><_2>&#65;&#x42;&lt;&unknown;</_2><_3></_3><_4/></lang></langs>"),
              0);
    EXPECT_EQ(text_of(lang_.phrase(1)), "<b>&amp;</b>");
    EXPECT_EQ(text_of(lang_.phrase(2)), "AB<!");
    EXPECT_EQ(lang_.phrase(3), nullptr);
    EXPECT_EQ(lang_.phrase(4), nullptr);
    EXPECT_EQ(lang_.phrase_count, 5);
}

// Each layer fault gives its code and leaves a loaded table as it was.
TEST_F(vxlang_file, layer_faults) {
    const std::string good_xml = one_language;
    std::string good;
    ASSERT_TRUE(encode_language_file(good_xml, keys_a(), good));
    // An RSA block of a 2048-bit key is 256 bytes, so a well-formed file is a whole number of
    // them.
    ASSERT_EQ(good.size() % 256, 0u);

    std::string corrupted = good;
    // Byte 356 lies in the second block, the first one after the chaining block. One flipped bit
    // there is enough to fail the RSA step with 106.
    corrupted[256 + 100] ^= 0x01;
    std::string big_document = "<langs><lang short=\"a\" full=\"A\"><_1>";
    // 17 MiB of spaces is past the 16 MiB limit but deflates to very little, so the limit has to
    // act on the inflated size, not on the file's size.
    big_document.append(17u << 20, ' ');
    big_document += "</_1></lang></langs>";
    // The low three bits of 0xFF announce a deflate block of the reserved type 3, so inflating
    // fails at the first byte. At 2000 bytes the data spans several RSA blocks, and the failure
    // comes while more are waiting.
    std::string garbage(2000, '\xFF');
    // A whole last block whose count byte is not 1..8.
    auto bad_padding = [&](int count) {
        std::string inner = deflated(good_xml);
        // Pads properly first, so the length stays a multiple of 8, and then replaces only the
        // last byte. The count is then the single thing wrong.
        append_des_padding(inner);
        inner.back() = static_cast<char>(count);
        return inner;
    };
    // Cut before padding and enciphering, so both cipher layers remain valid and the fault appears
    // only when the stream ends too early.
    std::string cut_stream = deflated(good_xml);
    cut_stream.resize(cut_stream.size() / 2);

    struct fault {
        const char* name;
        std::string bytes;
        int code;
    };
    // The codes follow the layer that fails: 106 for missing, partial or undecipherable RSA
    // blocks, 108 for missing or misaligned data, bad padding and oversized output. A bad stream
    // gives 108 while blocks still follow but -3 in the last piece, and one that just stops gives
    // -5.
    const fault faults[] = {
        {"empty file", "", 106},
        {"shorter than one block", good.substr(0, 255), 106},
        {"only the chaining block", good.substr(0, 256), 108},
        {"a partial last block", good.substr(0, good.size() - 1), 106},
        {"a corrupted block", corrupted, 106},
        {"blocks of another RSA key", [] {
             std::string other;
             EXPECT_TRUE(encode_language_file(one_language, keys_b(), other));
             return other;
         }(), 106},
        {"padding count 0", wrap_des_rsa(bad_padding(0), keys_a(), false), 108},
        {"padding count 9", wrap_des_rsa(bad_padding(9), keys_a(), false), 108},
        {"padding count 255", wrap_des_rsa(bad_padding(255), keys_a(), false), 108},
        {"not a multiple of 8", [&] {
             // Thirteen bytes skip the DES step and go straight into RSA, so the blocks open
             // correctly but do not hold whole 8-byte DES blocks.
             std::string file;
             EXPECT_TRUE(rsa_chain_wrap(std::string(13, 'x'), keys_a().private_key_pem, file));
             return file;
         }(), 108},
        {"no deflate stream while blocks follow", wrap_des_rsa(garbage, keys_a()), 108},
        {"no deflate stream in the last piece", wrap_des_rsa(std::string(16, '\xFF'), keys_a()), -3},
        {"a deflate stream cut short", wrap_des_rsa(cut_stream, keys_a()), -5},
        {"a document above 16 MiB", wrap_des_rsa(deflated(big_document), keys_a()), 108},
    };
    for (const fault& f : faults) {
        // Reloaded before every fault, so each one meets a filled table. Phrase 5 must still be
        // there afterwards: a failed load may not clear or partly replace what was loaded.
        ASSERT_EQ(load_xml(good_xml), 0);
        EXPECT_EQ(load_bytes(f.bytes), f.code) << f.name;
        EXPECT_EQ(lang_.language_count, 1) << f.name;
        EXPECT_EQ(text_of(lang_.phrase(5)), "five") << f.name;
    }
}

TEST_F(vxlang_file, key_faults) {
    std::string good;
    ASSERT_TRUE(encode_language_file(one_language, keys_a(), good));
    ASSERT_TRUE(write_bytes(path_, good));
    const vxval path(path_.c_str());
    const language_file_keys& a = keys_a();

    {  // another set of DES keys and vector: the data does not decipher into a document
        vxlang lang;
        lang.set_key_material(keys_b().des_keys[0], keys_b().des_keys[1], keys_b().des_keys[2],
                              keys_b().initial_vector, a.modulus_base64.c_str());
        // The modulus is right, so the RSA layer opens and the mismatch shows up further in. Which
        // layer notices depends on the random keys, hence the test asks only for a nonzero code.
        const int code = lang.load(path);
        EXPECT_NE(code, 0);
        EXPECT_EQ(lang.language_count, 0);
    }
    {  // a weak DES key
        // The repeated byte 01 is one of the well-known DES weak keys. Using it in just the middle
        // position shows that each of the three keys matters; the result is the same code 1 as for
        // a missing file.
        const unsigned char weak[8] = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
        vxlang lang;
        lang.set_key_material(a.des_keys[0], weak, a.des_keys[2], a.initial_vector, a.modulus_base64.c_str());
        EXPECT_EQ(lang.load(path), 1);
    }
    {  // no RSA key, and moduli that are not 2048-bit numbers
        // Dropping four base64 characters removes three bytes, so that modulus is 24 bits short.
        // The printed length tells the three cases apart.
        for (const std::string& modulus : {std::string(), a.modulus_base64.substr(4), std::string(344, 'A')}) {
            vxlang lang;
            lang.set_key_material(a.des_keys[0], a.des_keys[1], a.des_keys[2], a.initial_vector, modulus.c_str());
            EXPECT_EQ(lang.load(path), 106) << modulus.size();
        }
    }
    {  // a missing file
        vxlang lang;
        give_keys(lang, a);
        EXPECT_EQ(lang.load(vxval(dir_.file("missing.bin").c_str())), 1);
    }
    {  // the same table loads the file again: the vector is not used up by the first load
        vxlang lang;
        give_keys(lang, a);
        EXPECT_EQ(lang.load(path), 0);
        EXPECT_EQ(lang.load(path), 0);
        EXPECT_EQ(text_of(lang.phrase(2)), "two");
    }
}

// Pieces of 1 and 7 bytes are shorter than an 8-byte DES block, and 245 is 30 blocks plus 5 bytes.
// The reader therefore has to carry an incomplete DES block over from one RSA block to the next.
TEST_F(vxlang_file, blocks_of_any_payload_size_chain) {
    std::string inner = deflated(one_language);
    append_des_padding(inner);
    std::string enciphered;
    ASSERT_TRUE(des_ede3_cbc_encipher(inner, keys_a(), enciphered));
    for (int piece : {1, 7, 128, 200, 245}) {
        std::string file;
        ASSERT_TRUE(rsa_chain_wrap(enciphered, keys_a().private_key_pem, file, piece));
        EXPECT_EQ(load_bytes(file), 0) << piece;
        EXPECT_EQ(text_of(lang_.phrase(5)), "five") << piece;
    }
}

// ---- the build's language file ----

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Two programs starting at once (or a test beside another) read the same table: a reader
// holding it must not make the second load fail.
TEST(vxlang_build, loads_while_another_reader_holds_the_file) {
    vxval path(KQV_PROGRAM_DIR "/vexo.bin");
    // Held open for reading and writing during both loads, which is the stronger case: a load that
    // insisted on exclusive access would fail beside it.
    const vx_file other = open_file(path, "r+");
    ASSERT_NE(other, VX_INVALID_FILE);
    vxlang lang;
    set_language_keys(lang);
    EXPECT_EQ(lang.load(path), 0);
    vxlang second;
    set_language_keys(second);
    EXPECT_EQ(second.load(path), 0);
    close_file(other);
}

TEST(vxlang_build, the_english_source_reads_back_from_the_built_file) {
    phrase_source english;
    std::string error;
    ASSERT_TRUE(parse_phrase_source(read_text(KQV_SOURCE_DIR "/tools/lang/en.phrases"), english, error)) << error;

    vxlang lang;
    set_language_keys(lang);
    ASSERT_EQ(lang.load(vxval(KQV_PROGRAM_DIR "/vexo.bin")), 0);
    ASSERT_GE(lang.language_count, 1);
    EXPECT_EQ(lang.short_names.at(0).str(), english.short_name);
    EXPECT_EQ(lang.at(0).str(), english.full_name);
    // The parser accepts only rising numbers, so the last pair holds the highest one.
    EXPECT_EQ(lang.phrase_count, english.phrases.back().first + 1);
    for (const auto& [number, text] : english.phrases) EXPECT_EQ(text_of(lang.phrase(number)), text) << number;

    // Every phrase the program uses is defined. The list of used phrases lives outside the
    // repository; KQV_PHRASE_LIST names it (tab-separated, the number first, one header line).
    const char* list = std::getenv("KQV_PHRASE_LIST");
    const std::string list_path = list ? list : "/work/shared/phrases.tsv";
    std::ifstream used(list_path);
    // Skipping leaves the test at this point, but the comparisons above have already run and their
    // failures still count.
    if (!used) GTEST_SKIP() << "no phrase list at " << list_path;
    std::string line;
    std::getline(used, line);
    int checked = 0;
    while (std::getline(used, line)) {
        if (line.empty()) continue;
        // Conversion stops at the tab, so a line such as "12", a tab and more text gives 12, and
        // the other columns are ignored.
        const int number = std::atoi(line.c_str());
        EXPECT_NE(lang.phrase(number), nullptr) << "phrase " << number << " is not defined";
        ++checked;
    }
    // Without this a list holding just its header would pass with nothing checked.
    EXPECT_GT(checked, 0);
}

// ---- phrase sources ----

TEST(phrase_source, escapes_comments_and_line_ends) {
    phrase_source out;
    std::string error;
    ASSERT_TRUE(parse_phrase_source("# comment\n\n   \n@language  pt  Portugu\xC3\xAAs (Brasil) \r\n"
                                    "0\tzero\n"
                                    "# between\n"
                                    "2\ta\\nb\\tc\\\\d\\\\n\r\n"
                                    "10\t lead and trail \n"
                                    "11\t\n"
                                    "12\tlast line without line feed",
                                    out, error))
        << error;
    EXPECT_EQ(out.short_name, "pt");
    EXPECT_EQ(out.full_name, "Portugu\xC3\xAAs (Brasil)");
    const std::vector<std::pair<int, std::string>> expected = {
        {0, "zero"}, {2, "a\nb\tc\\d\\n"}, {10, " lead and trail "}, {11, ""}, {12, "last line without line feed"}};
    EXPECT_EQ(out.phrases, expected);
}

TEST(phrase_source, malformed_sources_name_the_line) {
    const std::pair<std::string, std::string> cases[] = {
        {"1\tno header\n", "line 1: expected"},
        {"@language en\n", "line 1: the language needs"},
        {"@language en English\n5\tx\n5\ty\n", "line 3: phrase numbers must rise"},
        {"@language en English\n5\tx\n4\ty\n", "line 3: phrase numbers must rise"},
        {"@language en English\n#\nx\ty\n", "line 3: the phrase number"},
        {"@language en English\n1 text without tab\n", "line 2: expected NUMBER<TAB>text"},
        {"@language en English\n1\tbad \\q escape\n", "line 2: unknown escape"},
        {"@language en English\n1\ttrailing \\\n", "line 2: backslash at the end"},
        {std::string("@language en English\n1\tnul \0 byte\n", 34), "line 2: NUL byte"},
        {"@language en English\n9999999\tx\n", "line 2: the phrase number is too large"},
        {"# only comments\n", "no \"@language\" line"},
    };
    for (const auto& [source, message] : cases) {
        phrase_source out;
        std::string error;
        EXPECT_FALSE(parse_phrase_source(source, out, error)) << source;
        EXPECT_EQ(error.rfind(message, 0), 0u) << error;
    }
}

// ---- help pages ----

struct captured_message {
    std::string caption;
    std::string text;
    int calls = 0;
};

// The signature is the one message_hook expects, and context is the pointer set as
// message_context. The texts are copied, so the test can read them after the call.
void capture(void* context, const vxval& caption, const vxval& text) {
    auto* m = static_cast<captured_message*>(context);
    m->caption = caption.text().str();
    m->text = text.text().str();
    ++m->calls;
}

class vxlang_help : public vxlang_file {
protected:
    void SetUp() override {
        // Phrase 12 is the caption and 64 the start of the message. The space at the end of 64 has
        // to survive loading, since the path is appended directly. A fatal failure in SetUp keeps
        // the test body from running.
        ASSERT_EQ(load_xml("<langs><lang short=\"en\" full=\"English\"><_12>Error</_12>"
                           "<_64>Can't open help file </_64></lang></langs>"),
                  0);
        lang_.program_folder.assign((dir_.path() + "/").c_str());
        lang_.message_hook = capture;
        // The table keeps only this pointer, so message_ must exist for as long as show_help() may
        // report something.
        lang_.message_context = &message_;
        ASSERT_EQ(::mkdir(dir_.file("help").c_str(), 0755), 0);
    }

    captured_message message_;
};

TEST_F(vxlang_help, a_missing_page_reports_phrase_64_and_the_path) {
    EXPECT_FALSE(lang_.show_help("0200.html"));
    EXPECT_EQ(message_.calls, 1);
    EXPECT_EQ(message_.caption, "Error");
    EXPECT_EQ(message_.text, "Can't open help file " + dir_.path() + "/help/0200.html");

    vxlang without_hook;  // nothing to report to, and nothing breaks
    without_hook.program_folder.assign((dir_.path() + "/").c_str());
    EXPECT_FALSE(without_hook.show_help("0200.html"));
}

// The page is handed to the desktop's handler as one argument, never through a shell.
TEST_F(vxlang_help, an_existing_page_goes_to_the_handler_as_one_argument) {
    // A shell would split this name at its spaces, end the command at the semicolon and run the
    // part in $( ).
    const std::string page = "odd name; $(touch x) 'q'.html";
    ASSERT_TRUE(write_bytes(dir_.file("help/" + page), "<html></html>"));
    const std::string bin = dir_.file("bin");
    ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
    const std::string log = dir_.file("opened.txt");
    // Stands in for the desktop's handler by logging the argument count and the first argument. It
    // writes to a temporary name and renames it, so the polling loop below cannot read a
    // half-written log.
    ASSERT_TRUE(write_bytes(bin + "/xdg-open",
                            "#!/bin/sh\n{ echo \"$#\"; printf '%s\\n' \"$1\"; } > \"" + log + ".tmp\"\n"
                            "mv \"" + log + ".tmp\" \"" + log + "\"\n"));
    ASSERT_EQ(::chmod((bin + "/xdg-open").c_str(), 0755), 0);

    const char* old_path = std::getenv("PATH");
    // Copied at once, because the pointer from getenv may become invalid when setenv changes the
    // variable.
    const std::string saved = old_path ? old_path : "";
    ::setenv("PATH", (bin + ":" + saved).c_str(), 1);
    const bool opened = lang_.show_help(page.c_str());
    ::setenv("PATH", saved.c_str(), 1);

    EXPECT_TRUE(opened);
    EXPECT_EQ(message_.calls, 0);
    std::string seen;
    // The handler may still be running when show_help() returns, so the log is polled for up to
    // 500 times 10 ms, about five seconds.
    for (int i = 0; i < 500 && seen.empty(); ++i) {
        seen = read_bytes(log);
        if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(seen, "1\n" + dir_.file("help/" + page) + "\n");
}

}  // namespace
