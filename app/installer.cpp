/*
 * Installs the program into a folder, adds a desktop menu entry with icons, and removes all this
 * again. The command line chooses between installing and uninstalling; with the menu wanted, one
 * manifest object goes through every copying step and collects the folders made and the files
 * written with their MD5 sums. It is saved at the end, and also after a failed copy, so that a
 * later uninstall can find what was written. Uninstalling reads it back, deletes only files whose
 * sum still matches, then the recorded folders that are empty. Without the menu the manifest
 * pointer is null and nothing is recorded.
 */
#include "app/installer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

#include "foundation/vxmd5.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace {

// What a program folder holds besides the registry store. The settings and the rules are the
// user's once installed: a new install never overwrites them.
const char* const program_files[] = {"vexo.bin", "help.html", "support.html", "kqv.desktop"};
const char* const user_files[] = {"vexo_gfs.txt", "ext.txt"};
// Copied whole, with their subfolders; one that is missing beside the installer is skipped.
const char* const program_folders[] = {"help", "icons", "sounds", "appicon"};

// The record of what setup created, kept with the menu entry: "F <md5> <path>" for a file,
// "D <path>" for a folder that did not exist before.
const char* const manifest_name = "kqv/setup-manifest.txt";

// Gives the sum as 32 lower-case hex digits, or an empty string when the file can't be opened. The
// uninstaller counts on this: an empty sum doesn't match a recorded one, so an unreadable file is
// kept.
std::string md5_of_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    md5_context ctx;
    md5_init(ctx);
    char buffer[65536];
    while (in) {
        in.read(buffer, sizeof buffer);
        // The last read usually comes up short and sets the fail state, yet its bytes still count,
        // so gcount decides and not the state of the stream.
        if (in.gcount() > 0) md5_update(ctx, buffer, static_cast<size_t>(in.gcount()));
    }
    unsigned char digest[MD5_DIGEST_BYTES];
    md5_final(ctx, digest);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        // High half first: the byte 0xA7 becomes "a7".
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// The record in memory. Files are a map from path to sum, so installing again replaces a sum
// instead of adding a line; folders are a list without duplicates.
class manifest {
public:
    // Reads an earlier record first, so a repeated install adds to it and the folders made the
    // first time aren't forgotten. A missing file gives an empty record.
    explicit manifest(fs::path file) : file_(std::move(file)) {
        std::ifstream in(file_);
        std::string line;
        while (std::getline(in, line)) {
            // "F " takes 2 characters and the sum 32, so the space stands at index 34 and the path
            // starts at 35; a line without a path is ignored.
            if (line.rfind("F ", 0) == 0 && line.size() > 35 && line[34] == ' ') files_[line.substr(35)] = line.substr(2, 32);
            else if (line.rfind("D ", 0) == 0 && line.size() > 2) folders_.push_back(line.substr(2));
        }
    }
    bool exists() const { return fs::exists(file_); }
    // Creates the folders up to path, recording those that were missing.
    bool make_folders(const fs::path& path) {
        // The missing folders must be listed before create_directories makes them. With only /a
        // present, a call for /a/b/c collects /a/b/c and /a/b, and they are recorded the other way
        // round, parent first.
        std::vector<fs::path> missing;
        for (fs::path p = path; !p.empty() && !fs::exists(p); p = p.parent_path()) {
            missing.push_back(p);
            // The root is its own parent, so without this check the climb would not end there.
            if (p == p.parent_path()) break;
        }
        std::error_code ec;
        fs::create_directories(path, ec);
        if (ec) return false;
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) note_folder(*it);
        return true;
    }
    void note_folder(const fs::path& p) {
        // Paths are normalised as text, so the same folder spelled with "." or a doubled slash is
        // recorded once.
        const std::string s = p.lexically_normal().string();
        for (const std::string& f : folders_)
            if (f == s) return;
        folders_.push_back(s);
    }
    // Sums the copy at its destination, so the file must be completely written and closed before
    // this call.
    void note_file(const fs::path& p) { files_[p.lexically_normal().string()] = md5_of_file(p); }
    bool save() {
        std::error_code ec;
        fs::create_directories(file_.parent_path(), ec);
        // The manifest's own folder is recorded even if it existed before; the uninstaller removes
        // it only when it is empty. The manifest file isn't listed in itself.
        note_folder(file_.parent_path());
        std::ofstream out(file_, std::ios::trunc);
        for (const auto& [path, sum] : files_) out << "F " << sum << ' ' << path << '\n';
        for (const std::string& f : folders_) out << "D " << f << '\n';
        return static_cast<bool>(out);
    }
    const std::map<std::string, std::string>& files() const { return files_; }
    const std::vector<std::string>& folders() const { return folders_; }
    const fs::path& file() const { return file_; }

