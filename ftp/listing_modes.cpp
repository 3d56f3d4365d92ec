/*
 * Converts Unix permissions between listing letters, octal digits and one attribute word. The
 * parser and the writer both use plain_letters and bit_for, so a letter's position means the same
 * bit in both directions. Special bits share the three execute columns, where letter case tells
 * whether execute is also set.
 */
#include "ftp/listing_modes.h"

#include <cstring>

#include "browsers/file_node.h"

namespace {

constexpr char plain_letters[] = "drwxrwxrwx";
constexpr char set_letters[] = "---s--s--t";
constexpr char special_only_letters[] = "---S--S--T";

// Position 1 maps to 0400 and position 9 to 0001; position 0 is the type letter and has no bit
// here.
uint32_t bit_for(int position) { return 1u << (9 - position); }

uint32_t special_bit_for(int position) {
    switch (position) {
        case 3: return REMOTE_ATTR_SETUID;
        case 6: return REMOTE_ATTR_SETGID;
        default: return REMOTE_ATTR_STICKY;
    }
}

}  // namespace

// Both outputs are assigned only after all ten letters pass, so a failed call leaves them
// unchanged. Characters past the tenth are ignored.
int parse_permissions(std::string_view text, uint32_t& attributes, bool& is_folder) {
    if (text.size() < 10) return 1;
    uint32_t bits = 0;
    bool folder = false;
    switch (text[0]) {
        case 'd': folder = true; break;
        case 'l':
            folder = true;
            bits |= REMOTE_ATTR_LINK;
            break;
        case '-': break;
        default: return 1;
    }
    for (int i = 1; i <= 9; ++i) {
        const char c = text[static_cast<size_t>(i)];
        if (c == plain_letters[i]) {
            bits |= bit_for(i);
        } else if (c == '-') {
        } else if (i % 3 == 0 && c == set_letters[i]) {
            // For example, "-rwsr-xr-x" gives 0755 plus the setuid flag, while "S" in that column
            // gives 0655 plus the flag.
            bits |= bit_for(i) | special_bit_for(i);
        } else if (i % 3 == 0 && c == special_only_letters[i]) {
            bits |= special_bit_for(i);
        } else {
            return 1;
        }
    }
    attributes = bits;
    is_folder = folder;
    return 0;
}

void write_mode_text(uint32_t attributes, bool is_folder, char (&text)[10]) {
    std::memcpy(text, "----------", 10);
    text[0] = (attributes & REMOTE_ATTR_LINK) ? 'l' : (is_folder ? 'd' : '-');
    for (int i = 1; i <= 9; ++i)
        if (attributes & bit_for(i)) text[i] = plain_letters[i];
    // Must follow the loop, since these letters overwrite the "x" or "-" already placed there.
    if (attributes & REMOTE_ATTR_SETUID) text[3] = (attributes & 0100) ? 's' : 'S';
    if (attributes & REMOTE_ATTR_SETGID) text[6] = (attributes & 0010) ? 's' : 'S';
    if (attributes & REMOTE_ATTR_STICKY) text[9] = (attributes & 0001) ? 't' : 'T';
}

vxval mode_text(uint32_t attributes, bool is_folder) {
    // Holds no terminating null, so the length is passed explicitly.
    char text[10];
    write_mode_text(attributes, is_folder, text);
    return vxval(std::string_view(text, 10));
}

// Text without digits gives 0. An "8" counts as 0 and a "9" as 1, so "785" gives 0705.
uint32_t octal_to_mode(std::string_view text) {
    uint32_t mode = 0;
    for (const char c : text)
        if (c >= '0' && c <= '9') mode = (mode << 3) | (static_cast<uint32_t>(c - '0') & 7u);
    return mode;
}

vxval mode_to_octal(uint32_t mode, bool with_special_bits, bool leading_zero) {
    vxval out;
    // The special bits are 0x800/0x400/0x200, which are the octal 4000/2000/1000 digit already.
    out.format_octal_mode(mode, with_special_bits, leading_zero);
    return out;
}
