// Loads fuzzed language files. The first input byte picks what the rest becomes:
//   0: the file itself (the RSA layer sees hostile blocks);
//   1: a document, wrapped in all three layers (the XML and the phrase tables see it);
//   2: the deflate layer's bytes, padded, enciphered and wrapped (inflate and the parser see it);
//   3: the Triple-DES layer's bytes, wrapped as they are (padding and length checks see them).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/language_file_writer.h"
#include "config/vxlang.h"

namespace {

const language_file_keys& keys() {
    static const language_file_keys k = [] {
        language_file_keys made;
        if (!generate_language_file_keys(made)) std::abort();
        return made;
    }();
    return k;
}

// One file per fuzzing process, removed at exit; in memory where the system offers it,
// because rewriting a disk file for every input is slow.
char file_name[] = "/dev/shm/kqv-fuzz-lang-XXXXXX";

const char* file_path() {
    static const bool made = [] {
        int fd = ::mkstemp(file_name);
        if (fd < 0) {
            std::memcpy(file_name, "/tmp/kqv-fuzz-lang-XXXXXX", sizeof "/tmp/kqv-fuzz-lang-XXXXXX");
            fd = ::mkstemp(file_name);
        }
        if (fd < 0) std::abort();
        ::close(fd);
        std::atexit([] { ::unlink(file_name); });
        return true;
    }();
    (void)made;
    return file_name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string file;
    switch (data[0] % 4) {
        case 0: file = rest; break;
        case 1:
            if (!encode_language_file(rest, keys(), file)) return 0;
            break;
        case 2: {
            std::string inner = rest;
            std::string enciphered;
            append_des_padding(inner);
            if (!des_ede3_cbc_encipher(inner, keys(), enciphered) ||
                !rsa_chain_wrap(enciphered, keys().private_key_pem, file))
                return 0;
            break;
        }
        default:
            if (!rsa_chain_wrap(rest, keys().private_key_pem, file)) return 0;
    }

    FILE* f = std::fopen(file_path(), "wb");
    if (!f) std::abort();
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);

    vxlang lang;
    const language_file_keys& k = keys();
    lang.set_key_material(k.des_keys[0], k.des_keys[1], k.des_keys[2], k.initial_vector, k.modulus_base64.c_str());
    const int code = lang.load(vxval(file_path()));
    if (code == 0) {
        // A loaded table answers for every number and language without reading outside it.
        if (lang.language_count < 1 || lang.phrase_count < 1 || lang.short_names.count() != lang.language_count)
            std::abort();
        size_t sink = 0;
        for (int i = 0; i < lang.language_count; ++i) {
            lang.select(i);
            if (lang.phrase(-1) || lang.phrase(lang.phrase_count)) std::abort();
            for (int n = 0; n < lang.phrase_count && n < 4096; ++n) {
                const char* text = lang.phrase(n);
                // Every text ends inside its buffer (one may hold a NUL of its own, from "&#0;").
                if (text) sink += std::strlen(text);
            }
        }
        (void)sink;
    }
    vxval described;
    lang.describe_error(code, described);
    return 0;
}
