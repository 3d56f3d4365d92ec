// The installer lays out the command-line client along with the program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string output_of(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    // status is left untouched here, so the first caller's preset of -1 makes its check fail.
    if (!pipe) return out;
    std::array<char, 512> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    // The pipe has been read to its end by now, so the command cannot block on a full pipe while
    // pclose waits for it. An end by signal has no exit code and becomes -1.
    const int s = pclose(pipe);
    status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}

}  // namespace

TEST(cli_installer, copies_the_command_line_client_runnable) {
    temp_dir dir;
    const fs::path program_dir = KQV_PROGRAM_DIR;
    // The copy must be called setup: the program chooses its mode by its file name, and as vkqv it
    // would start normally.
    fs::copy_file(program_dir / "vkqv", fs::path(dir.path()) / "setup");
    fs::copy_file(program_dir / "vexo.bin", fs::path(dir.path()) / "vexo.bin");
    fs::copy_file(program_dir / "vkqv-cli", fs::path(dir.path()) / "vkqv-cli");
    const fs::path target = fs::path(dir.path()) / "installed";
    int status = -1;
    const std::string out = output_of((fs::path(dir.path()) / "setup").string() + " --no-menu " + target.string(), status);
    ASSERT_EQ(status, 0) << out;
    const fs::path cli = target / "vkqv-cli";
    ASSERT_TRUE(fs::exists(cli));
    EXPECT_EQ(access(cli.c_str(), X_OK), 0);
    const std::string version = output_of(cli.string() + " --version", status);
    EXPECT_EQ(status, 0);
    // rfind with position 0 matches only at the very start, so this is a prefix test that leaves
    // the version number open.
    EXPECT_EQ(version.rfind("vkqv-cli ", 0), 0u) << version;
}
