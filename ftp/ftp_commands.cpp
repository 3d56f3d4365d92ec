/*
 * Sends the commands of a logged-in FTP session and turns the server's replies into result codes,
 * 0 meaning success. Most methods build one command line, send it and pass the outcome to judge
 * with the reply codes that count as success; the transfer starters hand back only the send result
 * and leave the reply to their caller. A directory change ends in PWD, whose path is mirrored into
 * the tree, so current_node and current_path follow the server. Recursive deleting and mode
 * changing, and the measuring of the server's clock, are built from these single commands. Forms
 * the server refused are remembered in members, and error_text words a code for the user.
 */
#include "ftp/ftp_control.h"
#include "ftp/ftp_control_internal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "config/vxlang.h"
#include "foundation/files.h"
#include "foundation/vxhash.h"
#include "ftp/data_connection.h"
#include "ftp/listing_parser.h"
#include "ftp/partial_download.h"
#include "text/regex.h"
#include "text/transformation.h"

using namespace ftp_detail;

// ---- judged commands

int ftp_control::change_directory(std::string_view path) {
    if (!logged_in) return FTP_NOT_CONNECTED;
    busy_scope scope(*this);
    // An empty path means the parent directory and goes out as CDUP. 550 comes back as
    // FTP_REFUSED, which callers such as chmod_node take as an answer about this path and not as a
    // broken session.
    const int r = judge(send_command(path.empty() ? std::string("CDUP") : str("CWD ", path)), {200, 250},
                        {{550, FTP_REFUSED}});
    // The path recorded is the one the server reports, not the one asked for, so relative paths
    // and links end up as the server resolved them. A failure here is returned although the server
    // has already changed directory.
    return r ? r : print_directory();
}

int ftp_control::print_directory() {
    if (!logged_in) return FTP_NOT_CONNECTED;
    busy_scope scope(*this);
    const int r = judge(send_command("PWD"), {257}, {});
    if (r) return r;
    std::string path;
    if (reply_lines.empty() || parse_pwd_reply(reply_lines.first_node()->value.text().view(), path) != 0)
        return FTP_UNEXPECTED_REPLY;
    return set_current_path(path, true);
}

int ftp_control::send_port(std::string_view address, int port_number) {
    if (!logged_in) return FTP_NOT_CONNECTED;
    const bool v6 = address.find(':') != std::string_view::npos;
    // PORT has room for four address bytes only, so an IPv6 address goes straight to EPRT.
    if (!extended_port_ && !v6) {
        std::string text = str("PORT ", address);
        for (char& c : text)
            if (c == '.') c = ',';
        text += "," + std::to_string(port_number / 256) + "," + std::to_string(port_number % 256);
        const int sent = send_command(text);
        // Only 500 and 502, a command the server does not know or implement, lead on to EPRT. A
        // failed send or another reply is PORT's final answer.
        if (sent || (reply_code != 500 && reply_code != 502)) return judge(sent, {200}, {});
        extended_port_ = true;  // for as long as this connection lives
    }
    const std::string text = str(v6 ? "EPRT |2|" : "EPRT |1|", address) + "|" + std::to_string(port_number) + "|";
    return judge(send_command(text), {200}, {});
}

int ftp_control::send_passive() {
    if (!logged_in) return FTP_NOT_CONNECTED;
    return take_passive_reply(send_command(extended_passive_ ? "EPSV" : "PASV"));
}

