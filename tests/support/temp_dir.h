// A temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <string>

class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes bytes to a file (replacing it); false on failure.
bool write_bytes(const std::string& path, const std::string& bytes);
// Reads a whole file; empty when it cannot be read.
std::string read_bytes(const std::string& path);
