/*
 * Prepares a connection from the program's own settings and stored sites, and logs what is done
 * with it. load_settings comes first, since it stores the program folder and phrases that the
 * other methods rely on. use_site then unlocks the master key, loads the sites and copies the
 * chosen one into the connection, while apply_defaults fills in the general options. attach_logs
 * puts the log files in front of the connection's log hook, and log_transfer reports each finished
 * transfer both to that hook and to the transfer log.
 */
#include "app/cli/cli_site.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "app/cli/cli_credentials.h"
#include "config/ftp_profile_store.h"
#include "config/log_portion.h"
#include "config/vxlang.h"
#include "foundation/master_key.h"
#include "platform/registry.h"

namespace {

constexpr int PHRASE_ENTER_MASTER_PASSWORD = 238;
constexpr int PHRASE_MASTER_KEY_FAILED = 243;

// The fallback serves both without a phrase table and when the table has no text for n.
std::string phrase_or(const vxlang* phrases, int n, const char* fallback) {
    const char* text = phrases ? phrases->phrase(n) : nullptr;
    return text ? text : fallback;
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string text_of(const vxval& value) {
    vxval copy(value);
    return copy.str();
}

// The labels from below the top group down to node, joined with "/".
std::string label_path(const ftp_profile* node, const ftp_profile* top) {
    std::vector<const ftp_profile*> chain;
    // Collected from the node upwards and then read backwards: Files in the group Work gives the
    // chain Files, Work and the path "Work/Files". The top group's own label is left out.
    for (const ftp_profile* n = node; n && n != top; n = static_cast<const ftp_profile*>(n->parent)) chain.push_back(n);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!path.empty()) path.push_back('/');
        path += text_of((*it)->label);
    }
    return path;
}

}  // namespace

// Called back while the master key is being established, with the phrase table as context. When
// there is no terminal or the user cancels, text stays empty.
void ask_master_password_on_tty(void* context, vxval& text) {
    const auto* phrases = static_cast<const vxlang*>(context);
    text.assign("");
    std::string typed;
    if (read_secret_on_tty(phrase_or(phrases, PHRASE_ENTER_MASTER_PASSWORD, "Enter master password") + ": ", typed))
        text.assign_bytes(typed.data(), static_cast<int>(typed.size()));
    // The typed text must not stay behind in freed memory.
    wipe(typed);
}

cli_site::cli_site() : settings_(std::make_unique<global_ftp_settings>()) {}

cli_site::~cli_site() = default;

// The folder must end in "/", as file names are appended to it directly. A missing settings file
// is no error, but one that exists and fails to load is.
bool cli_site::load_settings(const std::string& program_folder, const vxlang* phrases, std::string& problem) {
    program_folder_ = program_folder;
    phrases_ = phrases;
    settings_->program_folder.assign(program_folder.c_str());
    const std::string path = program_folder + SETTINGS_FILE_NAME;
    settings_->file_path.assign(path.c_str());
    settings_loaded_ = true;
    if (!file_exists(path)) return true;  // built-in defaults
    if (settings_->load() == 0) return true;
    vxval message;
    settings_->load_failure_message(phrases, message);
    problem = message.str();
    return false;
}

// The order matters: the registry folder is set before the master key is looked for, and the key
// must be there before proxy passwords are deciphered and the profiles loaded.
bool cli_site::use_site(const std::string& label, ftp_control& connection, std::string& problem,
                        bool* password_missing) {
    if (password_missing) *password_missing = false;
    // The registry store and the files lie in the program folder, as for the program itself.
    set_registry_folder(program_folder_ + "registry");
    // The cast only gets the pointer through the void* context; the callback turns it back into a
    // const pointer.
    master_password_prompt prompt{ask_master_password_on_tty, const_cast<vxlang*>(phrases_)};
    int r = establish_master_key(*settings_, prompt);
    // Only a key that was not stored yet leads to a new one. Other failures end here, so that an
    // existing key is not replaced after, say, a wrong password.
    if (r == MASTER_KEY_NOT_STORED) r = create_master_key(*settings_);
    if (r != MASTER_KEY_OK) {
        problem = phrase_or(phrases_, PHRASE_MASTER_KEY_FAILED, "Can't unlock or create the master key.") + " (" +
                  std::to_string(r) + ")";
        return false;
    }
    settings_->proxies.decipher_passwords(settings_->master_key());

    vxval path((program_folder_ + "site_profiles.xml").c_str());
    vxval error;
    r = load_profiles(path, settings_->master_key(), phrases_, sites_, &error);
    // Other results go on to the search, which then reports that the site was not found.
    if (r == PROFILES_NOT_WELL_FORMED) {
        problem = "site_profiles.xml: " + error.str();
        return false;
    }
    const ftp_profile* top = sites_.root;
    ftp_profile* exact = nullptr;
    ftp_profile* by_label = nullptr;
    int label_matches = 0;
    for (ftp_profile* n = ftp_profile_tree::next_preorder(top); n; n = ftp_profile_tree::next_preorder(n)) {
        // Groups cannot be chosen, but their labels still count as parts of the path.
        if (n->kind != PROFILE_SITE && n->kind != PROFILE_BOOKMARK) continue;
        if (!exact && label_path(n, top) == label) exact = n;
        if (text_of(n->label) == label) {
            by_label = n;
            ++label_matches;
        }
    }
    // A full path wins over a bare label. With "Work/Files" and "Home/Files", the label "Files"
    // matches twice and is refused, while "Work/Files" is exact. A site "Files" directly below the
    // top is exact too, even if a group holds another.
    ftp_profile* chosen = exact ? exact : (label_matches == 1 ? by_label : nullptr);
    if (!chosen) {
        problem = label_matches > 1 ? "several sites are labelled \"" + label + "\"; give the path, e.g. Group/Site"
                                    : "no site \"" + label + "\" in site_profiles.xml";
        return false;
    }
    ftp_profile* source = connection_source(chosen);
    apply_with_proxy(*source, connection, settings_->proxies);
    // Tells the caller that a password has to come from elsewhere: the login is not anonymous, the
    // profile does not save one and none is present.
    if (password_missing)
        *password_missing = !source->anonymous_login && !source->save_password && source->password.view().empty();
    // When the connection data come from another entry, the chosen entry still decides the folder.
    // This must follow apply_with_proxy, which was given the source's data.
    if (source != chosen) connection.start_directory = chosen->directory;
    return true;
}