// Works on the reply already held in reply_code, so the passive command must have been sent and
// its send result passed in. A result of 0 has two meanings: data_host and data_port are set, or
// passive was switched off; the caller has to look at passive before it dials.
int ftp_control::take_passive_reply(int sent, bool may_retry) {
    if (sent) return sent;
    if (reply_code == 500 || reply_code == 502) {
        if (!extended_passive_) {
            // PASV refused: an IPv4 server may still take EPSV (and keeps it from now on).
            extended_passive_ = true;
            // The switch to EPSV is already recorded, so the next send_passive starts with it even
            // though nothing more is sent here.
            if (!may_retry) return FTP_PASV_REFUSED;
            // Recurses once at most: extended_passive_ is now set, so a second 500 or 502 goes on
            // to the fallback below.
            return take_passive_reply(send_command("EPSV"));
        }
        if (!allow_passive_drop_to_port) return FTP_PASV_REFUSED;
        // data_host and data_port keep their old values on this way out.
        passive = 0;  // for as long as this connection lives
        return 0;
    }
    std::string address;
    int data_port_number = 0;
    if (extended_passive_) {
        const int r = judge(0, {229}, {});
        if (r) return r;
        // Only a port: the data connection goes to the control connection's own address.
        if (reply_lines.empty() ||
            parse_epsv_reply(reply_lines.first_node()->value.text().view(), data_port_number) != 0)
            return FTP_PASV_NO_ADDRESS;
        address = server_address();
        if (address.empty()) return FTP_PASV_NO_ADDRESS;
    } else {
        const int r = judge(0, {227}, {});
        if (r) return r;
        if (reply_lines.empty() ||
            parse_pasv_reply(reply_lines.first_node()->value.text().view(), address, data_port_number) != 0)
            return FTP_PASV_NO_ADDRESS;
        // A server may only send us to itself: another address could make us connect anywhere.
        const std::string own = server_address();
        if (!own.empty() && address != own) {
            log(LOG_STATUS, "PASV address " + address + " is not the server's; connecting to " + own + " instead");
            address = own;
        }
    }
    // Stored only after the whole reply was accepted, so a failed attempt leaves the previous pair
    // untouched.
    data_host.assign(address.c_str());
    data_port = data_port_number;
    return 0;
}

int ftp_control::set_type(uint32_t type_word) {
    if (!logged_in) return FTP_NOT_CONNECTED;
    // The server keeps the type for the session: sending it again for every file of a
    // mirror costs a round trip each.
    const char* command = type_command(type_word);
    if (type_in_effect_ == command) return 0;
    const int r = judge(send_command(command), {200}, {});
    // Recorded only after a 200, so a refused type is sent again the next time it is wanted.
    if (r == 0) type_in_effect_ = command;
    return r;
}

// Here and in the next two, the reply is not judged: a transfer is answered once before its data
// and again after it, and the caller has to handle both. The shared signature lets a caller pick
// the command by member pointer, as detect_time_difference does with store.
int ftp_control::retrieve(std::string_view path) { return send_command(str("RETR ", path)); }

int ftp_control::store(std::string_view path) { return send_command(str("STOR ", path)); }

int ftp_control::append_to(std::string_view path) { return send_command(str("APPE ", path)); }

std::string ftp_control::list_command(std::string_view path) {
    // A machine listing takes no options: its format is fixed.
    if (uses_mlsd()) return path.empty() ? std::string("MLSD") : str("MLSD ", path);
    // Options come before the path: list_params "-la" and path "pub" give "LIST -la pub".
    std::string text = "LIST";
    if (!list_params.text().empty()) text += str(" ", list_params.view());
    if (!path.empty()) text += str(" ", path);
    return text;
}

int ftp_control::send_list(std::string_view path) { return send_command(list_command(path)); }

int ftp_control::allocate(int64_t count) { return send_command("ALLO " + std::to_string(count)); }

// The offset applies to the transfer command that follows, so no other command belongs between the
// two.
int ftp_control::restart_at(int64_t offset) { return send_command("REST " + std::to_string(offset)); }

int ftp_control::rename(std::string_view from, std::string_view to) {
    if (!logged_in) return FTP_NOT_CONNECTED;
    busy_scope scope(*this);
    int r = judge(send_command(str("RNFR ", from)), {350}, {{450, FTP_REFUSED}, {550, FTP_REFUSED}});
    // RNTO goes out only after the 350 that accepts the old name, and must be the very next
    // command, because the server ties the two together.
    if (r == 0) r = judge(send_command(str("RNTO ", to)), {250}, {{450, FTP_REFUSED}, {550, FTP_REFUSED}});
    return r;
}

int ftp_control::delete_file(std::string_view path) {
    if (!logged_in) return FTP_NOT_CONNECTED;
    return judge(send_command(str("DELE ", path)), {250}, {{450, FTP_REFUSED}, {550, FTP_REFUSED}});
}

