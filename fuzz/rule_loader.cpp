// Loads arbitrary bytes as the rule file "ext.txt" and resolves names against the rules: names
// from the input's own rules and a few fixed ones. Nothing may crash or leak, and every rule
// is binary or ASCII with at most 12 permission bits.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/auto_transfer_resolver.h"

namespace {

class memory_file {
public:
    memory_file() : fd_(::memfd_create("ext.txt", 0)), path_("/proc/self/fd/" + std::to_string(fd_)) {
        if (fd_ < 0) std::abort();
    }
    ~memory_file() { ::close(fd_); }
    void write(const void* data, size_t size) {
        if (::ftruncate(fd_, 0) != 0) std::abort();
        if (size && ::pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    }
    vxval path() const { return vxval(path_.c_str()); }

private:
    int fd_;
    std::string path_;
};

void check(const transfer_rule& rule) {
    if (rule.transfer > TRANSFER_ASCII || rule.chmod > 07777) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static memory_file file;
    file.write(data, size);
    auto_transfer_resolver resolver;
    vxval path = file.path();
    vxval error;
    const int result = resolver.load_rules(path, &error);
    if (result != RULES_LOADED && result != RULES_MISSING_SECTION && result != RULES_CANT_OPEN &&
        result != RULES_NOT_WELL_FORMED)
        std::abort();

    for (const char* name : {"Makefile", "a.txt", "A.TXT", ".", "", "x.", "no_dot", "a.b.c"}) check(resolver.resolve_transfer(name));

    xml_tree document;
    if (result != RULES_LOADED || read_xml_file(path, document, nullptr, nullptr, error) != 0) return 0;
    const xml_node* names = find_path(document, "ext/names");
    for (const xml_node* node = names ? xml_tree::first_child_of(names) : nullptr; node; node = xml_tree::next_of(node)) {
        const vxval* name = node->attributes.find(std::string_view("name"));
        if (!name) continue;
        check(resolver.resolve_transfer(name->text().view()));
        check(resolver.resolve_transfer(std::string(name->text().view()) + ".X"));
    }
    return 0;
}
