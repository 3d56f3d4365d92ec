// The transfer-type rules of "ext.txt" for vkqv-cli --auto. Kept apart from the FTP headers,
// which name the transfer-type words themselves.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class cli_rules {
public:
    cli_rules();
    ~cli_rules();
    cli_rules(const cli_rules&) = delete;
    cli_rules& operator=(const cli_rules&) = delete;

    // Reads the rule file; false with error set when it cannot be read or is not valid (no
    // rules then: every name is binary).
    bool load(const std::string& path, std::string& error);
    // True when the rules send the file name in ASCII.
    bool is_ascii(std::string_view name) const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};