int ftp_control::remove_directory(std::string_view path) {
    if (!logged_in) return FTP_NOT_CONNECTED;
    return judge(send_command(str("RMD ", path)), {250}, {{450, FTP_REFUSED}, {550, FTP_REFUSED}});
}

int ftp_control::make_directory(std::string_view path) {
    if (!logged_in) return FTP_NOT_CONNECTED;
    // 521 is what some servers answer when the directory already exists.
    return judge(send_command(str("MKD ", path)), {257}, {{521, FTP_REFUSED}, {550, FTP_REFUSED}});
}

int ftp_control::site(const char* text) {
    if (!logged_in) return FTP_NOT_CONNECTED;
    return send_command(text ? str("SITE ", text) : std::string("SITE"));
}

int ftp_control::chmod(std::string_view path, std::string_view mode) {
    if (!logged_in) return FTP_NOT_CONNECTED;
    if (!chmod_supported) return FTP_CHMOD_UNSUPPORTED;
    const std::string text = str(str("CHMOD ", mode), str(" ", path));
    const int sent = site(text.c_str());
    // Either reply is taken to mean that the server has no CHMOD. This call reports FTP_REFUSED;
    // later ones return FTP_CHMOD_UNSUPPORTED above without sending anything.
    if (sent == 0 && (reply_code == 500 || reply_code == 501)) {
        chmod_supported = 0;  // not asked again until the next connection
        return FTP_REFUSED;
    }
    return judge(sent, {200, 250}, {{202, FTP_CHMOD_UNSUPPORTED}, {550, FTP_REFUSED}});
}

// Takes the mode from chmod_mode, which leaves a path as the only argument, the form in which
// apply_recursively calls dir_action.
int ftp_control::chmod_path(std::string_view path) { return chmod(path, chmod_mode.view()); }

// ---- the remote tree

int ftp_control::set_current_path(std::string_view path, bool make_current) {
    // Walks the path folder by folder, from the root when it starts with a slash and otherwise
    // from current_node, and creates the folders the tree does not have yet. Without make_current
    // it only makes sure that the nodes exist.
    vxfile_node* node;
    std::string_view rest = path;
    if (!rest.empty() && rest.front() == '/') {
        node = ensure_root();
        rest.remove_prefix(1);
    } else {
        if (!current_node) current_node = ensure_root();
        node = current_node;
    }
    while (!rest.empty()) {
        size_t cut = rest.find('/');
        if (cut == std::string_view::npos) cut = rest.size();
        const std::string_view part = rest.substr(0, cut);
        // Skips the slash too when there is one: "a/b" loses two characters and leaves "b", which
        // then loses just its one.
        rest.remove_prefix(cut < rest.size() ? cut + 1 : cut);
        // Doubled or trailing slashes give empty parts, which must not become nameless folders.
        // "." and ".." do not move the walk either.
        if (part.empty() || part == "." || part == "..") continue;
        vxfile_node* child = node->first_child_node();
        while (child && !(child->is_dir && child->name.text().view() == part)) child = child->next_node();
        if (!child) {
            auto created = std::make_unique<vxfile_node>();
            created->name.assign_bytes(part.data(), static_cast<int>(part.size()));
            created->is_dir = 1;
            child = created.get();
            // The tree takes ownership; child stays usable as a plain pointer for the next step
            // down.
            tree.insert_first_child(created.release(), node);
        }
        node = child;
    }
    if (make_current) {
        current_node = node;
        current_path.assign_bytes(path.data(), static_cast<int>(path.size()));
    }
    return 0;
}

// ---- node operations

int ftp_control::delete_node(vxfile_node* node) {
    if (!node) return 0;
    const std::string name = node->name.str();
    // A link to a folder is deleted as a file, so the walk never enters it and the contents of its
    // target stay.
    if (node->is_dir && !node->is_link()) return apply_recursively(name);
    return delete_file(name);
}

