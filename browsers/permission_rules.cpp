/*
 * Works out mode bits and their texts as functions of their arguments alone, with no state kept
 * between calls. Box and octal field changes both go through perm_mode_from_boxes, so they keep
 * and drop the same bits.
 */
#include "browsers/permission_rules.h"

#include "browsers/file_tree.h"
#include "ftp/listing_modes.h"

namespace {

std::string text_of(vxval value) { return std::string(value.view()); }

}  // namespace

// With special bits off, 04755 starts as 0755.
uint32_t perm_start_mode(uint32_t attributes, bool special_bits) {
    return (attributes & ~perm_all_bits) | (attributes & perm_mask(special_bits));
}

uint32_t perm_mode_from_boxes(uint32_t working, uint32_t box_bits, bool special_bits) {
    return (working & ~perm_all_bits) | (box_bits & perm_mask(special_bits));
}

// An empty text passes, as the loop finds nothing to refuse.
bool perm_octal_field_accepts(std::string_view text, bool special_bits) {
    if (text.size() > (special_bits ? 4u : 3u)) return false;
    for (const char c : text)
        if (c < '0' || c > '7') return false;
    return true;
}

uint32_t perm_mode_from_octal_field(uint32_t working, std::string_view text, bool special_bits) {
    if (!perm_octal_field_accepts(text, special_bits)) return working;
    return perm_mode_from_boxes(working, octal_to_mode(text), special_bits);
}

std::string perm_octal_field_text(uint32_t working, bool special_bits) {
    return text_of(mode_to_octal(working & perm_mask(special_bits), special_bits, false));
}

// Passed unmasked, since the link flag lies above the twelve bits.
std::string perm_listing_text(uint32_t working, bool primary_is_dir) {
    return text_of(mode_text(working, primary_is_dir));
}

std::string perm_apply_text(uint32_t working, bool special_bits) {
    return text_of(mode_to_octal(working & perm_mask(special_bits), special_bits, true));
}

bool perm_shows_recursive(const std::vector<const vxfile_node*>& entries) {
    // Null entries are skipped.
    for (const vxfile_node* e : entries)
        if (e && (e->is_dir || (e->is_link() && !vxfile_tree::link_target_of(e)))) return true;
    return false;
}

bool perm_ok_applies(size_t entry_count, bool recursive, bool changed, uint32_t working,
                     uint32_t primary_attributes, bool special_bits) {
    if (entry_count > 1 || recursive) return true;
    // Only the bits the dialog edits count: the link flag is no permission.
    const uint32_t mask = perm_mask(special_bits);
    // The primary side keeps all twelve bits even when special bits are off: working 0755 against
    // an entry's 04755 differs, so OK applies once changed is set. A mode changed and then set
    // back compares equal and gives false.
    return changed && (working & mask) != (primary_attributes & perm_all_bits);
}

int perm_refusal_phrase(bool unix_listing, bool chmod_supported) {
    return unix_listing && chmod_supported ? 0 : 73;
}
