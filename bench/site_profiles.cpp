// Loading and saving a site file of 10000 sites (100 groups of 100 sites, each with a stored
// password and one bookmark), as start-up and the site manager do.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "config/ftp_profile_store.h"
#include "foundation/files.h"

namespace {

constexpr int groups = 100;
constexpr int sites_per_group = 100;

// Saving and loading share this one value, since a file has to be read with the key it was written
// with. It is built on first use.
const vxval& key() {
    static const vxval k("benchmark master key");
    return k;
}

// Builds the tree from the top down: add_profile takes over each new profile and returns the
// placed one, which then serves as the parent of the next level. A site keeps the kind a new
// ftp_profile starts with, while groups and bookmarks set theirs.
void fill(ftp_profile_tree& tree) {
    ftp_profile* top = reset_profiles(tree, nullptr);
    top->label.assign("Sites");
    for (int g = 0; g < groups; ++g) {
        auto group = std::make_unique<ftp_profile>();
        group->kind = PROFILE_GROUP;
        group->label.assign(("Group " + std::to_string(g)).c_str());
        ftp_profile* parent = add_profile(tree, std::move(group), top);
        for (int s = 0; s < sites_per_group; ++s) {
            // Numbers run through all groups, so group 3, site 7 is 307 and no two sites share a
            // host, user or password.
            const std::string n = std::to_string(g * sites_per_group + s);
            auto site = std::make_unique<ftp_profile>();
            site->label.assign(("Site " + n + " & <friends>").c_str());
            site->host.assign(("ftp" + n + ".example.org").c_str());
            site->user_name.assign(("user" + n).c_str());
            site->password.assign(("password-" + n).c_str());
            site->directory.assign("/pub/incoming");
            site->local_dir.assign("/home/user/downloads");
            ftp_profile* placed = add_profile(tree, std::move(site), parent);
            auto mark = std::make_unique<ftp_profile>();
            mark->kind = PROFILE_BOOKMARK;
            mark->label.assign("releases");
            mark->directory.assign("/pub/releases");
            add_profile(tree, std::move(mark), placed);
        }
    }
}

// mkstemp replaces the X's in name and creates the file. The descriptor is closed at once because
// the store works by path; the caller has to unlink the file.
std::string temporary_path() {
    char name[] = "/tmp/kqv-bench-sites-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    return name;
}

void BM_save_10000_sites(benchmark::State& state) {
    ftp_profile_tree tree;
    // The tree is filled once, outside the timed loop, and each pass writes it to the same path
    // again.
    fill(tree);
    const std::string file = temporary_path();
    vxval path(file.c_str());
    for (auto _ : state)
        if (save_profiles(tree, path, key()) != PROFILES_SAVED) state.SkipWithError("save failed");
    ::unlink(file.c_str());
}
BENCHMARK(BM_save_10000_sites)->Unit(benchmark::kMillisecond);

void BM_load_10000_sites(benchmark::State& state) {
    const std::string file = temporary_path();
    vxval path(file.c_str());
    {
        // This scope ends before the timed loop, so the source tree is gone while the loads are
        // measured.
        ftp_profile_tree tree;
        fill(tree);
        if (save_profiles(tree, path, key()) != PROFILES_SAVED) state.SkipWithError("save failed");
    }
    for (auto _ : state) {
        // A new tree for each load; its construction and destruction fall inside the timed pass.
        ftp_profile_tree tree;
        if (load_profiles(path, key(), nullptr, tree) != PROFILES_LOADED) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(tree.root);
    }
    // The size has to be read before the unlink below, after which the path names no file.
    state.counters["bytes"] = static_cast<double>(file_size_of(path));
    ::unlink(file.c_str());
}
BENCHMARK(BM_load_10000_sites)->Unit(benchmark::kMillisecond);

}  // namespace
