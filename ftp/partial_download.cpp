#include "ftp/partial_download.h"

#include <climits>
#include <cstdio>
#include <functional>

namespace {
constexpr size_t name_limit = NAME_MAX;  // bytes of one path component
}

std::string partial_download_path(std::string_view target) {
    const size_t slash = target.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : target.substr(0, slash + 1);
    const std::string_view name = slash == std::string_view::npos ? target : target.substr(slash + 1);
    std::string out(folder);
    if (name.size() + partial_download_suffix.size() <= name_limit) {
        out.append(name);
    } else {
        // Keep the start of the name for the user, and a hash of the whole so that two long
        // names with the same start do not share a partial file.
        char hash[24];
        std::snprintf(hash, sizeof hash, "~%016zx", std::hash<std::string_view>{}(name));
        const size_t keep = name_limit - partial_download_suffix.size() - std::char_traits<char>::length(hash);
        std::string_view head = name.substr(0, keep);
        // Do not cut a UTF-8 sequence in two.
        while (!head.empty() && (static_cast<unsigned char>(name[head.size()]) & 0xC0) == 0x80)
            head.remove_suffix(1);
        out.append(head);
        out.append(hash);
    }
    out.append(partial_download_suffix);
    return out;
}

bool is_partial_download_name(std::string_view name) {
    return name.size() > partial_download_suffix.size() &&
           name.substr(name.size() - partial_download_suffix.size()) == partial_download_suffix;
}
