// Deciphering arbitrary records: never reads past the record, and any accepted record yields
// exactly the length its header states. The first byte picks the pass phrase length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "foundation/password_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1 << 16) return 0;
    const size_t phrase_length = data[0] % 40 + 1;
    if (size < 1 + phrase_length) return 0;
    const auto* bytes = reinterpret_cast<const char*>(data);
    const vxval phrase(std::string_view(bytes + 1, phrase_length));
    const std::string_view body(bytes + 1 + phrase_length, size - 1 - phrase_length);
    const vxval record(body);

    vxval out;
    out.assign("before");
    if (decipher(record, out, phrase)) {
        const uint32_t stated = static_cast<uint32_t>(static_cast<unsigned char>(body[0])) |
                                static_cast<uint32_t>(static_cast<unsigned char>(body[1])) << 8 |
                                static_cast<uint32_t>(static_cast<unsigned char>(body[2])) << 16 |
                                static_cast<uint32_t>(static_cast<unsigned char>(body[3])) << 24;
        if (body.size() < 16 || (body.size() - 8) % 8 != 0 || stated > body.size() - 8) std::abort();
        if (static_cast<uint32_t>(out.text().length()) != stated) std::abort();
    } else if (!(out.text() == std::string_view("before"))) {
        std::abort();
    }

    // The body as a password enciphers and deciphers back.
    if (!body.empty()) {
        vxval sealed;
        if (!encipher(record, sealed, phrase)) std::abort();
        vxval plain;
        if (!decipher(sealed, plain, phrase) || !(plain.text() == body)) std::abort();
    }
    return 0;
}