private:
    fs::path file_;
    std::map<std::string, std::string> files_;
    std::vector<std::string> folders_;
};

// Replaces an existing target. The file is recorded only after the copy succeeded; record may be
// null, and then it is just copied.
bool copy_recorded(const fs::path& from, const fs::path& to, manifest* record) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    if (record) record->note_file(to);
    return true;
}

bool copy_tree_recorded(const fs::path& from, const fs::path& to, manifest* record) {
    std::error_code ec;
    // Without a record the comma expression creates the folder and then asks whether it is there,
    // so a folder that already existed is fine.
    if (record ? !record->make_folders(to) : (fs::create_directories(to, ec), !fs::is_directory(to))) return false;
    for (const fs::directory_entry& e : fs::directory_iterator(from, ec)) {
        const fs::path target = to / e.path().filename();
        // Entries that are neither folders nor regular files, such as sockets, are passed over
        // without an error.
        if (e.is_directory()) {
            if (!copy_tree_recorded(e.path(), target, record)) return false;
        } else if (e.is_regular_file()) {
            if (!copy_recorded(e.path(), target, record)) return false;
        }
    }
    // A source folder that can't be opened gives an empty loop and sets ec, which is reported here
    // as a failure.
    return !ec;
}

bool copy_program_files(const fs::path& from, const fs::path& to, manifest* record) {
    // With a record, make_folders must come before create_directories below; afterwards no folder
    // would be missing and none would be noted.
    if (record ? !record->make_folders(to) : false) return false;
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return false;
    // The installer is the program itself under another name.
    if (!copy_recorded("/proc/self/exe", to / "vkqv", record)) return false;
    // Mode 0755: everyone may read and run the program, only the owner may write it.
    const fs::perms runnable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(to / "vkqv", runnable, ec);
    if (ec) return false;
    // The command-line client comes along when it lies beside the installer.
    if (fs::exists(from / "vkqv-cli")) {
        if (!copy_recorded(from / "vkqv-cli", to / "vkqv-cli", record)) return false;
        fs::permissions(to / "vkqv-cli", runnable, ec);
        if (ec) return false;
    }
    for (const char* name : program_files) {
        if (!fs::exists(from / name)) continue;
        if (!copy_recorded(from / name, to / name, record)) return false;
    }
    for (const char* name : user_files) {
        // A file that is already there is neither copied nor recorded again. The record keeps the
        // sum from the first install, so the user's edits still show as a change when
        // uninstalling.
        if (!fs::exists(from / name) || fs::exists(to / name)) continue;
        if (!copy_recorded(from / name, to / name, record)) return false;
    }
    for (const char* name : program_folders) {
        if (!fs::is_directory(from / name)) continue;
        if (!copy_tree_recorded(from / name, to / name, record)) return false;
    }
    return true;
}

