// setup puts the program into the user's menu and "setup --uninstall" takes away exactly what
// it created: files the user changed, the user's own files and the settings stay.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/installer.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct run_result {
    int status = -1;
    std::string output;
};

run_result run(const std::string& command) {
    run_result r;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    std::array<char, 512> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string quoted(const fs::path& p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::trunc) << text; }

// A program folder as the build lays it out, with "setup" in it.
fs::path program_source(const temp_dir& dir) {
    const fs::path built = KQV_PROGRAM_DIR;
    const fs::path src = fs::path(dir.path()) / "src";
    fs::create_directories(src);
    fs::copy_file(built / "vkqv", src / "setup");
    for (const char* f : {"vexo.bin", "ext.txt", "vexo_gfs.txt", "help.html", "support.html", "kqv.desktop"})
        fs::copy_file(built / f, src / f);
    fs::copy(built / "help", src / "help", fs::copy_options::recursive);
    fs::copy(built / "sounds", src / "sounds", fs::copy_options::recursive);
    fs::copy(built / "appicon", src / "appicon", fs::copy_options::recursive);
    return src;
}

TEST(SetupMenu, InstallsTheMenuEntryAndUninstallRemovesExactlyWhatItCreated) {
    temp_dir dir;
    const fs::path src = program_source(dir);
    const fs::path data = fs::path(dir.path()) / "data";
    // A folder name that needs quoting in a menu entry.
    const fs::path target = fs::path(dir.path()) / "my $apps" / "KQV 1";
    const std::string env = "XDG_DATA_HOME=" + quoted(data) + " ";

    run_result r = run(env + quoted(src / "setup") + " " + quoted(target));
    ASSERT_EQ(r.status, 0) << r.output;
    const fs::path entry = data / "applications" / "kqv.desktop";
    const fs::path icon = data / "icons" / "hicolor" / "scalable" / "apps" / "kqv.svg";
    ASSERT_TRUE(fs::exists(entry)) << r.output;
    ASSERT_TRUE(fs::exists(icon));
    EXPECT_TRUE(fs::exists(data / "icons" / "hicolor" / "48x48" / "apps" / "kqv.png"));
    const std::string text = read(entry);
    EXPECT_NE(text.find("Exec=\"" + (target / "vkqv").string().replace(target.string().find('$'), 1, "\\\\$") + "\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Icon=kqv\n"), std::string::npos) << text;
    for (const char* f : {"vkqv", "vexo.bin", "help.html", "help/0200.html", "sounds/connect.wav", "appicon/kqv.svg"})
        EXPECT_TRUE(fs::exists(target / f)) << f;
    // The desktop's own checker accepts the entry when it is installed.
    if (run("command -v desktop-file-validate").status == 0) {
        const run_result v = run("desktop-file-validate " + quoted(entry));
        EXPECT_EQ(v.status, 0) << v.output;
        EXPECT_EQ(v.output, "") << v.output;
    }

    // The user works with the program: changes the rules and the settings, adds a menu entry.
    write(target / "ext.txt", "the user's own rules\n");
    write(target / "vexo_gfs.txt", "the user's settings\n");
    write(data / "applications" / "other.desktop", "[Desktop Entry]\n");
    // A second setup over the first keeps what the user changed.
    r = run(env + quoted(src / "setup") + " " + quoted(target));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(read(target / "vexo_gfs.txt"), "the user's settings\n");
    EXPECT_EQ(read(target / "ext.txt"), "the user's own rules\n");

    r = run(env + quoted(src / "setup") + " --uninstall");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(data / "icons")) << "folders setup created go when empty";
    EXPECT_FALSE(fs::exists(data / "kqv"));
    EXPECT_TRUE(fs::exists(data / "applications" / "other.desktop"));
    for (const char* f : {"vkqv", "vexo.bin", "help", "sounds", "appicon", "help.html"})
        EXPECT_FALSE(fs::exists(target / f)) << f;
    // The user's files and the key store stay, and with them the folder.
    EXPECT_EQ(read(target / "ext.txt"), "the user's own rules\n");
    EXPECT_EQ(read(target / "vexo_gfs.txt"), "the user's settings\n");
    EXPECT_TRUE(fs::is_directory(target / "registry"));

    // Nothing left to uninstall: said, not pretended.
    r = run(env + quoted(src / "setup") + " --uninstall");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("nothing to uninstall"), std::string::npos) << r.output;
}

TEST(SetupMenu, WithoutAnAbsoluteDataFolderTheHomeFolderIsUsed) {
    temp_dir dir;
    const fs::path src = program_source(dir);
    const fs::path home = fs::path(dir.path()) / "home";
    fs::create_directories(home);
    run_result r = run("HOME=" + quoted(home) + " XDG_DATA_HOME=relative/path " + quoted(src / "setup"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(home / ".local/share/applications/kqv.desktop"));
    EXPECT_FALSE(fs::exists(src / "relative"));
    // In place: the program files are the source's own and stay after uninstalling.
    r = run("HOME=" + quoted(home) + " " + quoted(src / "setup") + " --uninstall");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(fs::exists(home / ".local/share/applications/kqv.desktop"));
    EXPECT_TRUE(fs::exists(src / "setup"));
    EXPECT_TRUE(fs::exists(src / "vexo.bin"));
}

TEST(SetupMenu, TheEntryPointsAtTheProgramWithEveryCharacterEscaped) {
    const std::string tmpl = "[Desktop Entry]\nName=KQV\nExec=vkqv\nTryExec=old\nIcon=kqv\n";
    struct row {
        std::string folder;
        std::string exec;  // the Exec line expected; empty: no entry at all
    };
    const row rows[] = {
        {"/opt/kqv", "Exec=\"/opt/kqv/vkqv\""},
        {"/opt/a b", "Exec=\"/opt/a b/vkqv\""},
        {"/opt/100%", "Exec=\"/opt/100%%/vkqv\""},
        {"/opt/$x`y\"z", "Exec=\"/opt/\\\\$x\\\\`y\\\\\"z/vkqv\""},
        {"/opt/back\\slash", "Exec=\"/opt/back\\\\\\\\slash/vkqv\""},
        {"/opt/a\nExec=evil", ""},
        {std::string("/opt/\x1b"), ""},
    };
    for (const row& r : rows) {
        const std::string entry = desktop_entry_for(tmpl, r.folder);
        if (r.exec.empty()) {
            EXPECT_EQ(entry, "") << r.folder;
            continue;
        }
        EXPECT_NE(entry.find("\n" + r.exec + "\n"), std::string::npos) << entry;
        EXPECT_EQ(entry.find("TryExec=old"), std::string::npos);
        EXPECT_NE(entry.find("[Desktop Entry]\nTryExec="), std::string::npos) << entry;
        EXPECT_NE(entry.find("Icon=kqv\n"), std::string::npos);
    }
}

}  // namespace
