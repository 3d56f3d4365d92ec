#include "app/program_entry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "app/installer.h"
#include "config/language_keys.h"
#include "config/vxlang.h"
#include "foundation/vxval.h"
#include "text/regex.h"
#include "text/vxcompressor.h"

namespace {

startup_message_hook message_hook = nullptr;
void* message_context = nullptr;

std::string lower_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::string program_file_path() {
    std::string buffer(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

normal_mode_runner the_runner = nullptr;

// Normal mode: load the phrase table as the wiring will, then hand over to the window. Without
// a display no window can open: that is said, and the program ends.
int run_normal_mode(vxlang& language, int argc, char** argv) {
    set_language_keys(language);
    vxval file("vexo.bin");
    language.load(file);
    if (language.language_count < 1) return 0;  // the wiring ends the program without a message here
    if (!the_runner) return 0;
    if (!display_available()) {
        show_startup_message("Can't open the window: no display (DISPLAY or WAYLAND_DISPLAY is not set).");
        return 0;
    }
    return the_runner(language, argc, argv);
}

}  // namespace

void set_normal_mode_runner(normal_mode_runner runner) { the_runner = runner; }

bool display_available() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* v = std::getenv(name);
        if (v && *v) return true;
    }
    return false;
}

program_mode mode_for_file_name(const std::string& file_name) {
    const std::string name = lower_ascii(file_name);
    if (name == "vkqv" || name == "vkqv.exe") return program_mode::normal;
    if (name == "setup" || name == "setup.exe") return program_mode::installer;
    return program_mode::none;
}

cpu_set_t lowest_processor_only(const cpu_set_t& mask) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &mask)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            return one;
        }
    }
    return mask;
}

void split_program_path(const std::string& full_path, std::string& folder, std::string& file_name) {
    const size_t slash = full_path.rfind('/');
    if (slash == std::string::npos) {
        folder.clear();
        file_name.clear();
        return;
    }
    folder = full_path.substr(0, slash + 1);
    file_name = full_path.substr(slash + 1);
}

void set_startup_message_hook(startup_message_hook hook, void* context) {
    message_hook = hook;
    message_context = context;
}

void show_startup_message(const char* text) {
    if (message_hook) {
        message_hook(message_context, text);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", application_title, text);
}

int program_entry(int argc, char** argv) {
    // 1. All work runs on one processor: keep the lowest one the process may use.
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) != 0) return 0;
    const cpu_set_t one = lowest_processor_only(mask);
    sched_setaffinity(0, sizeof one, &one);

    // 2. The program folder becomes the current directory. Only the file name is compared
    // without regard to case: folder names on this platform are case-sensitive.
    std::string folder, file_name;
    split_program_path(program_file_path(), folder, file_name);
    if (!folder.empty() && chdir(folder.c_str()) != 0) return 0;

    // 3. Mode by file name.
    const program_mode mode = mode_for_file_name(file_name);
    if (mode == program_mode::none) return 0;

    // 4, 5. The regular-expression and compression libraries.
    if (!load_regex_library()) {
        show_startup_message("Can't load vx_hs_regex.dll");
        return 0;
    }
    if (!load_zlib_library()) {
        show_startup_message("Can't load zlib1.dll");
        release_regex_library();
        return 0;
    }

    // 6. Seed the shared random generator with the current time.
    vx_srand(static_cast<unsigned>(std::time(nullptr)));

    // 7. Nothing stands in for OLE here.

    // 8. The phrase table.
    std::unique_ptr<vxlang> language(new (std::nothrow) vxlang);
    if (!language) {
        show_startup_message("Memory error");
        release_regex_library();
        return 0;
    }

    // 9. Installer mode: its result is the exit code.
    if (mode == program_mode::installer) {
        const int result = run_installer_command(folder, argc, argv);
        release_zlib_library();
        release_regex_library();
        return result;
    }

    // 10 to 12. Normal mode.
    const int result = run_normal_mode(*language, argc, argv);
    release_zlib_library();
    release_regex_library();
    return result;
}