// The value of a desktop entry's Exec key: the path quoted as the desktop entry format asks.
std::string exec_quoted(const std::string& path) {
    // For example /opt/a$b%c comes out as "/opt/a\\$b%%c" with the quotes included, and a single
    // backslash in the path becomes four.
    std::string out = "\"";
    for (char c : path) {
        // Inside the quotes: ", `, $ and \ take a backslash; % is doubled (field codes). The
        // string value itself then doubles every backslash.
        if (c == '"' || c == '`' || c == '$') out += "\\\\";
        else if (c == '\\') out += "\\\\\\";
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

bool install_menu_entry(const fs::path& program_folder, const fs::path& data_home, manifest& record) {
    std::ifstream in(program_folder / "kqv.desktop");
    if (!in) {
        // A program folder laid out by hand may lack it; the program itself still works.
        std::printf("KQV setup: no menu entry (no kqv.desktop in %s)\n", program_folder.c_str());
        return true;
    }
    std::stringstream text;
    text << in.rdbuf();
    const std::string entry = desktop_entry_for(text.str(), program_folder.string());
    if (entry.empty()) {
        std::fprintf(stderr, "KQV setup: the folder's name can't go into a menu entry: %s\n", program_folder.c_str());
        return false;
    }
    const fs::path applications = data_home / "applications";
    if (!record.make_folders(applications)) return false;
    const fs::path desktop = applications / "kqv.desktop";
    {
        // The inner block closes the stream before note_file reads the file back; otherwise the
        // sum could miss text still in the buffer.
        std::ofstream out(desktop, std::ios::trunc);
        out << entry;
        if (!out) return false;
    }
    record.note_file(desktop);
    // The icon in the theme every desktop searches: scalable, and drawn for the usual sizes.
    const fs::path hicolor = data_home / "icons" / "hicolor";
    const fs::path icons = program_folder / "appicon";
    // A program folder without appicon only sets ec and skips the loop; the menu entry is then
    // made without icons, which is no failure.
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(icons, ec)) {
        const std::string name = e.path().filename().string();
        fs::path folder;
        if (name == "kqv.svg") {
            folder = hicolor / "scalable" / "apps";
        } else if (name.rfind("kqv-", 0) == 0 && e.path().extension() == ".png") {
            // Cuts off "kqv-" and ".png", 8 characters together: "kqv-48.png" has 10, which leaves
            // "48" and the folder hicolor/48x48/apps. Names with anything but digits there are
            // skipped.
            const std::string size = name.substr(4, name.size() - 8);
            if (size.empty() || size.find_first_not_of("0123456789") != std::string::npos) continue;
            folder = hicolor / (size + "x" + size) / "apps";
        } else {
            continue;
        }
        if (!record.make_folders(folder)) return false;
        // The size is dropped from the name, since the theme's folder already tells it: each size
        // is installed as kqv.png.
        if (!copy_recorded(e.path(), folder / ("kqv" + e.path().extension().string()), &record)) return false;
    }
    std::printf("KQV menu entry: %s\n", desktop.c_str());
    return true;
}

}  // namespace

// Relative values are ignored, as the XDG base directory rules ask. An empty result means no
// usable folder, and both installing with a menu entry and uninstalling refuse it.
std::string user_data_home() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return (fs::path(home) / ".local" / "share").string();
    return {};
}

std::string desktop_entry_for(const std::string& template_text, const std::string& program_folder) {
    // A desktop entry is read line by line, so a control character such as a newline in the path
    // would break it; the caller takes the empty result as a refusal.
    for (unsigned char c : program_folder)
        if (c < 0x20 || c == 0x7F) return {};
    const std::string program = (fs::path(program_folder) / "vkqv").lexically_normal().string();
    // TryExec is a plain string value: only backslashes are doubled, with no quotes and no doubled
    // percent signs, unlike Exec.
    std::string try_exec;
    for (char c : program) {
        if (c == '\\') try_exec += '\\';
        try_exec += c;
    }
    std::istringstream in(template_text);
    std::string out, line;
    while (std::getline(in, line)) {
        // Each Exec line is replaced whole, so arguments in the template are dropped. The
        // template's TryExec lines go too, and a new one is written right after the group header.
        if (line.rfind("Exec=", 0) == 0) line = "Exec=" + exec_quoted(program);
        else if (line.rfind("TryExec=", 0) == 0) continue;
        out += line + "\n";
        if (line == "[Desktop Entry]") out += "TryExec=" + try_exec + "\n";
    }
    return out;
}

