// The PASV and PWD reply parsers on arbitrary lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ftp/ftp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    std::string host;
    int port = -1;
    if (parse_pasv_reply(line, host, port) == 0) {
        if (port < 0 || port > 65535) __builtin_trap();
        int dots = 0;
        for (char c : host) {
            if (c == '.') ++dots;
            else if (c < '0' || c > '9') __builtin_trap();
        }
        if (dots != 3 || host.size() > 15) __builtin_trap();
    }
    std::string path;
    const int r = parse_pwd_reply(line, path);
    // Traps both on success with an empty path and on failure that leaves something in path.
    if ((r == 0) == path.empty()) __builtin_trap();
    if (path.size() > size) __builtin_trap();
    (void)command_kind(line);
    (void)mask_for_log(line);
    return 0;
}
