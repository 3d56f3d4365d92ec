// vxhash insert and look-up of 100000 keys in random order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "foundation/vxhash.h"

namespace {

// Both benchmarks draw on one shuffled key list, built on first use and then shared. Inserting
// fills a new table in each iteration, so its growth and destruction are timed too; look-up fills
// one table before timing starts and then only reads it.
std::vector<std::string> random_keys(size_t n) {
    std::vector<std::string> keys;
    keys.reserve(n);
    char buffer[32];
    for (size_t i = 0; i < n; ++i) {
        // The longest 64-bit index has 20 digits, so "key_", digits and terminator need 25 of the
        // 32 bytes.
        std::snprintf(buffer, sizeof buffer, "key_%zu", i);
        keys.emplace_back(buffer);
    }
    std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
    return keys;
}

const std::vector<std::string>& keys() {
    static const std::vector<std::string> k = random_keys(100000);
    return k;
}

void vxhash_insert(benchmark::State& state) {
    for (auto _ : state) {
        vxhash h;
        int i = 0;
        for (const std::string& k : keys()) h.set(vxval(std::string_view(k)), vxval(i++));
        benchmark::DoNotOptimize(h.count());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys().size()));
}
BENCHMARK(vxhash_insert)->Unit(benchmark::kMillisecond);

void vxhash_lookup(benchmark::State& state) {
    vxhash h;
    int i = 0;
    for (const std::string& k : keys()) h.set(vxval(std::string_view(k)), vxval(i++));
    std::vector<std::string> order = keys();
    // A second fixed seed makes look-ups follow an order unlike insertion, repeatably between
    // runs.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (auto _ : state) {
        // The values 0 to 99999 add up to 4999950000, too large for 32 bits.
        int64_t sum = 0;
        for (const std::string& k : order) sum += h.find(std::string_view(k))->as_int();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(order.size()));
}
BENCHMARK(vxhash_lookup)->Unit(benchmark::kMillisecond);

}  // namespace
