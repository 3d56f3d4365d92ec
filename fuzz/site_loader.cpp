// Loads arbitrary bytes as the site file "site_profiles.xml". Nothing may crash or leak; whatever
// loads must be written in a form that loads again, and after one round the written form is
// stable (a second load and save gives the same bytes).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/ftp_profile_store.h"

namespace {

// An in-memory file that the loader opens by name like any other.
class memory_file {
public:
    memory_file() : fd_(::memfd_create("site_profiles.xml", 0)), path_("/proc/self/fd/" + std::to_string(fd_)) {
        if (fd_ < 0) std::abort();
    }
    ~memory_file() { ::close(fd_); }
    void write(const void* data, size_t size) {
        if (::ftruncate(fd_, 0) != 0) std::abort();
        if (size && ::pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    }
    vxval path() const { return vxval(path_.c_str()); }

private:
    int fd_;
    std::string path_;
};

// Loads the bytes and writes the tree again (the empty key leaves no password to re-encipher at
// random); false when the bytes do not load.
bool round(memory_file& file, const vxval& load_key, const vxval& bytes_in, vxval& bytes_out) {
    const vxval& in = bytes_in;
    file.write(in.text().data(), static_cast<size_t>(in.text().length()));
    ftp_profile_tree tree;
    vxval path = file.path();
    vxval error;
    if (load_profiles(path, load_key, nullptr, tree, &error) != PROFILES_LOADED) return false;
    if (!tree.root || tree.root->next || tree.root->kind != PROFILE_GROUP) std::abort();
    return profiles_document(tree, vxval(""), bytes_out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static memory_file file;
    vxval input;
    input.assign_bytes(data, static_cast<int>(size));
    vxval first;
    if (!round(file, vxval("fuzz master key"), input, first)) return 0;
    vxval second;
    if (!round(file, vxval(""), first, second)) std::abort();  // our own output must load
    vxval third;
    if (!round(file, vxval(""), second, third)) std::abort();
    if (second.text().view() != third.text().view()) std::abort();
    return 0;
}
