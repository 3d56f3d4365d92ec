/*
 * Compares a local and a remote folder tree under one rule word and carries out the differences.
 * plan walks both trees and writes an ordered list of actions; execute creates the folders in it,
 * hands the transfers to the queue and waits for them, then deletes. List order matters: a
 * folder's creation precedes its contents, its deletion follows them. plan_failures_ joins the two
 * calls: a folder that could not be listed or a refused name makes execute leave out deletions, so
 * plan runs first on the same object. Both move the connection's current folder and change back at
 * the end.
 */
#include "sync/sync_engine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <map>

#include "browsers/path_guard.h"
#include "ftp/ftp_control.h"
#include "ftp/mlsd_parser.h"
#include "ftp/partial_download.h"
#include "queue/ftp_queue_process_manager.h"

namespace {

// The test for a trailing slash is there for the root: join("/", "a") gives "/a", not "//a", and
// join("/srv", "a/b") gives "/srv/a/b".
std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// For "a/b/c" this gives "a/b" and base_of gives "c". For "c" alone it gives an empty string,
// which local_path and remote_path turn into the root folder.
std::string parent_of(const std::string& relative) {
    const size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

std::string base_of(const std::string& relative) {
    const size_t slash = relative.rfind('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

// Used for messages only; the paths handed to the system or the server keep their raw bytes. A NUL
// becomes '?' one for one, so the rest of the name stays visible.
std::string printable(std::string_view name) {
    std::string out;
    for (char c : name) out.push_back(c == '\0' ? '?' : c);
    return out;
}

// The text after "213 " of the reply's first line.
bool reply_value(ftp_control& c, std::string& out) {
    if (c.reply_code != 213 || c.reply_lines.empty()) return false;
    std::string_view line = c.reply_lines.first_node()->value.text().view();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // Three digits and a separator precede the value, so "213 1048576" yields "1048576". A line of
    // exactly four characters passes with an empty value, which is why remote_file_facts tests for
    // empty before it reads a size.
    if (line.size() < 4) return false;
    out.assign(line.substr(4));
    return true;
}

// The time flag is looked at first, so the size is mentioned only when the times count as equal: a
// newer source of another size reads just "newer".
const char* outcome_text(uint32_t outcome) {
    if (outcome & SYNC_TIME_NEWER) return "newer";
    if (outcome & SYNC_TIME_OLDER) return "older";
    if (outcome & SYNC_SIZE_EQUAL) return "same time and size";
    return "same time, other size";
}

}  // namespace

const char* action_word(sync_action_kind kind) {
    switch (kind) {
    case SYNC_ACTION_MKDIR_LOCAL: return "mkdir-local";
    case SYNC_ACTION_MKDIR_REMOTE: return "mkdir-remote";
    case SYNC_ACTION_UPLOAD: return "upload";
    case SYNC_ACTION_DOWNLOAD: return "download";
    case SYNC_ACTION_DELETE_LOCAL: return "delete-local";
    case SYNC_ACTION_DELETE_REMOTE: return "delete-remote";
    case SYNC_ACTION_SKIP: return "skip";
    }
    return "?";
}

// A planned folder deletion reads "delete-remote a/b/ (extra)". The empty path stands for the root
// of the job and is shown as a dot; the two mkdir words get no trailing slash.
std::string format_action(const sync_action& a) {
    std::string line = action_word(a.kind);
    line += ' ';
    line += a.path.empty() ? std::string(".") : printable(a.path);
    if (a.is_dir && a.kind != SYNC_ACTION_MKDIR_LOCAL && a.kind != SYNC_ACTION_MKDIR_REMOTE) line += '/';
    if (!a.reason.empty()) line += " (" + a.reason + ")";
    return line;
}

uint32_t compare_outcome(const sync_file_facts& source, const sync_file_facts& target, int32_t tolerance) {
    uint32_t outcome;
    // Widened to 64 bits first, so two 32-bit times far apart can't overflow. With a tolerance of
    // 2, differences from -2 to 2 are equal, 3 is newer and -3 is older.
    const int64_t difference = static_cast<int64_t>(source.modified) - target.modified;
    if (difference > tolerance) outcome = SYNC_TIME_NEWER;
    else if (difference < -static_cast<int64_t>(tolerance)) outcome = SYNC_TIME_OLDER;
    else outcome = SYNC_TIME_EQUAL;
    // One unknown size is enough to land here, so the file is overwritten only under a rule that
    // has SYNC_SIZE_LARGER, even if the other size is known.
    if (source.size < 0 || target.size < 0) outcome |= SYNC_SIZE_LARGER;  // unknown: not equal
    else if (source.size > target.size) outcome |= SYNC_SIZE_LARGER;
    else if (source.size < target.size) outcome |= SYNC_SIZE_SMALLER;
    else outcome |= SYNC_SIZE_EQUAL;
    return outcome;
}

bool overwrite_allowed(uint32_t rule, const sync_file_facts& source, const sync_file_facts& target,
                       int32_t tolerance) {
    if (!(rule & SYNC_COPY_OVERWRITE)) return false;
    const uint32_t outcome = compare_outcome(source, target, tolerance);
    // An outcome carries exactly one time flag and one size flag, and the rule must have both.
    // SYNC_DEFAULT_RULE (0xE7BD) has 0x400 in the time part and 0xE000 in the size part: a newer
    // source overwrites whatever the sizes, an equal or older one doesn't.
    return (rule & outcome & SYNC_TIME_MASK) && (rule & outcome & SYNC_SIZE_MASK);
}

// One name found on one side while a folder is planned. For local links, list_local fills kind,
// facts and id from the link's target; for remote links, walk works out kind and facts after the
// listing, since a listing alone may not tell them.
struct sync_engine::entry {
    std::string name;
    bool is_dir = false;
    bool is_link = false;
    sync_file_facts facts;
    bool exact_time = false;  // facts.modified came from MDTM or the local file system
    std::string link_target;  // remote links: where the listing says they lead
    std::pair<unsigned long, unsigned long> id{0, 0};  // local folders: device, inode
    std::string skip;         // non-empty: the entry takes part only as a reported skip
};

sync_engine::sync_engine(const dir_sync_settings_ex& settings, ftp_control& connection, int32_t time_equal_interval)
    : settings_(settings), connection_(connection), tolerance_(time_equal_interval) {
    // Trailing slashes go, so "/srv/data//" becomes "/srv/data", while the size test leaves a lone
    // "/" standing. The remote root gets the same treatment, and an empty one becomes "/".
    local_root_ = settings_.local_dir.str();
    while (local_root_.size() > 1 && local_root_.back() == '/') local_root_.pop_back();
    remote_root_ = settings_.remote_dir.str();
    while (remote_root_.size() > 1 && remote_root_.back() == '/') remote_root_.pop_back();
    if (remote_root_.empty()) remote_root_ = "/";
}

std::string sync_engine::local_path(const std::string& relative) const {
    return relative.empty() ? local_root_ : join(local_root_, relative);
}

std::string sync_engine::remote_path(const std::string& relative) const {
    return relative.empty() ? remote_root_ : join(remote_root_, relative);
}

// Counts the failure even when no log hook is set. It leaves plan_failures_ alone: planning code
// raises that counter separately, and that is the one that holds back deletions.
void sync_engine::fail(std::string_view line) {
    ++failures_;
    if (log) log(line);
}

bool sync_engine::list_local(const std::string& relative, std::vector<entry>& out) {
    const std::string folder = local_path(relative);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    const int fd = ::dirfd(dir);
    while (const dirent* d = ::readdir(dir)) {
        const std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        // Our own half-done downloads: never uploaded, never counted as extras.
        if (is_partial_download_name(name)) continue;
        struct stat own {};
        // The entry is read without following links, because following at once would hide that it
        // is a link, and walk must know this before it writes to or deletes the name.
        if (::fstatat(fd, d->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entry e;
        e.name.assign(name);
        e.exact_time = true;
        // For a link the second call replaces these facts by those of its target, so a link to a
        // folder has is_dir set and the target's device and inode. Those are what the loop test in
        // walk compares.
        struct stat seen = own;
        if (S_ISLNK(own.st_mode)) {
            e.is_link = true;
            if (::fstatat(fd, d->d_name, &seen, 0) != 0) e.skip = "broken link";
        }
        // Sockets, pipes and devices stay in the list as skips instead of being dropped. When the
        // masks let such an entry through, a remote file of the same name is then reported as
        // skipped and not downloaded over it.
        if (e.skip.empty() && !S_ISREG(seen.st_mode) && !S_ISDIR(seen.st_mode)) e.skip = "not a regular file";
        e.is_dir = S_ISDIR(seen.st_mode);
        e.id = {static_cast<unsigned long>(seen.st_dev), static_cast<unsigned long>(seen.st_ino)};
        e.facts.size = e.is_dir ? 0 : static_cast<int64_t>(seen.st_size);
        e.facts.modified = static_cast<int32_t>(seen.st_mtime);
        out.push_back(std::move(e));
    }
    ::closedir(dir);
    return true;
}

// Each answer fills its own field and a failed one leaves the field as the caller set it. A caller
// that puts -1 into size beforehand therefore still has "unknown" when SIZE is refused.
bool sync_engine::remote_file_facts(const std::string& path, sync_file_facts& facts) {
    std::string value;
    bool any = false;
    if (connection_.send_command("MDTM " + path) == 0 && reply_value(connection_, value) &&
        parse_mdtm_time(value, facts.modified))
        any = true;
    // The whole value must be digits, because strtoll alone would read "12abc" as 12 and pass off
    // a malformed reply as a size.
    if (connection_.send_command("SIZE " + path) == 0 && reply_value(connection_, value) && !value.empty() &&
        value.find_first_not_of("0123456789") == std::string::npos) {
        facts.size = std::strtoll(value.c_str(), nullptr, 10);
        any = true;
    }
    return any;
}

// Goes into the folder and lists it with an empty argument, so on success the connection is left
// standing in that folder. walk depends on this when it reads current_path for its loop test. A
// failure is logged here; the callers only raise plan_failures_.
bool sync_engine::list_remote(const std::string& relative, std::vector<entry>& out) {
    const std::string folder = remote_path(relative);
    int r = connection_.change_directory(folder);
    if (!r) r = connection_.list_directory("");
    if (r) {
        vxval text;
        connection_.error_text(r, text);
        fail("can't list remote folder " + printable(folder) + ": " + text.str());
        return false;
    }
    // Copies what is needed out of the connection's nodes, so the entries don't depend on them
    // while the walk goes on to list other folders over the same connection.
    const vxfile_node* node = connection_.current_node;
    for (const vxfile_node* n = node ? node->first_child_node() : nullptr; n; n = n->next_node()) {
        entry e;
        e.name.assign(n->name.text().view());
        e.is_dir = n->is_dir != 0;
        e.is_link = n->is_link();
        e.facts.size = e.is_dir ? 0 : static_cast<int64_t>(n->size);
        e.facts.modified = n->modified;
        // A machine listing's time is the second MDTM would give.
        e.exact_time = n->time_exact != 0;
        if (e.is_link) e.link_target.assign(n->link_target.text().view());
        out.push_back(std::move(e));
    }
    return true;
}

// Plans one folder and calls itself for the folders in it. relative is the path below both roots,
// empty for the roots themselves. The flags tell which side has the folder: one that is only
// planned for creation is walked with its flag false, so its side counts as empty and the contents
// come out as missing.
void sync_engine::walk(const std::string& relative, bool local_exists, bool remote_exists, int depth,
                       std::vector<sync_action>& actions) {
    // Bounds the recursion. It counts as a planning failure because the part below stays unread,
    // and deletions must not rest on a half-read tree.
    if (depth > max_walk_depth) {
        fail("folders nested too deeply at " + printable(relative));
        ++plan_failures_;
        return;
    }
    const uint32_t rule = settings_.rule();
    const uint32_t direction = rule & SYNC_DIRECTION_MASK;
    const bool up = direction & SYNC_UPLOAD;
    const bool down = direction & SYNC_DOWNLOAD;
    const bool copy_missing = rule & SYNC_COPY_MISSING;
    const bool overwrite = rule & SYNC_COPY_OVERWRITE;
    const bool deletes = settings_.deletes_extras();
    const bool recursive = settings_.recursively != 0;
    // Link bits count only when the remote side is a source. In an upload-only run this is 0
    // whatever the rule word says, and the loop over the remote entries then turns remote links
    // into skips.
    const uint32_t links = down ? (rule & SYNC_LINK_MASK) : 0;

    auto add = [&](sync_action_kind kind, const std::string& path, bool is_dir, const entry* source,
                   std::string reason) {
        sync_action a;
        a.kind = kind;
        a.path = path;
        a.is_dir = is_dir;
        if (source) {
            a.size = source->facts.size;
            a.modified = source->facts.modified;
        }
        a.reason = std::move(reason);
        actions.push_back(std::move(a));
    };

    // A folder that is one of its own ancestors (reached through a link) is not walked again;
    // the same folder reached twice side by side is, as links ask.
    std::pair<unsigned long, unsigned long> local_id{0, 0};
    bool local_entered = false;
    if (local_exists) {
        struct stat st {};
        if (::stat(local_path(relative).c_str(), &st) == 0) {
            local_id = {static_cast<unsigned long>(st.st_dev), static_cast<unsigned long>(st.st_ino)};
            if (!visited_local_.insert(local_id).second) {
                add(SYNC_ACTION_SKIP, relative, true, nullptr, "link loop");
                return;
            }
            local_entered = true;
        }
    }
    std::string remote_id;
    // Takes the folder out of the sets on every way out, so they hold just the chain from the root
    // to the current folder. Its members are references and show the values at the end of the
    // call: when a remote loop is found, remote_id is still empty, so the ancestor's own entry is
    // not erased.
    struct leave_guard {
        sync_engine* self;
        const bool& local_entered;
        const std::pair<unsigned long, unsigned long>& local_id;
        const std::string& remote_id;
        ~leave_guard() {
            if (local_entered) self->visited_local_.erase(local_id);
            if (!remote_id.empty()) self->visited_remote_.erase(remote_id);
        }
    } leave{this, local_entered, local_id, remote_id};

    std::vector<entry> local, remote;
    if (local_exists && !list_local(relative, local)) {
        fail("can't list local folder " + printable(local_path(relative)) + ": " + std::strerror(errno));
        ++plan_failures_;
        return;
    }
    if (remote_exists) {
        if (!list_remote(relative, remote)) {
            ++plan_failures_;
            return;
        }
        // FTP gives no inode to compare, so the path the connection reports after entering the
        // folder serves as its identity.
        const std::string here = connection_.current_path.str();
        if (!visited_remote_.insert(here).second) {
            add(SYNC_ACTION_SKIP, relative, true, nullptr, "link loop");
            return;
        }
        remote_id = here;
    }

    const std::string local_folder = local_path(relative);
    for (entry& e : remote) {
        std::string checked;
        if (!local_child_path(local_folder, e.name, checked)) {
            // Never used as a path on either side: it could leave the folder.
            fail("refused remote name \"" + printable(e.name) + "\" in " + printable(remote_path(relative)) +
                 ": it would leave the folder");
            ++plan_failures_;
            e.skip = "refused name";
            continue;
        }
        if (!e.is_link) continue;
        const std::string path = join(remote_path(relative), e.name);
        if (!links) {
            // Not a source here: a link on the target side is never written through.
            e.skip = "remote link";
            e.is_dir = false;
            continue;
        }
        if (links == SYNC_LINK_SKIP) {
            e.skip = "link";
            continue;
        }
        // MLST tells what the link leads to in one command where the server follows the link;
        // one that answers with the link itself leaves the question to CWD.
        mlsd_facts target;
        const bool told = connection_.features().mlsd && connection_.machine_facts(path, target) == 0 &&
                          !target.is_link && target.has_type;
        if (told && !target.is_dir) {
            e.is_dir = false;
            // -1 marks the size as unknown, so that compare_outcome doesn't take the size listed
            // for the link itself as that of the file behind it.
            e.facts.size = target.has_size ? static_cast<int64_t>(target.size) : -1;
            if (target.has_modify) {
                e.facts.modified = target.modify;
                e.exact_time = true;
            } else if (remote_file_facts(path, e.facts)) {
                e.exact_time = true;
            }
            continue;
        }
        // A machine listing may not say where a link leads; after CWD the server's PWD does.
        const bool entered = !(told && !e.link_target.empty()) && connection_.change_directory(path) == 0;
        // A true told can only mean a folder at this point, since files were dealt with above. CWD
        // is spared when the listing also gave the target; otherwise a successful CWD both proves
        // it is a folder and supplies the link_target that the loop test needs.
        const bool is_folder = told || entered;
        if (entered && e.link_target.empty()) e.link_target = connection_.current_path.str();
        if (is_folder) {
            e.is_dir = true;
            if (links != SYNC_LINK_ALL) e.skip = "link to a folder";
            else if (remote_link_leads_upwards(remote_path(relative), e.link_target)) e.skip = "link loop";
        } else {
            e.is_dir = false;
            e.facts.size = -1;
            if (remote_file_facts(path, e.facts)) e.exact_time = true;
        }
    }

    // Only entries that pass the masks and filters take part, on both sides.
    auto passes = [this](const entry& e) { return takes_part(e, e.is_dir); };
    // Joins both listings by name. The map is sorted, so the plan follows the byte order of names
    // and not the order of the listings. It stores pointers into local and remote, so neither
    // vector may grow from here on.
    std::map<std::string, std::pair<entry*, entry*>> names;
    for (entry& e : local)
        if (passes(e)) names[e.name].first = &e;
    // A refused name enters the map whatever the masks say. A local entry of the same name then
    // meets the refusal below and is left alone, instead of looking like a file the remote side
    // lacks and being uploaded or deleted.
    for (entry& e : remote)
        if (e.skip == "refused name" || passes(e)) names[e.name].second = &e;

    for (auto& [name, pair] : names) {
        entry* l = pair.first;
        entry* r = pair.second;
        const std::string child = relative.empty() ? name : relative + "/" + name;
        if ((r && r->skip == "refused name")) continue;  // reported already
        // visited_local_ holds this folder and its ancestors, so a link back to any of them is
        // reported here without being walked.
        if (l && l->is_link && l->is_dir && visited_local_.count(l->id)) l->skip = "link loop";
        // A skip on one side settles the name for both. A broken local link "x" beside a remote
        // file "x" gives one skip line, and nothing is downloaded or deleted under that name.
        if ((l && !l->skip.empty()) || (r && !r->skip.empty())) {
            add(SYNC_ACTION_SKIP, child, (l ? l->is_dir : r->is_dir), nullptr, l && !l->skip.empty() ? l->skip : r->skip);
            continue;
        }
        if (l && r) {
            if (l->is_dir != r->is_dir) {
                add(SYNC_ACTION_SKIP, child, false, nullptr, "a file on one side, a folder on the other");
                continue;
            }
            if (l->is_dir) {
                // Without recursion a folder both sides have produces no action at all, not even a
                // reported skip.
                if (!recursive) continue;
                if (l->is_link && down) {
                    // Writing into it would write wherever the link leads.
                    add(SYNC_ACTION_SKIP, child, true, nullptr, "local link");
                    continue;
                }
                walk(child, true, true, depth + 1, actions);
                continue;
            }
            // Tested before the exact time is asked for, so no MDTM or SIZE command is spent on a
            // file the rule can't overwrite.
            if (!overwrite) {
                add(SYNC_ACTION_SKIP, child, false, nullptr, "exists");
                continue;
            }
            // Listings give minutes at best; MDTM gives the second.
            if (!r->exact_time && remote_file_facts(join(remote_path(relative), name), r->facts))
                r->exact_time = true;
            // Each direction applies the same rule with its own side as the source. Under a
            // newer-only time rule and a tolerance of 2, local time 5000 against remote 1400
            // uploads; with the times swapped this test sees "older" and the download test sees
            // "newer". If the flags allow both ways, upload wins because it comes first.
            if (up && overwrite_allowed(rule, l->facts, r->facts, tolerance_)) {
                add(SYNC_ACTION_UPLOAD, child, false, l,
                    outcome_text(compare_outcome(l->facts, r->facts, tolerance_)));
                continue;
            }
            if (down && overwrite_allowed(rule, r->facts, l->facts, tolerance_)) {
                if (l->is_link) {
                    add(SYNC_ACTION_SKIP, child, false, nullptr, "local link");
                    continue;
                }
                add(SYNC_ACTION_DOWNLOAD, child, false, r,
                    outcome_text(compare_outcome(r->facts, l->facts, tolerance_)));
                continue;
            }
            add(SYNC_ACTION_SKIP, child, false, nullptr, "kept by the rules");
            continue;
        }
        if (l) {
            // Without recursion a folder only one side has is neither created on the other side
            // nor deleted as an extra.
            if (l->is_dir && !recursive) continue;
            if (up && copy_missing) {
                if (l->is_dir) {
                    // Must be added before the walk, because execute creates folders in list order
                    // and the parent has to exist before its children.
                    add(SYNC_ACTION_MKDIR_REMOTE, child, true, l, "missing");
                    walk(child, true, false, depth + 1, actions);
                } else {
                    add(SYNC_ACTION_UPLOAD, child, false, l, "missing");
                }
            } else if (direction == SYNC_DOWNLOAD && deletes) {
                if (l->is_dir && !l->is_link) plan_extra_folder(child, true, depth + 1, actions);
                else add(SYNC_ACTION_DELETE_LOCAL, child, false, l, "extra");  // a link goes as itself
            }
            continue;
        }
        if (r->is_dir && !recursive) continue;
        if (down && copy_missing) {
            if (r->is_dir) {
                add(SYNC_ACTION_MKDIR_LOCAL, child, true, r, "missing");
                walk(child, false, true, depth + 1, actions);
            } else {
                // Every copied file gets the same exact time source as the compared ones do,
                // so that the next run finds it equal.
                if (!r->exact_time && remote_file_time(join(remote_path(relative), name), r->facts))
                    r->exact_time = true;
                add(SYNC_ACTION_DOWNLOAD, child, false, r, "missing");
            }
        } else if (direction == SYNC_UPLOAD && deletes) {
            // A remote link can't get this far in an upload-only run, because it was marked as a
            // skip above; what is deleted here was listed as a plain file or a folder.
            if (r->is_dir) plan_extra_folder(child, false, depth + 1, actions);
            else add(SYNC_ACTION_DELETE_REMOTE, child, false, r, "extra");
        }
    }
}

// The filter judges nodes, so a temporary one is filled from the entry. as_dir is separate from
// e.is_dir so that plan_extra_folder can have a link to a folder judged as a file, which is how it
// will be removed.
bool sync_engine::takes_part(const entry& e, bool as_dir) const {
    vxfile_node node;
    node.name.assign_bytes(e.name.data(), static_cast<int>(e.name.size()));
    node.is_dir = as_dir ? 1 : 0;
    // An unknown size goes in as 0, because casting -1 to the unsigned type would give
    // 18446744073709551615 and make the file look enormous.
    node.size = e.facts.size < 0 ? 0 : static_cast<uint64_t>(e.facts.size);
    node.modified = e.facts.modified;
    return settings_.filter.passes(node);
}

bool sync_engine::remote_file_time(const std::string& path, sync_file_facts& facts) {
    if (no_mdtm_) return false;
    int32_t when = 0;
    if (connection_.modification_time(path, when) != 0) {
        // A server without the command says so for every file: ask once.
        const int code = connection_.reply_code;
        // These three codes say that the server lacks the command or this form of it, so asking
        // for further files is pointless. A 550 concerns this one file, so the flag stays off and
        // the next file is asked about.
        if (code == 500 || code == 502 || code == 504) no_mdtm_ = true;
        return false;
    }
    facts.modified = when;
    return true;
}

// A folder only the target side has: what qualifies inside it is deleted, and the folder itself
// only when that is everything in it (a masked or filtered entry keeps it). Children come
// before their folder in the plan. True when the folder goes.
bool sync_engine::plan_extra_folder(const std::string& relative, bool local_side, int depth,
                                    std::vector<sync_action>& actions) {
    const sync_action_kind kind = local_side ? SYNC_ACTION_DELETE_LOCAL : SYNC_ACTION_DELETE_REMOTE;
    auto add = [&](const std::string& path, bool is_dir, const entry* e, const char* reason) {
        sync_action a;
        a.kind = kind;
        a.path = path;
        a.is_dir = is_dir;
        if (e) {
            a.size = e->facts.size;
            a.modified = e->facts.modified;
        }
        a.reason = reason;
        actions.push_back(std::move(a));
    };
    if (depth > max_walk_depth) {
        fail("folders nested too deeply at " + printable(relative));
        ++plan_failures_;
        return false;
    }
    std::vector<entry> list;
    if (local_side) {
        if (!list_local(relative, list)) {
            fail("can't list local folder " + printable(local_path(relative)) + ": " + std::strerror(errno));
            ++plan_failures_;
            return false;
        }
    } else if (!list_remote(relative, list)) {
        ++plan_failures_;
        return false;
    }
    // Cleared by anything that has to stay. With x.txt passing the masks and y.log not, x.txt is
    // planned for deletion and the folder is kept; the false result then keeps every folder above
    // it as well.
    bool everything = true;
    for (const entry& e : list) {
        const std::string child = relative + "/" + e.name;
        std::string ignored;
        if (!local_child_path("", e.name, ignored)) {
            // Never used in a path: it could name something else.
            fail("refused remote name \"" + printable(e.name) + "\" in " + printable(remote_path(relative)) +
                 ": it would leave the folder");
            ++plan_failures_;
            everything = false;
            continue;
        }
        // Local links are removed as themselves; remote ones are not followed, so kept.
        const bool folder = e.is_dir && !e.is_link;
        // Kept are remote links, entries other than links that carry a skip mark (a socket, for
        // example), and whatever the filter rejects. A broken local link carries a mark too, but
        // it is a link and can be removed as itself.
        if ((!local_side && e.is_link) || (!e.is_link && !e.skip.empty()) || !takes_part(e, folder)) {
            everything = false;
            continue;
        }
        if (folder) {
            if (!plan_extra_folder(child, local_side, depth + 1, actions)) everything = false;
            continue;
        }
        add(child, false, &e, "extra");
    }
    if (everything) add(relative, true, nullptr, "extra");
    return everything;
}

int sync_engine::plan(std::vector<sync_action>& actions) {
    actions.clear();
    plan_failures_ = 0;
    failures_ = 0;
    visited_local_.clear();
    visited_remote_.clear();
    const std::string back = connection_.current_path.str();
    struct stat st {};
    const bool local_exists = ::stat(local_root_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!local_exists) {
        // A missing local folder is only a problem when it must be read.
        if ((settings_.direction() & SYNC_UPLOAD) || settings_.deletes_extras()) {
            fail("can't open local folder " + printable(local_root_));
            ++plan_failures_;
            return plan_failures_;
        }
        // The empty path stands for the root itself. It comes first in the list, and if creating
        // it fails, execute treats every later path as lying under a failed folder.
        actions.push_back({SYNC_ACTION_MKDIR_LOCAL, "", true, -1, 0, "missing"});
    }
    // The remote folder as an absolute path: the walk changes folders as it goes.
    const int cwd = connection_.change_directory(remote_root_);
    bool remote_exists = cwd == 0;
    // Kept in the member because execute builds its remote paths from it later, when the
    // connection has changed back to the folder it came from.
    if (remote_exists && !connection_.current_path.str().empty()) remote_root_ = connection_.current_path.str();
    if (!remote_exists && !(cwd == FTP_REFUSED && connection_.reply_code == 550)) {
        // Only "550" says the folder is not there; anything else (a lost connection, a refusal
        // of another kind) leaves it unknown, and the run must not build on a guess.
        vxval text;
        connection_.error_text(cwd, text);
        fail("can't open remote folder " + printable(remote_root_) + ": " + text.str());
        ++plan_failures_;
        if (!back.empty()) connection_.change_directory(back);
        return plan_failures_;
    }
    if (!remote_exists) {
        const uint32_t rule = settings_.rule();
        // Only a run that uploads and copies missing files can create the remote root. For a
        // download there would be no source, so planning ends here as a failure.
        if (!(rule & SYNC_UPLOAD) || !(rule & SYNC_COPY_MISSING)) {
            fail("can't open remote folder " + printable(remote_root_));
            ++plan_failures_;
            if (!back.empty()) connection_.change_directory(back);
            return plan_failures_;
        }
        actions.push_back({SYNC_ACTION_MKDIR_REMOTE, "", true, -1, 0, "missing"});
    }
    walk("", local_exists, remote_exists, 0, actions);
    if (!back.empty()) connection_.change_directory(back);
    return plan_failures_;
}

bool sync_engine::delete_local_tree(const std::string& path) {
    // Its contents went before it (the plan lists them first): a folder is only removed empty.
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder is unlinked and its target stays. A
    // path that is already gone counts as success. rmdir refuses a folder with contents, so a file
    // that arrived after planning keeps its folder, and this shows as a failure.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0;
    return ::rmdir(path.c_str()) == 0;
}

bool sync_engine::delete_remote_entry(const std::string& relative, bool is_dir) {
    int r;
    // A folder's contents went before it (the plan lists them first).
    if (!is_dir) r = connection_.delete_file(remote_path(relative));
    else r = connection_.remove_directory(remote_path(relative));
    if (r) {
        vxval text;
        connection_.error_text(r, text);
        fail("can't delete remote " + printable(remote_path(relative)) + ": " + text.str());
        return false;
    }
    return true;
}

sync_report sync_engine::execute(const std::vector<sync_action>& actions) {
    sync_report report;
    // Starts from the planning failures, so the report covers both phases and a second execute of
    // the same plan doesn't add to the count of the first.
    failures_ = plan_failures_;
    std::vector<std::string> failed_folders;
    // A failed "a/b" covers "a/b/c" but not "a/bc", because the character after the prefix must be
    // a slash. An empty entry is the root and covers every path.
    auto under_failed = [&](const std::string& path) {
        for (const std::string& f : failed_folders)
            if (f.empty() || (path.size() > f.size() && path.compare(0, f.size(), f) == 0 && path[f.size()] == '/'))
                return true;
        return false;
    };
    const std::string back = connection_.current_path.str();

    // Folders first, parents before children (the plan's order).
    for (const sync_action& a : actions) {
        if (a.kind == SYNC_ACTION_SKIP) {
            ++report.skipped;
            continue;
        }
        // Counts transfers and deletions too, although this pass only creates folders. A deletion
        // left out further down is therefore in both planned and skipped.
        ++report.planned;
        if (a.kind != SYNC_ACTION_MKDIR_LOCAL && a.kind != SYNC_ACTION_MKDIR_REMOTE) continue;
        if (under_failed(a.path)) {
            // Folders below a failed one are not tried and add no failure of their own; the files
            // in them are reported one by one in the transfer pass.
            failed_folders.push_back(a.path);
            continue;
        }
        if (a.kind == SYNC_ACTION_MKDIR_LOCAL) {
            const std::string path = local_path(a.path);
            // The root is the user's to name (it may be a link); below it nothing is followed.
            const int e = a.path.empty() ? (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST ? 0 : errno)
                                         : make_local_folder_nofollow(path);
            if (e) {
                fail("can't create local folder " + printable(path) + ": " +
                     (e == ELOOP ? std::string("it is a symbolic link") : std::string(std::strerror(e))));
                failed_folders.push_back(a.path);
                continue;
            }
        } else {
            const int r = connection_.make_directory(remote_path(a.path));
            if (r) {
                vxval text;
                connection_.error_text(r, text);
                fail("can't create remote folder " + printable(remote_path(a.path)) + ": " + text.str());
                failed_folders.push_back(a.path);
                continue;
            }
        }
        ++report.folders_made;
    }

    // Transfers, all through the queue.
    const uint32_t type_bits = settings_.rule() & SYNC_TYPE_MASK;
    const int32_t type = type_bits == SYNC_TYPE_BINARY  ? 0
                         : type_bits == SYNC_TYPE_ASCII ? 1
                         : type_bits == SYNC_TYPE_BY_NAME ? 2
                                                          : -1;
    // The run waits for and counts its own items only: other transfers may share the queue.
    struct own_items {
        std::mutex lock;  // alone; nothing is taken under it
        std::condition_variable ended_one;
        int ended = 0, good = 0, failed = 0, removed = 0;
    };
    // Shared with the listener, whose copy keeps the lock and counters alive even if a call to it
    // is still running when execute returns.
    auto own = std::make_shared<own_items>();
    const int64_t group = queue ? queue->new_group() : 0;
    // Registered before the first item is queued; an item that ended before that would go
    // uncounted, and the wait below would never reach its total.
    const int listener = queue ? queue->add_item_listener([own, group](const ftp_queue_item& item, bool failed) {
        if (item.group != group) return;
        std::lock_guard<std::mutex> guard(own->lock);
        ++own->ended;
        if (!failed) ++own->good;
        else if (item.result == FTP_CANCELLED) ++own->removed;
        else ++own->failed;
        own->ended_one.notify_all();
    })
                               : 0;
    ftp_site_ptr site = connection_.site_snapshot();
    // The flag is set on a copy that goes only into this run's requests, so the snapshot and
    // whoever else holds it keep their value.
    if (site && stamp_upload_times && !site->set_upload_time) {
        // Uploads keep the local time (MFMT), so that the next run finds the two files equal.
        auto stamped = std::make_shared<ftp_site>(*site);
        stamped->set_upload_time = 1;
        site = std::move(stamped);
    }
    for (const sync_action& a : actions) {
        if (a.kind != SYNC_ACTION_UPLOAD && a.kind != SYNC_ACTION_DOWNLOAD) continue;
        const std::string shown = a.kind == SYNC_ACTION_UPLOAD ? local_path(a.path) : remote_path(a.path);
        if (under_failed(a.path)) {
            fail("not transferred, its folder is missing: " + printable(shown));
            continue;
        }
        queue_transfer_request request;
        request.direction = a.kind == SYNC_ACTION_DOWNLOAD ? 1 : 0;
        request.name = base_of(a.path);
        request.local_folder = local_path(parent_of(a.path));
        request.remote_folder = remote_path(parent_of(a.path));
        request.size = a.size;
        request.modified = a.modified;
        request.transfer_type = type;
        request.site = site;
        request.group = group;
        if (!queue || queue->enqueue_transfer(request) != 0) {
            fail("the queue did not take " + printable(shown));
            continue;
        }
        // Only items the queue accepted count, because the wait below lasts until this many have
        // ended. Counting a refused item would leave it waiting for an end that never comes.
        ++report.transfers;
    }
    if (queue && report.transfers) {
        std::unique_lock<std::mutex> guard(own->lock);
        const int expected = report.transfers;
        // wait tests this before it sleeps, so items that ended while others were still being
        // queued are not missed. A queue_timeout_ms of 0 or less waits without limit.
        auto all_ended = [&] { return own->ended >= expected; };
        bool in_time = true;
        if (queue_timeout_ms > 0) in_time = own->ended_one.wait_for(guard, std::chrono::milliseconds(queue_timeout_ms), all_ended);
        else own->ended_one.wait(guard, all_ended);
        report.transferred = own->good;
        const int failed = own->failed;
        // An item that ended as cancelled means the transfers were taken out of the queue. It is
        // not counted as a failed transfer, but it does hold back the deletions.
        report.stopped = own->removed > 0;
        // Released before the log hook is called, because after a timeout the listener may still
        // need this lock for items that end late.
        guard.unlock();
        if (!in_time) fail("the transfers did not end in time");
        if (failed > 0) {
            failures_ += failed;
            if (log) log(std::to_string(failed) + " transfer(s) failed");
        }
    }
    if (queue) queue->remove_item_listener(listener);

    // Deletions last, and only over a complete picture of both sides.
    bool told = false;
    for (const sync_action& a : actions) {
        if (a.kind != SYNC_ACTION_DELETE_LOCAL && a.kind != SYNC_ACTION_DELETE_REMOTE) continue;
        if (plan_failures_ || report.stopped) {
            ++report.skipped;
            if (!told && log)
                log(report.stopped ? "deletions left out: the transfers were removed from the queue"
                                   : "deletions left out: not every folder could be listed");
            told = true;
            continue;
        }
        if (a.kind == SYNC_ACTION_DELETE_LOCAL) {
            std::string reason;
            bool gone;
            if (local_deleter) {
                struct stat st {};
                // Already gone counts as deleted, as it does without the hook.
                gone = ::lstat(local_path(a.path).c_str(), &st) != 0 && errno == ENOENT;
                // The hook takes the place of unlink and rmdir. It is told whether the path is a
                // folder, and the text it leaves in reason ends up in the failure message.
                if (!gone) gone = local_deleter(local_path(a.path), a.is_dir, reason);
            } else {
                gone = delete_local_tree(local_path(a.path));
                if (!gone) reason = std::strerror(errno);
            }
            if (!gone) {
                fail("can't delete local " + printable(local_path(a.path)) + ": " + reason);
                continue;
            }
        } else if (!delete_remote_entry(a.path, a.is_dir)) {
            // delete_remote_entry has already logged and counted the failure, so the loop just
            // moves on to the next action.
            continue;
        }
        ++report.deleted;
    }
    if (!back.empty()) connection_.change_directory(back);
    report.failures = failures_;
    return report;
}
