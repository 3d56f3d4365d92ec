// Where a download is written until it is complete and checked. The partial file lies beside
// its target, so that the final rename stays on one file system and is atomic; its name is
// fixed, so that an interrupted download can be continued (REST) by a later run.
#pragma once

#include <string>
#include <string_view>

// The suffix of partial downloads; local folder walks that upload skip such names.
inline constexpr std::string_view partial_download_suffix = ".kqv-part";

// target + ".kqv-part"; when that name would be longer than a file name may be, the name
// part is shortened (and made unique to the target by a hash), so the path stays usable.
std::string partial_download_path(std::string_view target);

// Whether a file name (no folder) is one of ours: it ends in ".kqv-part".
bool is_partial_download_name(std::string_view name);
