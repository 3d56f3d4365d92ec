// Unix permission texts: the ten-letter mode column of a listing and octal permission digits.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/vxval.h"

// Reads the type letter and the nine permission letters at the front of text ("-", "d" or "l"
// first; "l" adds the link flag 0x1000 and counts as a folder until resolved). 0 on success,
// else 1 (an unknown letter or a text shorter than ten characters).
int parse_permissions(std::string_view text, uint32_t& attributes, bool& is_folder);

// The ten-letter column text: "d", "l" or "-", then rwx letters with s/S/t/T for the special bits.
vxval mode_text(uint32_t attributes, bool is_folder);
// The same ten characters written in place, for callers that format many lines.
void write_mode_text(uint32_t attributes, bool is_folder, char (&text)[10]);

// Every digit of text shifted in by its low three bits ("755" gives 0755); other characters
// are skipped.
uint32_t octal_to_mode(std::string_view text);
// Three octal digits, or four with the special bits first, optionally led by "0".
vxval mode_to_octal(uint32_t mode, bool with_special_bits, bool leading_zero);
