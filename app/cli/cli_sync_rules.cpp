// The rule file for types by file name, apart from the FTP headers (both name the types).
#include <memory>
#include <string>

#include "config/auto_transfer_resolver.h"

std::shared_ptr<const auto_transfer_resolver> cli_sync_load_rules(const std::string& path) {
    auto rules = std::make_shared<auto_transfer_resolver>();
    vxval file(path.c_str());
    rules->load_rules(file);  // without the file every name is binary
    return rules;
}
