// The system's MD5 against libcrypto's on the same inputs, so that the ratio can be read.
#define OPENSSL_SUPPRESS_DEPRECATED  // MD5() is the direct one-call counterpart

#include <benchmark/benchmark.h>

#include <openssl/md5.h>

#include <string>

#include "foundation/encoders.h"
#include "foundation/vxmd5.h"

namespace {

std::string input(size_t n) {
    std::string s(n, '\0');
    // The value is cut to its low 8 bits: 7, 138, 13 and so on. The factor is odd, so 256
    // neighbouring bytes all differ before the sequence repeats, and each run hashes the same
    // data.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + 7);
    return s;
}

void BM_md5_system(benchmark::State& state) {
    const std::string data = input(static_cast<size_t>(state.range(0)));
    unsigned char digest[MD5_DIGEST_BYTES];
    for (auto _ : state) {
        // The context is set up again in each pass, so init, update and final together do the same
        // whole-message work as the one MD5() call below.
        md5_context ctx;
        md5_init(ctx);
        md5_update(ctx, data.data(), data.size());
        md5_final(ctx, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_md5_libcrypto(benchmark::State& state) {
    const std::string data = input(static_cast<size_t>(state.range(0)));
    unsigned char digest[MD5_DIGEST_LENGTH];
    for (auto _ : state) {
        MD5(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The value-level call the rest of the system uses.
void BM_md5_of(benchmark::State& state) {
    const std::string data = input(static_cast<size_t>(state.range(0)));
    vxval digest;
    for (auto _ : state) {
        // The length goes in as an int, which holds the largest input here, 1048576. The same
        // digest value is written again in each pass.
        md5_of(data.data(), static_cast<int>(data.size()), digest);
        benchmark::DoNotOptimize(digest.text().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

// 64 bytes fill one MD5 block and the padding needs a second, so per-call costs weigh heavily; 1
// MiB takes 16385 blocks, which leaves the block function to dominate.
BENCHMARK(BM_md5_system)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_md5_libcrypto)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_md5_of)->Arg(64)->Arg(1 << 20);
