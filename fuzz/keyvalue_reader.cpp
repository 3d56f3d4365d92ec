// Reads arbitrary bytes as a key/value file. What reads without error must survive a write and
// a second read unchanged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/files.h"
#include "foundation/keyvalue_file.h"

namespace {

// The process id keeps fuzzing processes that run side by side off each other's files, and the
// suffix keeps input and output apart.
std::string scratch_name(const char* suffix) {
    // Memory-backed when available, so that the flushing of each rewrite costs nothing.
    const std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/";
    return folder + "kqv-fuzz-keyvalue-" + std::to_string(getpid()) + suffix;
}

// Equal key counts come first: with a = {x} and b = {x, y}, walking a alone would miss y. The
// order of keys is not compared, but the order of values under one key is.
bool same(vxcgi& a, vxcgi& b) {
    if (a.count() != b.count()) return false;
    a.begin();
    vxval key;
    vxarr* values = nullptr;
    while (a.next(key, values)) {
        vxarr* other = b.get_array(key);
        if (!other || other->count() != values->count()) return false;
        // The value counts were found equal above, so y lasts as long as x and needs no test of
        // its own.
        for (vxarrnode *x = values->first_node(), *y = other->first_node(); x; x = x->next, y = y->next)
            if (x->value.view() != y->value.view()) return false;
    }
    return true;
}

void remove_scratch_files() {
    unlink(scratch_name(".in").c_str());
    unlink(scratch_name(".out").c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string input_name = scratch_name(".in");
    static const std::string output_name = scratch_name(".out");
    // A static initializer runs once per process, so the exit handler is registered once and not
    // for every input.
    static const bool cleanup_registered = std::atexit(remove_scratch_files) == 0;
    (void)cleanup_registered;
    vxval input(input_name.c_str());
    vxval bytes(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!replace_file_atomically(input, bytes, 0600)) std::abort();

    vxcgi table;
    // Input the reader turns down is an ordinary outcome; from here on, any failure to write or
    // read back aborts.
    if (read_key_value_file(input, &table) != 1) return 0;

    vxval output(output_name.c_str());
    if (write_key_value_file(output, table) != 1) std::abort();
    vxcgi again;
    if (read_key_value_file(output, &again) != 1) std::abort();
    if (!same(table, again)) std::abort();
    return 0;
}