int run_installer(const std::string& own_folder, const char* target, bool menu, const std::string& data_home) {
    std::error_code ec;
    const fs::path source = fs::absolute(own_folder.empty() ? fs::path(".") : fs::path(own_folder), ec);
    // Without a target the program is installed where it lies.
    const fs::path destination = target && *target ? fs::absolute(target, ec) : source;
    std::unique_ptr<manifest> record;
    if (menu) {
        if (data_home.empty() || data_home[0] != '/') {
            std::fprintf(stderr, "KQV setup: no home folder for the menu entry (set HOME or XDG_DATA_HOME)\n");
            return 1;
        }
        record = std::make_unique<manifest>(fs::path(data_home) / manifest_name);
    }
    // weakly_canonical resolves links and accepts a path that doesn't exist yet. When both names
    // lead to the same folder the copying is skipped, as the files would be copied onto
    // themselves.
    if (fs::weakly_canonical(source, ec) != fs::weakly_canonical(destination, ec)) {
        if (!copy_program_files(source, destination, record.get())) {
            std::fprintf(stderr, "KQV setup: can't copy the program files to %s\n", destination.c_str());
            if (record) record->save();  // what was copied can still be uninstalled
            return 1;
        }
    }
    const std::string registry_root = (destination / "registry").string();
    // The store's folder must be set before the key is created, so that the key goes into the
    // destination's registry folder. No step records that folder in the manifest.
    set_registry_folder(registry_root);
    if (!create_registry_key(HKEY_LOCAL_MACHINE_NAME, "Software\\VEXO\\KQV")) {
        std::fprintf(stderr, "KQV setup: can't create the registry key in %s\n", registry_root.c_str());
        if (record) record->save();
        return 1;
    }
    if (record) {
        // The result is checked only after the record is saved, so the files of a half-made menu
        // entry can still be uninstalled.
        const bool made = install_menu_entry(fs::weakly_canonical(destination, ec), data_home, *record);
        if (!record->save()) {
            std::fprintf(stderr, "KQV setup: can't write %s\n", record->file().c_str());
            return 1;
        }
        if (!made) {
            std::fprintf(stderr, "KQV setup: can't create the menu entry under %s\n", data_home.c_str());
            return 1;
        }
    }
    std::printf("KQV installed in %s\n", destination.c_str());
    return 0;
}

int run_uninstaller(const std::string& data_home) {
    if (data_home.empty() || data_home[0] != '/') {
        std::fprintf(stderr, "KQV setup: no home folder to uninstall from (set HOME or XDG_DATA_HOME)\n");
        return 1;
    }
    manifest record(fs::path(data_home) / manifest_name);
    if (!record.exists()) {
        std::fprintf(stderr, "KQV setup: nothing to uninstall (no %s)\n", record.file().c_str());
        return 1;
    }
    int kept = 0;
    std::error_code ec;
    for (const auto& [path, sum] : record.files()) {
        const fs::path p(path);
        // symlink_status doesn't follow links, so a link now standing in a file's place is left
        // alone, and a file already gone is skipped.
        if (!fs::is_regular_file(fs::symlink_status(p, ec))) continue;
        // A file changed since setup wrote it is the user's now.
        if (md5_of_file(p) != sum) {
            std::printf("KQV setup: kept %s (changed since it was installed)\n", path.c_str());
            ++kept;
            continue;
        }
        fs::remove(p, ec);
    }
    // Goes before the folders, as its own folder could not be empty while it is still there.
    fs::remove(record.file(), ec);
    // Deepest first; a folder that holds anything else stays.
    std::vector<std::string> folders = record.folders();
    // A folder's path is longer than its parent's, so sorting by length puts /a/b/c before /a/b,
    // and the parent can be empty by the time its turn comes.
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& f : folders)
        if (fs::is_directory(fs::symlink_status(f, ec)) && fs::is_empty(f, ec)) fs::remove(f, ec);
    std::printf("KQV uninstalled%s\n", kept ? "; changed files were kept" : "");
    return 0;
}

// Returns the exit code: 2 for a second folder name, otherwise what the chosen run gives.
// --uninstall acts as soon as it is met and ignores the arguments around it, so "--no-menu
// --uninstall" still uninstalls.
int run_installer_command(const std::string& own_folder, int argc, char** argv) {
    bool menu = true;
    const char* target = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--uninstall") == 0) return run_uninstaller(user_data_home());
        if (std::strcmp(argv[i], "--no-menu") == 0) menu = false;
        else if (!target) target = argv[i];
        else {
            std::fprintf(stderr, "usage: setup [--no-menu] [folder]\n       setup --uninstall\n");
            return 2;
        }
    }
    return run_installer(own_folder, target, menu, user_data_home());
}