int ftp_control::chmod_node(vxfile_node* node) {
    if (!node) return 0;
    const std::string name = node->name.str();
    if (node->is_link()) tree.resolve_link(node);
    if (node->is_dir) {
        // The tree knows no target for this link, so the server is asked: if the folder can be
        // entered, we step back up and walk it. A refusal falls through to a plain chmod of the
        // name; other errors end the operation.
        if (node->is_link() && !vxfile_tree::link_target_of(node)) {
            int r = change_directory(name);
            if (r == 0) {
                r = change_directory("");
                return r ? r : apply_recursively(name);
            }
            if (r != FTP_REFUSED) return r;
        } else if (!node->is_link() || !vxfile_tree::is_link_loop(node)) {
            // Real folders and links with a known target are walked. A link that forms a loop gets
            // the single chmod below, since walking it would not end.
            return apply_recursively(name);
        }
    }
    return chmod(name, chmod_mode.view());
}

int ftp_control::apply_recursively(std::string_view path) {
    busy_scope scope(*this);
    auto aborted = [this] { return abort_flag && abort_flag->load() != 0; };
    auto status = [this](int phrase, std::string_view text) {
        if (!status_hook) return;
        const char* p = phrases ? phrases->phrase(phrase) : nullptr;
        vxval line(str(p ? p : "", text));
        status_hook(status_context, line);
    };
    // Returns before the counter is raised, so it stays balanced. The bound is needed because
    // child_action may call this method again for each subfolder, as delete_node does.
    if (recursion_depth_ >= max_recursion_depth) {
        failure_text.assign(str(path, "\r\n").c_str());
        return FTP_RECURSIVE_FAILED;
    }
    ++recursion_depth_;
    const std::string saved = current_path.str();
    vxfile_node* start = current_node;
    bool returned = false;
    status(39, path);
    int r = change_directory(path);
    // The folder entered must lie below the one we came from; a server that answers with
    // another place (a link back up, say) would have us list and walk a folder twice.
    if (r == 0 && start && !strictly_below(current_node, start)) r = FTP_REFUSED;
    if (r == 0) {
        if (aborted()) {
            r = FTP_CANCELLED;
        } else {
            status(40, path);
            r = list_directory("");
        }
        if (r == 0) {
            vxfile_node* folder = current_node;
            // next_node() is read from the child after its action has run, so child_action must
            // leave the node in the tree.
            for (vxfile_node* child = folder->first_child_node(); child; child = child->next_node()) {
                if (aborted()) {
                    r = FTP_CANCELLED;
                    break;
                }
                status(41, child->name.view());
                r = (this->*child_action)(child);
                if (r) break;
            }
        }
        if (r == 0) {
            if (aborted()) {
                r = FTP_CANCELLED;
            } else {
                status(43, saved);
                // The folder is left before dir_action runs, because delete_node and chmod_node
                // pass its plain name, which only resolves from the parent.
                r = change_directory(saved);
                // Set even when the change failed, so that the clean-up at the end does not try it
                // a second time.
                returned = true;
                if (r == 0) {
                    if (aborted()) {
                        r = FTP_CANCELLED;
                    } else {
                        const char* p = phrases ? phrases->phrase(44) : nullptr;
                        if (status_hook) {
                            vxval line(p ? p : "");
                            status_hook(status_context, line);
                        }
                        r = (this->*dir_action)(path);
                    }
                }
            }
        }
    }
    // The server's words must be saved before the change back below brings a new reply. Outer
    // levels then see FTP_RECURSIVE_FAILED instead of FTP_REFUSED, so they do not overwrite the
    // text of the innermost failure.
    if (r == FTP_REFUSED) {
        reply_text(failure_text);
        r = FTP_RECURSIVE_FAILED;
    }
    // The result is ignored on purpose: r has to keep the first failure.
    if (!returned && !saved.empty() && logged_in) change_directory(saved);
    --recursion_depth_;
    return r;
}

