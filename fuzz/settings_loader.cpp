// Loads arbitrary bytes as the settings file. A file that loads must give, once saved, a file
// that loads to the same settings; a file that does not load must leave the settings untouched.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/global_ftp_settings.h"

namespace {

std::string scratch_name(const char* suffix) {
    const std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/";
    return folder + "kqv-fuzz-settings-" + std::to_string(getpid()) + suffix;
}

void remove_scratch_files() {
    unlink(scratch_name(".in").c_str());
    unlink(scratch_name(".out").c_str());
}

void write_or_abort(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    if (std::fclose(f) != 0) std::abort();
}

std::string serialized(const global_ftp_settings& s) {
    vxval out;
    if (s.serialize(out) != 0) std::abort();
    return out.text().str();
}

const vxval fuzz_master_key("fuzzing master key, 32 bytes....");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string input_name = scratch_name(".in");
    static const std::string output_name = scratch_name(".out");
    static const bool cleanup_registered = std::atexit(remove_scratch_files) == 0;
    (void)cleanup_registered;
    static const std::string defaults = serialized(global_ftp_settings());

    write_or_abort(input_name, data, size);
    global_ftp_settings first;
    first.file_path.assign(input_name.c_str());
    if (first.load() != 0) {
        if (first.load_error.text().empty()) std::abort();
        if (serialized(first) != defaults) std::abort();
        return 0;
    }
    if (first.proxies.empty() || first.proxies.default_proxy() != first.proxies.first()) std::abort();

    // Passwords still in their stored form are written back as they were read.
    const std::string saved = serialized(first);
    write_or_abort(output_name, saved.data(), saved.size());
    global_ftp_settings second;
    second.file_path.assign(output_name.c_str());
    if (second.load() != 0) std::abort();
    if (serialized(second) != saved) std::abort();

    // Deciphered under a master key and enciphered again, they come back the same.
    first.master_key() = fuzz_master_key;
    first.proxies.decipher_passwords(fuzz_master_key);
    const std::string resaved = serialized(first);
    write_or_abort(output_name, resaved.data(), resaved.size());
    global_ftp_settings third;
    third.file_path.assign(output_name.c_str());
    if (third.load() != 0) std::abort();
    third.proxies.decipher_passwords(fuzz_master_key);
    if (third.proxies.count() != first.proxies.count()) std::abort();
    for (int i = 0; i < first.proxies.count(); ++i) {
        const ftp_proxy* a = first.proxies.at(i);
        const ftp_proxy* b = third.proxies.at(i);
        if (a->password_enciphered != b->password_enciphered) std::abort();
        if (!(a->proxy_password.text() == b->proxy_password.text())) std::abort();
    }
    return 0;
}
