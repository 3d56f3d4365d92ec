// ftp_proxy_collection: the proxies of the global settings, stored in the settings file as the
// "proxies" block, and the choice of how sites use them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/vxarr.h"
#include "foundation/vxval.h"
#include "ftp/ftp_proxy.h"
#include "text/vxxml.h"

// How sites use proxies.
constexpr int32_t PROXY_USE_NONE = 0;     // no site uses a proxy
constexpr int32_t PROXY_USE_DEFAULT = 1;  // every site uses the default proxy
constexpr int32_t PROXY_USE_SITE = 2;     // each site uses its own, by its proxy_key

class ftp_proxy_collection {
public:
    ftp_proxy_collection() = default;
    // Copies are deep: each holds its own records.
    ftp_proxy_collection(const ftp_proxy_collection& other);
    ftp_proxy_collection& operator=(const ftp_proxy_collection& other);
    ftp_proxy_collection(ftp_proxy_collection&&) noexcept = default;
    ftp_proxy_collection& operator=(ftp_proxy_collection&&) noexcept = default;
    ~ftp_proxy_collection() = default;

    vxval default_key{""};                    // key of the default proxy; empty = none
    int32_t default_proxy_type = PROXY_USE_NONE;

    int count() const noexcept { return static_cast<int>(proxies_.size()); }
    bool empty() const noexcept { return proxies_.empty(); }
    // The proxy at index (collection order); null outside.
    ftp_proxy* at(int index) const noexcept;
    ftp_proxy* first() const noexcept { return at(0); }
    auto begin() const noexcept { return proxies_.begin(); }
    auto end() const noexcept { return proxies_.end(); }

    // Destroys every proxy; no default, type 0.
    void clear() noexcept;
    // The first proxy whose key equals the bytes; null when none does.
    ftp_proxy* find(const vxval& key) const;
    // The proxy of default_key; null when there is no default or it is not in the collection.
    ftp_proxy* default_proxy() const;
    // No default, then the proxy's key when it belongs to this collection.
    void set_default(const ftp_proxy* proxy);
    // A new proxy with a new key (make_proxy_key after the last one), appended.
    ftp_proxy* add_new();

    // Appends the block's lines (CR LF endings, two spaces of indent per level) to lines, with
    // the passwords enciphered under master_key (stored_password). 0, or 1 when enciphering failed
    // (lines then stay as they were).
    int write_block(vxarr& lines, const vxval& master_key) const;
    // Rebuilds the collection from the "proxies" element of a parsed file. Proxies without key,
    // label, type or host are dropped; passwords stay in their stored form. 0, or 1 without an
    // element.
    int read_block(const xml_tree& tree, xml_node* block);
    // Deciphers every stored password under the master key (start-up, once the key is in
    // place); the number deciphered.
    int decipher_passwords(const vxval& master_key);

private:
    std::vector<std::unique_ptr<ftp_proxy>> proxies_;
};
