// auto_transfer_resolver: the transfer type (binary or ASCII) and the permissions to set after an
// upload, looked up by file name in the rule file "ext.txt":
//
//   <ext>
//     <extensions>
//       <_1 name=".txt" transfer="ascii" chmod="644" use_windows_icon="1" icon="txt.ico" type="Text"/>
//     </extensions>
//     <names>
//       <_1 name="Makefile" transfer="ascii"/>
//     </names>
//   </ext>
//
// Rule elements are empty-element tags named "_" and a digit; a rule needs "name" and at least
// one of "transfer" and "chmod". The icon attributes belong to the browsers.
// Lookups come from the queue's threads while the main thread may reload the file.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/vxval.h"
#include "text/vxxml.h"
#include "ftp/transfer_type.h"


// Results of load_rules.
constexpr int RULES_LOADED = 0;
constexpr int RULES_CANT_OPEN = 1;
constexpr int RULES_MISSING_SECTION = 2;   // ext/extensions or ext/names is missing
constexpr int RULES_NOT_WELL_FORMED = 3;   // the error text holds the parser's description

struct transfer_rule {
    uint32_t transfer = TRANSFER_BINARY;  // 0 binary, 1 ASCII
    uint32_t chmod = 0;                   // permission bits (at most 07777); 0 = none

    friend bool operator==(const transfer_rule&, const transfer_rule&) = default;
};

// Rules by key text in byte-wise order; a key set again keeps its last rule. Balanced, so a long
// or sorted rule list costs no more than a shuffled one.
class transfer_hash {
public:
    void set(std::string_view key, transfer_rule rule);
    const transfer_rule* find(std::string_view key) const;
    size_t count() const noexcept { return entries_.size(); }
    void clear() noexcept { entries_.clear(); }
    void swap(transfer_hash& other) noexcept { entries_.swap(other.entries_); }

private:
    std::map<std::string, transfer_rule, std::less<>> entries_;
};

class auto_transfer_resolver {
public:
    // Parses the file and replaces the rules with its sections: RULES_LOADED; RULES_CANT_OPEN or
    // RULES_NOT_WELL_FORMED with the old rules kept; RULES_MISSING_SECTION with the rules of the
    // section read before the missing one (extensions come first). error, when given, gets the
    // reason of a failure.
    int load_rules(vxval& path, vxval* error = nullptr);
    // The same for a document already parsed: RULES_LOADED or RULES_MISSING_SECTION.
    int load_rules(const xml_tree& document);

    // The whole name's rule, else the rule of its extension (from the last "." on, lower-cased),
    // else default_rule.
    transfer_rule resolve_transfer(std::string_view name) const;

    size_t extension_count() const;
    size_t name_count() const;

private:
    transfer_hash extension_rules;
    transfer_hash name_rules;
    mutable std::mutex lock;              // guards both maps
    const transfer_rule default_rule{};   // binary, no permissions
};
