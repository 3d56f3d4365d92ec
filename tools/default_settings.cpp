// Writes the default settings file of a program folder: kqv-default-settings PATH.
// A file that exists already is the user's and is left alone, so rebuilding keeps the settings.
#include <sys/stat.h>

#include <cstdio>

#include "config/global_ftp_settings.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kqv-default-settings PATH\n");
        return 2;
    }
    struct stat st;
    if (::lstat(argv[1], &st) == 0) return 0;
    global_ftp_settings defaults;
    defaults.file_path.assign(argv[1]);
    if (defaults.save_file() != 0) {
        std::fprintf(stderr, "kqv-default-settings: can't write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
