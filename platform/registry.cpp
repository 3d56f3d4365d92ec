/*
 * Keeps registry-like keys as folders and their values as tagged text in one key/value file per
 * key. Every public call that names a key first turns the names into a path through key_folders,
 * which refuses bad parts before the disk is touched. Writing and deleting load the whole values
 * file, change the copy in memory and store it again, so values not named survive. Keys must exist
 * before values are read or written; only create_registry_key makes folders. The root folder is
 * shared state behind a mutex.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/encoders.h"
#include "foundation/keyvalue_file.h"

namespace {

// The leading dot keeps this name apart from subkeys, since valid_part refuses parts that start
// with one.
constexpr const char* values_file_name = ".values";

// Guards the root folder string. key_folders takes it through registry_folder, and the mutex is
// not recursive, so do not hold it when calling there.
std::mutex root_lock;
std::string& root_folder() {
    static std::string folder = "registry";
    return folder;
}

// Refusing a leading dot also rules out "." and "..", so a key cannot climb out of the root. A NUL
// would cut the path short at c_str().
bool valid_part(std::string_view part) {
    if (part.empty() || part.front() == '.') return false;
    for (char c : part) {
        if (c == '/' || c == '\0') return false;
    }
    return true;
}

bool valid_value_name(std::string_view name) {
    if (name.empty()) return false;
    const auto first = static_cast<unsigned char>(name.front());
    if (!(std::isalpha(first) || first == '_')) return false;
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        // The 0x80 test keeps the rule ASCII whatever the locale says about higher bytes; the loop
        // covers the first character too.
        if (!(c < 0x80 && (std::isalnum(c) || c == '_' || c == '-' || c == '.'))) return false;
    }
    return true;
}

// The folders from the store's root down to the key, each one level deeper.
bool key_folders(std::string_view root_key, std::string_view subkey, std::vector<std::string>& folders) {
    if (!valid_part(root_key)) return false;
    std::string path = registry_folder();
    folders.push_back(path);
    path.append("/").append(root_key);
    folders.push_back(path);
    size_t start = 0;
    // Using <= lets the loop see an empty last part: for "A\" start becomes 2, equal to the size,
    // and the empty part is refused. An empty subkey fails the same way.
    while (start <= subkey.size()) {
        size_t end = subkey.find('\\', start);
        if (end == std::string_view::npos) end = subkey.size();
        const std::string_view part = subkey.substr(start, end - start);
        if (!valid_part(part)) return false;
        path.append("/").append(part);
        folders.push_back(path);
        start = end + 1;
    }
    return true;
}

bool is_folder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads the key's values file; a missing or empty file is a key without values.
bool load_values(const std::string& folder, vxcgi& values) {
    const std::string file = folder + "/" + values_file_name;
    struct stat st;
    // Only ENOENT counts as a key without values; another error, such as denied access, fails, so
    // that a write does not replace values it could not read.
    if (::stat(file.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISREG(st.st_mode)) return false;
    // create_registry_key leaves an empty file, which is accepted here without being parsed.
    if (st.st_size == 0) return true;
    vxval path{std::string_view(file)};
    return read_key_value_file(path, &values) == 1;
}

bool plain_text(std::string_view bytes) {
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c > 0x7e) return false;
    }
    return bytes.empty() || bytes.back() != ' ';
}

// The stored text of a value.
void encode_value(const vxval& value, vxval& out) {
    vxval hex;
    switch (value.type()) {
        case VX_STRING: {
            const std::string_view bytes = value.text().view();
            // The empty string counts as plain and is stored as "sz:".
            if (plain_text(bytes)) {
                out.assign("sz:");
                out.append(bytes);
            } else {
                hex_encode(value, hex);
                out.assign("sz_hex:");
                out.append(hex);
            }
            break;
        }
        case VX_BOOL:
        case VX_INT: {
            // The longest text is 6 + 8 characters plus the NUL, 15 bytes. 10 gives
            // "dword:0000000a" and -1 gives "dword:ffffffff".
            char digits[16];
            std::snprintf(digits, sizeof digits, "dword:%08x", static_cast<uint32_t>(value.as_int()));
            out.assign(digits);
            break;
        }
        case VX_REAL: {
            const double d = value.as_real();
            unsigned char bytes[sizeof d];
            // The bytes are taken in the machine's own order, and decode_value returns them as
            // bytes, not as a real.
            std::memcpy(bytes, &d, sizeof d);
            hex_encode(bytes, sizeof bytes, hex);
            out.assign("hex:");
            out.append(hex);
            break;
        }
        default:
            out.assign("none:");
            break;
    }
}

bool hex_text(std::string_view text) {
    if (text.size() % 2 != 0) return false;
    for (char ch : text) {
        if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
    }
    return true;
}

// The value of a stored text; false when it cannot be read.
bool decode_value(std::string_view stored, vxval& out) {
    // Only the first colon separates the tag, so "sz:a:b" yields "a:b".
    const size_t colon = stored.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string_view tag = stored.substr(0, colon);
    const std::string_view data = stored.substr(colon + 1);
    if (tag == "sz") {
        out.assign_bytes(data.data(), static_cast<int>(data.size()));
    } else if (tag == "sz_hex" || tag == "hex") {
        if (!hex_text(data)) return false;
        hex_decode(data.data(), static_cast<int>(data.size()), out);
    } else if (tag == "dword") {
        if (data.size() != 8 || !hex_text(data)) return false;
        vxval bytes;
        hex_decode(data.data(), 8, bytes);
        uint32_t v = 0;
        // Builds the number from the most significant byte down: 00 00 01 02 becomes 258.
        for (int i = 0; i < 4; ++i) v = v << 8 | bytes.text().at(i);
        out.set_int(static_cast<int32_t>(v));
    } else {
        // An unknown tag must be lower-case letters or '_', so "none:" reads as the empty string
        // while "C:x" is refused.
        for (char c : tag) {
            if (!(std::islower(static_cast<unsigned char>(c)) || c == '_')) return false;
        }
        out.assign("");
    }
    return true;
}

// Replaces the values file (atomically, by the key/value writer) and keeps it owner-only.
bool store_values(const std::string& folder, vxcgi& values) {
    const std::string file = folder + "/" + values_file_name;
    vxval path{std::string_view(file)};
    if (write_key_value_file(path, values) != 1) return false;
    return ::chmod(file.c_str(), 0600) == 0;
}

}  // namespace

void set_registry_folder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(root_lock);
    root_folder() = folder;
}

std::string registry_folder() {
    std::lock_guard<std::mutex> guard(root_lock);
    return root_folder();
}

// Checks names only, not whether the folder exists; on failure folder keeps its old content.
bool registry_key_folder(std::string_view root_key, std::string_view subkey, std::string& folder) {
    std::vector<std::string> folders;
    if (!key_folders(root_key, subkey, folders)) return false;
    folder = folders.back();
    return true;
}

bool create_registry_key(std::string_view root_key, std::string_view subkey) {
    std::vector<std::string> folders;
    if (!key_folders(root_key, subkey, folders)) return false;
    // The list runs from the root down because mkdir makes one level at a time. A folder that
    // already exists keeps its mode.
    for (const std::string& folder : folders) {
        if (::mkdir(folder.c_str(), 0700) == 0) {
            // The umask may have taken bits away; owner-only is the intent, so set it exactly.
            if (::chmod(folder.c_str(), 0700) != 0) return false;
        } else if (errno != EEXIST || !is_folder(folder)) {
            return false;
        }
    }
    const std::string file = folders.back() + "/" + values_file_name;
    // O_EXCL makes an existing file fail with EEXIST, so creating a key again leaves its values
    // untouched.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        struct stat st;
        return errno == EEXIST && ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    const bool ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
}

bool read_registry_values(std::string_view root_key, std::string_view subkey, vxhash& values) {
    std::string folder;
    if (!registry_key_folder(root_key, subkey, folder) || !is_folder(folder)) return false;
    vxcgi stored;
    if (!load_values(folder, stored)) return false;

    // The names are collected first because the second loop sets and removes entries in the same
    // hash, which would disturb the iteration.
    std::vector<vxval> names;
    values.begin();
    vxval name;
    vxval ignored;
    while (values.next(name, ignored)) names.push_back(name);
    for (vxval& n : names) {
        vxval value;
        const std::string_view key = n.view();
        vxarr* found = valid_value_name(key) ? stored.get_array(key) : nullptr;
        // When a name occurs more than once in the file, the last element counts.
        vxarrnode* last = found ? found->last_node() : nullptr;
        if (last && decode_value(last->value.view(), value)) values.set(n, value);
        else values.remove(n);
    }
    return true;
}

bool write_registry_values(std::string_view root_key, std::string_view subkey, vxhash& values) {
    std::string folder;
    if (!registry_key_folder(root_key, subkey, folder) || !is_folder(folder)) return false;
    vxcgi stored;
    if (!load_values(folder, stored)) return false;

    values.begin();
    vxval name;
    vxval value;
    while (values.next(name, value)) {
        // Leaving here drops only the copy in memory; the file is not written until every name has
        // passed.
        if (!valid_value_name(name.view())) return false;
        vxval text;
        encode_value(value, text);
        stored.set(name, text);
    }
    return store_values(folder, stored);
}

bool delete_registry_value(std::string_view root_key, std::string_view subkey, std::string_view name) {
    std::string folder;
    if (!registry_key_folder(root_key, subkey, folder) || !is_folder(folder)) return false;
    vxcgi stored;
    if (!load_values(folder, stored)) return false;
    // A value that was not there is already gone, so the call succeeds without rewriting the file.
    if (!stored.remove(name)) return true;
    return store_values(folder, stored);
}