int ftp_control::detect_time_difference() {
    busy_scope scope(*this);
    // An earlier difference is dropped at once, even if the measurement then fails. Beside the
    // usual codes this method returns 1 without a current folder, 2 without a temporary file name
    // and 3 when the uploaded file is missing from the listing.
    time_difference = 0;
    if (!current_node) return 1;
    // Machine listings give UTC: there is no difference to find, and no file to upload for it.
    if (uses_mlsd()) {
        republish_site();
        return 0;
    }
    int r = 0;
    // The name check below looks only at the tree, so the folder's contents must be known first.
    if (current_node->needs_listing) {
        r = list_directory("");
        if (r) return r;
    }
    if (!unique_file_name(local_path, true)) return 2;
    cancel = 0;
    queue_item = nullptr;
    direction = 0;
    transfer_type = 0;
    std::string name = local_path.str();
    name = name.substr(name.find_last_of('/') + 1);
    // Keeps the upload from overwriting a file on the server: while the name is taken a "1" is
    // added, so "probe" becomes "probe1", then "probe11".
    auto has_child = [this](const std::string& n) {
        for (vxfile_node* c = current_node->first_child_node(); c; c = c->next_node())
            if (c->name.text().view() == n) return true;
        return false;
    };
    while (has_child(name)) name += "1";
    remote_path.assign(name.c_str());
    const int64_t t0 = unix_now();
    r = transfer(false, name, TRANSFER_BINARY, &ftp_control::store);
    const bool stored = r == 0;
    if (stored) {
        const int64_t t1 = unix_now();
        auto listed = [this, &name]() -> vxfile_node* {
            for (vxfile_node* c = current_node->first_child_node(); c; c = c->next_node())
                if (c->name.text().view() == name) return c;
            return nullptr;
        };
        r = list_directory(name);
        // Some servers take "LIST <options> <name>" for one path and refuse it, or list
        // nothing: the whole folder, which they list with the same options, has the file too.
        if ((r == FTP_UNEXPECTED_REPLY || r == FTP_REFUSED || (r == 0 && !listed())) && logged_in)
            r = list_directory("");
        if (r == 0) {
            vxfile_node* found = listed();
            if (!found) {
                r = 3;
            } else {
                const int64_t m = found->modified;
                // The file was stamped at some moment between t0 and t1, so the differences to
                // both are averaged. With t0 = 1000, t1 = 1010 and a listed time of 4605 this is
                // (3605 + 3595) / 2 = 3600, a server one hour ahead.
                time_difference = static_cast<int32_t>(((m - t0) + (m - t1)) / 2);
            }
        }
        // Sent whatever the listing gave, since the upload itself succeeded; an earlier error in r
        // takes precedence over this one.
        const int deleted = send_command(str("DELE ", name));
        if (r == 0) r = deleted;
    }
    ::delete_file(local_path);  // the local temporary file, in every case
    // What is queued from now on takes the difference found along with the site.
    republish_site();
    return r;
}

// ---- messages

void ftp_control::error_text(int code, vxval& out) {
    const ftp_message_form form = message_form(code);
    std::string text;
    if (form.phrase) {
        const char* p = phrases ? phrases->phrase(form.phrase) : nullptr;
        if (p) {
            text = p;
        } else {
            // Without a phrase the bare number still identifies the error, and the colon is added
            // only when a detail follows.
            text = "Error " + std::to_string(code);
            if (form.extra != ftp_message_form::NONE) text += ": ";
        }
    }
    vxval lines;
    switch (form.extra) {
        case ftp_message_form::NONE:
            break;
        case ftp_message_form::REPLY:
        case ftp_message_form::REPLY_ONLY:
            reply_text(lines);
            text += lines.str();
            break;
        case ftp_message_form::FAILURE_TEXT:
            text += failure_text.str();
            break;
        case ftp_message_form::HOST:
            text += dialled_host_;
            break;
        case ftp_message_form::HOST_PORT:
            // An IPv6 address in brackets, as in a URL: its colons would run into the port's.
            if (dialled_host_.find(':') != std::string::npos && dialled_host_.front() != '[')
                text += "[" + dialled_host_ + "]";
            else
                text += dialled_host_;
            text += ":";
            text += std::to_string(dialled_port_);
            break;
        case ftp_message_form::SYSTEM_ERROR:
            text += dialled_host_;
            text += " (";
            // These codes are system error numbers shifted by FTP_SYSTEM_ERROR_BASE; subtracting
            // it gives back the number strerror expects.
            text += std::strerror(code - FTP_SYSTEM_ERROR_BASE);
            text += ")";
            break;
    }
    if (code == FTP_BAD_COMMAND_TEXT) text += ": line break in a command";
    out.assign_bytes(text.data(), static_cast<int>(text.size()));
}
