// Base64 encoding (with and without line breaks) and decoding throughput.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/encoders.h"

namespace {

// The bytes are the same on every run. Because 131 is odd, the values cycle through all 256 bytes
// before repeating: 7, 138, then 269 cut to 13.
std::string input(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + 7);
    return s;
}

void BM_base64_encode(benchmark::State& state) {
    const std::string data = input(static_cast<size_t>(state.range(0)));
    const bool breaks = state.range(1) != 0;
    vxval out;
    for (auto _ : state) {
        base64_encode(data.data(), static_cast<int>(data.size()), out, breaks);
        benchmark::DoNotOptimize(out.text().data());
    }
    // Counts raw input bytes, while decoding counts encoded text, so the two rates have different
    // bases.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Bytes processed are the encoded text's, line breaks included.
void BM_base64_decode(benchmark::State& state) {
    const std::string data = input(static_cast<size_t>(state.range(0)));
    vxval text;
    // Encoding happens once, ahead of the timed loop, so only decoding is measured.
    base64_encode(data.data(), static_cast<int>(data.size()), text, state.range(1) != 0);
    vxval out;
    for (auto _ : state) {
        base64_decode(text.text().data(), text.text().length(), out);
        benchmark::DoNotOptimize(out.text().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.text().length());
}

}  // namespace

// Each pair is the raw size in bytes, then the line-break flag; 1 << 20 is 1 MiB.
BENCHMARK(BM_base64_encode)->Args({64, 0})->Args({1 << 20, 0})->Args({1 << 20, 1});
BENCHMARK(BM_base64_decode)->Args({64, 0})->Args({1 << 20, 0})->Args({1 << 20, 1});
