/*
 * Keeps a list of certificates accepted per host and port and of servers known to speak TLS, and
 * mirrors its persistent entries in a tab-separated text file. Loading swaps the persistent
 * entries for what the file holds; lookups use the list alone, and changes go into the list first
 * and then rewrite the whole file. Hosts are lower-cased when stored and again when looked up, so
 * a plain comparison is enough. The _locked helpers expect the caller to hold lock_, which is not
 * recursive.
 */
#include "net/tls_trust_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "foundation/files.h"

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Fields of the file may hold neither a tab nor a line end.
std::string field(std::string s) {
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return s;
}

// Keeps empty fields: "a", tab, tab, "b" gives three fields, and a trailing tab adds an empty last
// one. The result has at least one element even for an empty line, so load may read f[0]
// unchecked.
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        const size_t tab = line.find('\t', at);
        out.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
    }
    return out;
}

// At most five digits keep strtol far from overflow: "99999" converts and then fails the range
// check, as "0" does, while "00021" gives 21. out is written only on success.
bool parse_port(const std::string& text, uint16_t& out) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (v < 1 || v > 65535) return false;
    out = static_cast<uint16_t>(v);
    return true;
}

}  // namespace

tls_trust_store::tls_trust_store(std::string path) : path_(std::move(path)) {}

bool tls_trust_store::load(std::string* error) {
    std::lock_guard<std::mutex> guard(lock_);
    // Entries trusted for this run only are not in the file, so they survive a reload. Those read
    // below take persistent from its default, true.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const entry& e) { return e.persistent; }),
                   entries_.end());
    if (path_.empty()) return true;
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) return true;
        if (error) *error = path_ + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const std::vector<std::string> f = split_tabs(line);
        entry e;
        e.kind = f[0];
        if (e.kind == "trust" && f.size() >= 4 && parse_port(f[2], e.port) && !f[1].empty()) {
            e.host = lower(f[1]);
            e.fingerprint = f[3];
            if (f.size() >= 5) e.subject = f[4];
        } else if (e.kind == "seen" && f.size() >= 3 && parse_port(f[2], e.port) && !f[1].empty()) {
            e.host = lower(f[1]);
        } else {
            // A later version's line, or a damaged one: kept, never interpreted.
            e.kind.clear();
            // With kind empty the entry can match no lookup, and save_locked writes raw back in
            // its place among the others.
            e.raw = line;
        }
        entries_.push_back(std::move(e));
    }
    return true;
}

// The pointer leads into entries_, so it holds only while lock_ is held and the vector is
// unchanged. With duplicate lines in the file the first one wins.
const tls_trust_store::entry* tls_trust_store::find_locked(const char* kind, const std::string& host,
                                                          uint16_t port) const {
    const std::string h = lower(host);
    for (const entry& e : entries_)
        if (e.kind == kind && e.port == port && e.host == h) return &e;
    return nullptr;
}

tls_trust_store::verdict tls_trust_store::check(const std::string& host, uint16_t port,
                                                const std::string& sha256) const {
    std::lock_guard<std::mutex> guard(lock_);
    const entry* e = find_locked("trust", host, port);
    if (!e) return verdict::unknown;
    return e->fingerprint == sha256 ? verdict::trusted : verdict::changed;
}

bool tls_trust_store::trust(const tls_certificate_info& info, bool permanently, std::string* error) {
    std::lock_guard<std::mutex> guard(lock_);
    const std::string h = lower(field(info.host));
    bool was_persistent = false;
    // Removes every match, so duplicates read from the file collapse into the one entry added
    // below.
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->kind == "trust" && it->port == info.port && it->host == h) {
            was_persistent = was_persistent || it->persistent;
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    entry e;
    e.kind = "trust";
    e.host = h;
    e.port = info.port;
    e.fingerprint = field(info.sha256_fingerprint);
    e.subject = field(info.subject);
    e.persistent = permanently;
    entries_.push_back(std::move(e));
    // A certificate trusted for this run only also drops a stored one it replaces.
    if (!permanently && !was_persistent) return true;
    return save_locked(error);
}

bool tls_trust_store::seen_tls(const std::string& host, uint16_t port) const {
    std::lock_guard<std::mutex> guard(lock_);
    return find_locked("seen", host, port) != nullptr;
}

void tls_trust_store::mark_seen_tls(const std::string& host, uint16_t port) {
    std::lock_guard<std::mutex> guard(lock_);
    // Calls find_locked and not seen_tls, which would lock the same mutex again. The early return
    // also saves rewriting the file on each connection to a known server.
    if (find_locked("seen", host, port)) return;
    entry e;
    e.kind = "seen";
    e.host = lower(field(host));
    e.port = port;
    entries_.push_back(std::move(e));
    (void)save_locked(nullptr);
}

// Rebuilds the complete file from entries_, so a removed entry disappears simply by not being
// written. Entries for this run only are skipped.
bool tls_trust_store::save_locked(std::string* error) const {
    if (path_.empty()) return true;
    std::string text;
    for (const entry& e : entries_) {
        if (!e.persistent) continue;
        if (e.kind == "trust") {
            text += "trust\t" + e.host + "\t" + std::to_string(e.port) + "\t" + e.fingerprint + "\t" + e.subject + "\n";
        } else if (e.kind == "seen") {
            text += "seen\t" + e.host + "\t" + std::to_string(e.port) + "\n";
        } else {
            text += e.raw + "\n";
        }
    }
    vxval path(path_.c_str());
    if (!replace_file_atomically(path, vxval(text.c_str()), 0600)) {
        // errno may be zero after a failed replacement; EIO then stands in, so that the message
        // does not report success.
        if (error) *error = path_ + ": " + std::strerror(errno ? errno : EIO);
        return false;
    }
    return true;
}
