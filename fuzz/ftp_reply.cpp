// The reply reader of the control connection fed arbitrary bytes in arbitrary chunks: it must
// assemble replies or fail with a code, never read past its input, hang or crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ftp/ftp_control.h"
#include "ftp/ftp_reply.h"

namespace {

// A control connection whose bytes come from the fuzzer instead of a socket. The first byte of
// the input chooses the chunk sizes.
class fed_control : public ftp_control {
public:
    fed_control(const uint8_t* data, size_t size) : data_(data), size_(size) {
        if (size_ > 0) {
            step_ = 1 + data_[0] % 97;
            pos_ = 1;
        }
    }
    void refill() override {
        if (pos_ >= size_) {
            finish();
            return;
        }
        const size_t n = std::min(step_, size_ - pos_);
        vxval chunk;
        chunk.assign_bytes(data_ + pos_, static_cast<int>(n));
        pos_ += n;
        step_ = step_ * 7 % 97 + 1;
        push(chunk);
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    size_t step_ = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fed_control c(data, size);
    c.max_line = 512;  // long lines are cheap to reach this way
    c.connected = 1;
    for (int replies = 0; replies < 10000; ++replies) {
        const int r = c.read_reply();
        if (r != 0) {
            if (c.connected) __builtin_trap();  // every failure drops the connection
            break;
        }
        if (c.reply_code < 0 || c.reply_code > 999 || c.reply_lines.empty()) __builtin_trap();
        for (const vxarrnode* n = c.reply_lines.first_node(); n; n = n->next) {
            const std::string_view line = n->value.text().view();
            if (line.find('\n') != std::string_view::npos || line.find('\r') != std::string_view::npos)
                __builtin_trap();
        }
        std::string host, path;
        int port = 0;
        const std::string_view first = c.reply_lines.first_node()->value.text().view();
        if (parse_pasv_reply(first, host, port) == 0 && (port < 0 || port > 65535)) __builtin_trap();
        parse_pwd_reply(first, path);
    }
    return 0;
}
