// MD5 (RFC 1321), written here so that the digest never depends on which crypto library is linked,
// and vxmd5, the filter-chain stage that hashes the chunks pushed into it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/vxval.h"
#include "text/vxparser.h"

constexpr int MD5_DIGEST_BYTES = 16;

struct md5_context {
    uint32_t state[4];
    uint64_t bit_count;
    unsigned char buffer[64];
};

void md5_init(md5_context& ctx) noexcept;
void md5_update(md5_context& ctx, const void* data, size_t length) noexcept;
// Writes the digest and wipes the context with zeros (md5_init makes it usable again).
void md5_final(md5_context& ctx, unsigned char digest[MD5_DIGEST_BYTES]) noexcept;

// A stage whose input is hashed as it arrives. The virtual operations are those of vxparser;
// update_digest does the work.
class vxmd5 : public vxparser {
public:
    vxmd5();
    ~vxmd5() override;

    // Hashes every chunk appended since the last call, in order, and counts each as consumed
    // (pop then hands them back). When at_end is set, finishes the MD5 into digest, wipes the
    // state and returns 2; otherwise returns 0. Once finished it keeps returning 2 without
    // touching digest until at_end is cleared (reset), which starts a new message: pop the old
    // chunks before that.
    int update_digest();

    vxval digest;  // 16 bytes; zeros until a message is finished

private:
    md5_context state_;
    bool finished_ = false;
};
