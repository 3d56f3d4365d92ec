#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/program_entry.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

TEST(program_entry, mode_by_file_name) {
    struct row {
        const char* name;
        program_mode mode;
    } rows[] = {
        {"vkqv", program_mode::normal},     {"vkqv.exe", program_mode::normal},
        {"VKQV.EXE", program_mode::normal}, {"Setup.exe", program_mode::installer},
        {"setup", program_mode::installer}, {"vkqv2", program_mode::none},
        {"", program_mode::none},           {"kqv.exe", program_mode::none},
    };
    for (const row& r : rows) EXPECT_EQ(mode_for_file_name(r.name), r.mode) << r.name;
}

TEST(program_entry, pins_to_the_lowest_processor) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    CPU_SET(2, &mask);
    CPU_SET(3, &mask);
    const cpu_set_t one = lowest_processor_only(mask);
    EXPECT_EQ(CPU_COUNT(&one), 1);
    EXPECT_TRUE(CPU_ISSET(2, &one));

    cpu_set_t empty;
    CPU_ZERO(&empty);
    const cpu_set_t unchanged = lowest_processor_only(empty);
    EXPECT_EQ(CPU_COUNT(&unchanged), 0);
}

TEST(program_entry, program_path_split) {
    std::string folder, name;
    split_program_path("/opt/KQV/VKQV.EXE", folder, name);
    EXPECT_EQ(folder, "/opt/KQV/");  // the folder keeps its case on this platform
    EXPECT_EQ(name, "VKQV.EXE");
    split_program_path("noslash", folder, name);
    EXPECT_EQ(folder, "");
    EXPECT_EQ(name, "");
}

namespace {

struct run_result {
    int status = -1;
    std::string output;
};

// Runs a command and collects its standard output and standard error.
run_result run(const std::string& command) {
    run_result r;
    // Without a display the program loads its language file, says that it has no display and
    // ends instead of showing its window, so no test opens a real one.
    FILE* pipe = popen(("unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM; " + command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    std::array<char, 512> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

const fs::path program_dir = KQV_PROGRAM_DIR;

// A copy of the built program under another file name in a fresh folder.
fs::path copy_program(const temp_dir& dir, const std::string& name, bool with_language_file) {
    const fs::path target = fs::path(dir.path()) / name;
    fs::copy_file(program_dir / "vkqv", target);
    if (with_language_file) fs::copy_file(program_dir / "vexo.bin", fs::path(dir.path()) / "vexo.bin");
    return target;
}

}  // namespace

TEST(program_entry_process, unknown_file_name_exits_silently) {
    temp_dir dir;
    const fs::path program = copy_program(dir, "other.exe", true);
    const run_result r = run(program.string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
}

TEST(program_entry_process, upper_case_name_runs_normally_from_its_own_folder) {
    temp_dir dir;
    const fs::path program = copy_program(dir, "VKQV.EXE", true);
    // Started from elsewhere: the program folder must become the current directory.
    const run_result r = run("cd / && " + program.string());
    EXPECT_EQ(r.status, 0);
    // It got past the language file (found through the program folder) to the window.
    EXPECT_NE(r.output.find("no display"), std::string::npos) << r.output;
}

TEST(program_entry_process, without_language_file_ends_quietly) {
    temp_dir dir;
    const fs::path program = copy_program(dir, "vkqv", false);
    const run_result r = run(program.string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
}

TEST(program_entry_process, installer_creates_the_registry_key_owner_only) {
    temp_dir dir;
    const fs::path setup = copy_program(dir, "setup", true);
    const fs::path target = fs::path(dir.path()) / "installed";
    const run_result r = run(setup.string() + " --no-menu " + target.string());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(target / "vkqv"));
    EXPECT_TRUE(fs::exists(target / "vexo.bin"));
    const fs::path key = target / "registry" / "HKEY_LOCAL_MACHINE" / "Software" / "VEXO" / "KQV";
    ASSERT_TRUE(fs::is_directory(key));
    struct stat st {};
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "the key folder must be private to its owner";

    // The installed program runs in normal mode.
    const run_result normal = run((target / "vkqv").string());
    EXPECT_NE(normal.output.find("no display"), std::string::npos) << normal.output;
}

TEST(program_entry_process, build_laid_out_the_program_folder) {
    EXPECT_TRUE(fs::exists(program_dir / "vkqv"));
    EXPECT_TRUE(fs::exists(program_dir / "vexo.bin"));
    EXPECT_TRUE(fs::is_directory(program_dir / "registry" / "HKEY_LOCAL_MACHINE" / "Software" / "VEXO" / "KQV"));
}
