#include "app/installer.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/registry.h"

namespace fs = std::filesystem;

namespace {

// What a program folder holds besides the registry store.
const char* const program_files[] = {"vexo.bin", "vexo_gfs.txt", "ext.txt", "help.html", "support.html"};
const char* const program_folders[] = {"help", "icons", "sounds"};

bool copy_program_files(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return false;
    // The installer is the program itself under another name.
    fs::copy_file("/proc/self/exe", to / "vkqv", fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    const fs::perms runnable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(to / "vkqv", runnable, ec);
    if (ec) return false;
    // The command-line client comes along when it lies beside the installer.
    if (fs::exists(from / "vkqv-cli")) {
        fs::copy_file(from / "vkqv-cli", to / "vkqv-cli", fs::copy_options::overwrite_existing, ec);
        if (ec) return false;
        fs::permissions(to / "vkqv-cli", runnable, ec);
        if (ec) return false;
    }
    for (const char* name : program_files) {
        if (!fs::exists(from / name)) continue;
        fs::copy_file(from / name, to / name, fs::copy_options::overwrite_existing, ec);
        if (ec) return false;
    }
    for (const char* name : program_folders) {
        if (!fs::is_directory(from / name)) continue;
        fs::copy(from / name, to / name, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        if (ec) return false;
    }
    return true;
}

}  // namespace

int run_installer(const std::string& own_folder, const char* target) {
    std::error_code ec;
    const fs::path source = fs::absolute(own_folder.empty() ? fs::path(".") : fs::path(own_folder), ec);
    const fs::path destination = target && *target ? fs::absolute(target, ec) : source;
    if (fs::weakly_canonical(source, ec) != fs::weakly_canonical(destination, ec)) {
        if (!copy_program_files(source, destination)) {
            std::fprintf(stderr, "KQV setup: can't copy the program files to %s\n", destination.c_str());
            return 1;
        }
    }
    const std::string registry_root = (destination / "registry").string();
    set_registry_folder(registry_root);
    if (!create_registry_key(HKEY_LOCAL_MACHINE_NAME, "Software\\VEXO\\KQV")) {
        std::fprintf(stderr, "KQV setup: can't create the registry key in %s\n", registry_root.c_str());
        return 1;
    }
    std::printf("KQV installed in %s\n", destination.c_str());
    return 0;
}
