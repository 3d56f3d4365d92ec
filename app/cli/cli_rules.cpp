/*
 * Decides by the loaded rules whether a file name is sent in ASCII, keeping the resolver behind
 * impl so that users of the class need not include its header.
 */
#include "app/cli/cli_rules.h"

#include "config/auto_transfer_resolver.h"

struct cli_rules::impl {
    auto_transfer_resolver resolver;
};

cli_rules::cli_rules() : impl_(std::make_unique<impl>()) {}

// Defined here because unique_ptr needs the complete impl to delete it.
cli_rules::~cli_rules() = default;

bool cli_rules::load(const std::string& path, std::string& error) {
    vxval file(path.c_str());
    vxval text;
    if (impl_->resolver.load_rules(file, &text) == RULES_LOADED) return true;
    error = text.str();
    while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
    if (error.empty()) error = "can't be read";
    return false;
}

bool cli_rules::is_ascii(std::string_view name) const {
    return impl_->resolver.resolve_transfer(name).transfer == TRANSFER_ASCII;
}
