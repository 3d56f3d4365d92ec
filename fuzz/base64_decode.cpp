// Base64 and hex decoding of arbitrary text, and the encode/decode round trip of arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/encoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    const auto* text = reinterpret_cast<const char*>(data);
    const int length = static_cast<int>(size);

    vxval decoded;
    base64_decode(text, length, decoded);
    if (decoded.text().length() > length / 4 * 3 + 2) std::abort();

    // What decodes must encode and decode to the same bytes.
    vxval again;
    base64_encode(decoded, again, true);
    vxval twice;
    base64_decode(again, twice);
    if (!(twice.text() == decoded.text())) std::abort();

    // The input as bytes survives a round trip with and without line breaks.
    for (bool breaks : {false, true}) {
        vxval encoded;
        base64_encode(data, length, encoded, breaks);
        vxval back;
        base64_decode(encoded, back);
        if (back.text().length() != length || (length && std::memcmp(back.text().data(), data, size) != 0)) std::abort();
    }

    vxval hex;
    hex_decode(text, length, hex);
    if (hex.text().length() != length / 2) std::abort();
    return 0;
}