void cli_site::apply_defaults(ftp_control& connection, bool force_active, int timeout_seconds) const {
    const global_ftp_settings& s = *settings_;
    connection.passive = force_active ? 0 : (s.is_passive ? 1 : 0);
    connection.allow_passive_drop_to_port = s.allow_passive_drop_to_port ? 1 : 0;
    // The settings' idle time-out is the only time-out they keep: it bounds the waits on the
    // server as well as the keep-alive.
    int idle = s.idle_timeout;
    // Keeps the setting between 10 and 1800: 5 becomes 10 and 3600 becomes 1800. A time-out given
    // by the caller, even 0, is used as it is, but the keep-alive still follows the bounded
    // setting.
    if (idle < 10) idle = 10;
    if (idle > 1800) idle = 1800;
    connection.timeout = timeout_seconds >= 0 ? timeout_seconds : idle;
    connection.keep_alive_interval = idle;
    connection.listing_bounds = listing_limits_of(s);
}

uint32_t cli_site::transfer_type(int choice, bool site_run, std::string_view remote_path) {
    int type = choice;
    // Without a choice, only a run on a stored site follows the settings; otherwise the type is
    // binary.
    if (type == CLI_TYPE_UNSET) type = site_run ? settings_->transfer_type : CLI_TYPE_BINARY;
    if (type == CLI_TYPE_ASCII) return TRANSFER_ASCII;
    if (type != CLI_TYPE_AUTO) return TRANSFER_BINARY;
    if (!rules_loaded_) {
        // Set before the attempt, so that a bad rule file is reported once and not again for each
        // file.
        rules_loaded_ = true;
        std::string error;
        if (!rules_.load(program_folder_ + "ext.txt", error))
            std::fprintf(stderr, "vkqv-cli: ext.txt: %s\n", error.c_str());
    }
    // The rules see only the last part of the path: "/pub/a.txt" is looked up as "a.txt".
    const size_t slash = remote_path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? remote_path : remote_path.substr(slash + 1);
    return rules_.is_ascii(name) ? TRANSFER_ASCII : TRANSFER_BINARY;
}

// Call it once per connection, after the console's own hook is set: that hook is saved in tee_ as
// the next one, and a second call would make tee_ its own successor. The connection keeps a
// pointer to tee_, so this object must outlive its logging. The error hook is set even with the
// command log off, because files_ also writes the transfers.
void cli_site::attach_logs(ftp_control& connection, ftp_log_hook console, void* console_context) {
    files_.configure(*settings_, program_folder_);
    files_.set_error_hook(console, console_context, phrases_);
    if (!files_.command_log_on()) return;
    tee_.files = &files_;
    connection.log_kinds = ~0u;  // the command log keeps every line
    tee_.next = connection.log_hook;
    tee_.next_context = connection.log_context;
    connection.log_hook = log_to_files;
    connection.log_context = &tee_;
}

// The reply lines and the byte count are read from the connection as it stands, so log a transfer
// before using the connection again.
void cli_site::log_transfer(ftp_control& connection, bool download, std::string_view remote, std::string_view local,
                            int result, int32_t started) {
    std::string result_text;
    // A success is described by the server's last reply line, a failure by the connection's text
    // for the error code.
    if (result == 0) {
        const vxarrnode* last = connection.reply_lines.last_node();
        result_text = last ? text_of(last->value) : std::string();
    } else {
        vxval text;
        connection.error_text(result, text);
        result_text = text.str();
    }
    while (!result_text.empty() && (result_text.back() == '\n' || result_text.back() == '\r')) result_text.pop_back();
    if (connection.log_hook) {
        vxval line;
        // The line names the source of the transfer: the remote path of a download, the local path
        // of an upload.
        transfer_outcome_line(phrases_, download, result == 0, download ? remote : local, result_text, line);
        vxarr lines;
        lines.push(line);
        connection.log_hook(connection.log_context, lines, transfer_outcome_kind(download, result == 0));
    }
    const std::string host = text_of(connection.host);
    const std::string user = text_of(connection.user_name);
    transfer_record record;
    record.ended = static_cast<int32_t>(std::time(nullptr));
    record.download = download;
    record.finished = result == 0;
    record.result = result_text;
    record.local_path = local;
    record.remote_path = remote;
    record.host = host;
    record.user = user;
    record.bytes = connection.data_status;
    // Whole seconds; started must be Unix time like ended, so 100 and 107 give 7.
    record.seconds = record.ended - started;
    files_.write_transfer(record);
}
