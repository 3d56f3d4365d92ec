// The rules of the file permissions dialog without the widgets: the twelve mode bits, their
// octal and listing-style texts, what OK applies and when the dialog may open at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct vxfile_node;

// The twelve bits the dialog edits: rwx for owner, group and others, then sticky, set group ID
// and set user ID.
inline constexpr uint32_t perm_plain_bits = 0777;
inline constexpr uint32_t perm_all_bits = 07777;

// The bits the dialog may keep: all twelve with the special bits on, else the nine plain ones.
inline uint32_t perm_mask(bool special_bits) { return special_bits ? perm_all_bits : perm_plain_bits; }

// The working mode started from an entry's attributes: bits above the twelve (the link flag)
// stay, special bits go when the dialog may not show them.
uint32_t perm_start_mode(uint32_t attributes, bool special_bits);

// The working mode after the boxes changed: the low twelve bits come from the boxes (special
// bits dropped when off), the rest of the word stays.
uint32_t perm_mode_from_boxes(uint32_t working, uint32_t box_bits, bool special_bits);

// What the numeric field may hold: only the digits 0 to 7, at most 3 (or 4 with the special
// bits). 8 and 9 are no octal digits: taking them would make the field show a number the
// boxes do not, so the field refuses them like any other character.
bool perm_octal_field_accepts(std::string_view text, bool special_bits);

// The working mode after the numeric field changed to text: its digits shifted in as octal
// digits replace the low twelve bits. A text the field would refuse leaves the mode as it was.
uint32_t perm_mode_from_octal_field(uint32_t working, std::string_view text, bool special_bits);

// The numeric field's text: exactly 3 (or 4) octal digits with leading zeros ("755", "0755").
std::string perm_octal_field_text(uint32_t working, bool special_bits);

// The ten letters of a listing: "d" for a folder, "l" when the mode carries the link flag,
// "-" else; then rwx with s/S for set user and group ID and t/T for sticky.
std::string perm_listing_text(uint32_t working, bool primary_is_dir);

// The text the server gets: "0" and the 3 (or 4) octal digits.
std::string perm_apply_text(uint32_t working, bool special_bits);

// The recursive box is shown when a folder or a link whose target is unknown is among the
// entries: either may have contents to descend into.
bool perm_shows_recursive(const std::vector<const vxfile_node*>& entries);

// OK applies when several entries are listed (they may differ from the primary one), when
// recursion was asked for, or when the user changed the mode away from the primary entry's.
bool perm_ok_applies(size_t entry_count, bool recursive, bool changed, uint32_t working,
                     uint32_t primary_attributes, bool special_bits);

// Phrase number of the refusal to open the dialog: 73 when the server's listings are not Unix
// ones or it turned SITE CHMOD down; 0 when the dialog may open.
int perm_refusal_phrase(bool unix_listing, bool chmod_supported);
