/*
 * Keeps a uniquely named folder for the life of a temp_dir object, and moves whole files to and
 * from strings in binary mode.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

temp_dir::temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kqv-test-XXXXXX").string();
    // mkdtemp replaces the X's in pattern itself, so pattern then holds the real path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

temp_dir::~temp_dir() {
    // With an error code, remove_all reports a failed removal without throwing from the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}
