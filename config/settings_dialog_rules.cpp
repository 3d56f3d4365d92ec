/*
 * Moves settings between global_ftp_settings and the plain values a dialog edits, keeping numbers
 * in range on the way. read_dialog_values fills a settings_dialog_values and store_dialog_values
 * writes one back, with clamp_to and clamp_field applying the limits. Typed numbers such as the
 * port and the idle time travel as text and are parsed by leading_integer. The firewall values
 * concern the first proxy only. A settings_dialog_undo must be built before store_dialog_values
 * runs, since its constructor copies the state that restore later puts back.
 */
#include "config/settings_dialog_rules.h"

#include <limits>

#include "browsers/file_tree.h"
#include "config/global_ftp_settings.h"

namespace {

std::string text_of(const vxval& value) {
    // The conversion to a string changes the value in place, so it is done on a copy and the
    // setting keeps its own type.
    vxval copy(value);
    copy.convert(VX_STRING);
    return copy.str();
}

// Assigns only a changed text: a connection may be reading the proxy's fields.
void assign_if_changed(vxval& field, const std::string& text) {
    // A field that is not a string yet is assigned even when its text matches, so it is stored as
    // a string afterwards.
    if (field.is_string() && text_of(field) == text) return;
    field.assign_bytes(text.data(), static_cast<int>(text.size()));
}

void assign_text(vxval& field, const std::string& text) {
    field.assign_bytes(text.data(), static_cast<int>(text.size()));
}

}  // namespace

// Parsing stops at the first character that is not a digit: "12abc" gives 12, while "abc", "-" and
// an empty text give 0.
int32_t leading_integer(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    // One more than the largest int32_t, because the negative side reaches 2147483648.
    constexpr int64_t limit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping after each digit keeps the next multiplication far inside 64 bits, however many
        // digits follow.
        if (value > limit) value = limit;
    }
    if (negative) value = -value;
    // Only a positive value can still be one too large here: "2147483648" becomes 2147483647,
    // while "-2147483648" is kept exactly.
    if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

int32_t clamp_to(int32_t value, int_range range) {
    if (value < range.low) return range.low;
    if (value > range.high) return range.high;
    return value;
}

// The value is parsed, clamped and printed again, so the text always matches the value. With
// idle_range, "5" gives 10 and the text "10"; an empty text parses as 0 and also gives "10".
clamped_field clamp_field(std::string_view text, int_range range) {
    clamped_field out;
    out.value = clamp_to(leading_integer(text), range);
    out.text = std::to_string(out.value);
    // Compares texts, not numbers: "007" within 0 to 30 has the value 7 but still asks for a
    // rewrite to "7".
    out.rewrite = out.text != text;
    return out;
}

clamped_field normalise_port(std::string_view text) {
    // 0 stays allowed so that an empty or half-typed field has a value; firewall_page_complete is
    // where 0 is refused. "70000" becomes 65535.
    return clamp_field(text, {0, max_port});
}

int32_t default_port_for_type(int32_t type) {
    // The lower bound matters because settings_dialog_values starts with type -1, which must fall
    // through to 0.
    if (type >= 0 && type <= PROXY_FIREWALL_LAST) return 21;
    if (type == PROXY_SOCKS4 || type == PROXY_SOCKS5) return 1080;
    return 0;
}

bool commands_apply_to_type(int32_t type) {
    return type >= 0 && type <= PROXY_FIREWALL_LAST;
}

bool firewall_box_checked(int32_t default_proxy_type) {
    return default_proxy_type == PROXY_USE_DEFAULT;
}

int32_t proxy_use_from_box(bool checked) {
    return checked ? PROXY_USE_DEFAULT : PROXY_USE_NONE;
}

// Accepts CR LF, a lone CR and a lone LF as one line break each, so text that already has CR LF
// does not get its breaks doubled: "a\nb\r\nc" becomes "a\r\nb\r\nc".
std::string commands_for_storage(std::string_view shown) {
    std::string out;
    out.reserve(shown.size() + 8);
    for (size_t i = 0; i < shown.size(); ++i) {
        const char c = shown[i];
        if (c == '\r' || c == '\n') {
            // Steps over the LF of a pair, which would otherwise be counted as a second break.
            if (c == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n') ++i;
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

// The reverse of commands_for_storage: a CR LF pair or a lone CR becomes one LF, and a lone LF
// passes through unchanged.
std::string commands_for_display(std::string_view stored) {
    std::string out;
    out.reserve(stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        const char c = stored[i];
        if (c == '\r') {
            if (i + 1 < stored.size() && stored[i + 1] == '\n') ++i;
            out += '\n';
        } else {
            out += c;
        }
    }
    return out;
}

// Sets or clears the four known bits one by one on top of the previous value. With 19 (16 + 2 + 1)
// before and only the first box checked, the result is 17: bit 2 is cleared and the unknown bit 16
// survives.
int32_t sounds_from_boxes(int32_t previous, const bool boxes[4]) {
    int32_t out = previous;
    for (int i = 0; i < 4; ++i) {
        if (boxes[i]) out |= sound_bits[i];
        else out &= ~sound_bits[i];
    }
    return out;
}

bool firewall_page_complete(const settings_dialog_values& v) {
    if (!v.firewall_enabled) return true;
    // A host of spaces and tabs counts as missing, and so does an empty one, for which the search
    // also finds nothing.
    const bool blank_host = v.host.find_first_not_of(" \t") == std::string::npos;
    // The port is judged after clamping, so "abc" and "-5" become 0 and fail, while "70000" counts
    // as 65535 and passes.
    return !blank_host && normalise_port(v.port).value >= 1;
}

int32_t name_sort_after_settings(int32_t sort_key, bool case_insensitive) {
    // Both name keys are tested, since the sort may be in either form when the setting changes.
    if (sort_key != SORT_NAME && sort_key != SORT_NAME_NOCASE) return sort_key;
    return case_insensitive ? SORT_NAME_NOCASE : SORT_NAME;
}

void read_dialog_values(const global_ftp_settings& s, settings_dialog_values& v) {
    v.passive = s.is_passive;
    v.passive_to_port = s.allow_passive_drop_to_port;
    // Clamped on reading too, so a value outside the range in the settings is never handed to the
    // dialog.
    v.threads = clamp_to(s.max_download_threads, threads_range);
    v.tries = clamp_to(s.retry_count, tries_range);
    // Shown as stored, without a clamp; store_dialog_values brings it into range. The sync
    // interval is treated the same way.
    v.idle = std::to_string(s.idle_timeout);
    v.delete_confirmation = s.delete_confirm_prompt;
    v.delete_to_trash = s.local_delete_to_recycler;
    v.insensitive_sort = s.case_insensitive_sort;
    v.set_file_time = s.set_remote_time_on_download;
    v.sync_interval = std::to_string(s.sync_time_equal_interval);
    v.download_log = s.do_download_log;
    v.download_log_file = text_of(s.download_file_name);
    v.log_format = text_of(s.download_log_format);
    v.command_log = s.do_command_log;
    v.command_log_file = text_of(s.command_log_file_name);
    v.failure_popups = s.download_failures_popups;
    for (int i = 0; i < 4; ++i) v.sounds[i] = (s.sounds & sound_bits[i]) != 0;
    v.existing_action = clamp_to(s.existing_target_action, existing_target_range);
    v.download_limit = std::to_string(clamp_to(s.download_limit_kib, speed_limit_range));
    v.upload_limit = std::to_string(clamp_to(s.upload_limit_kib, speed_limit_range));

    // This flag and have_proxy are set even when there is no proxy; the remaining firewall values
    // need a record to read from.
    v.firewall_enabled = firewall_box_checked(s.proxies.default_proxy_type);
    const ftp_proxy* p = s.proxies.first();
    v.have_proxy = p != nullptr;
    if (!p) return;
    v.firewall_type = p->type;
    v.host = text_of(p->proxy_host);
    v.port = std::to_string(p->proxy_port);
    v.user = text_of(p->proxy_username);
    // A password still in its stored form is not shown (it is not the password).
    v.password = p->password_enciphered ? std::string() : text_of(p->proxy_password);
    // Cleared after loading, so that storing without an edit leaves the proxy's password alone,
    // even when the password shown is empty because it is enciphered.
    v.password_edited = false;
    v.commands = commands_for_display(text_of(p->ftp_command));
}

int32_t store_dialog_values(const settings_dialog_values& v, global_ftp_settings& s) {
    s.is_passive = v.passive;
    s.allow_passive_drop_to_port = v.passive_to_port;
    s.max_download_threads = clamp_to(v.threads, threads_range);
    s.retry_count = clamp_to(v.tries, tries_range);
    // The text is parsed and clamped in one step; the corrected text is not needed here because
    // the caller gets the number back.
    s.idle_timeout = clamp_field(v.idle, idle_range).value;
    s.delete_confirm_prompt = v.delete_confirmation;
    s.local_delete_to_recycler = v.delete_to_trash;
    s.case_insensitive_sort = v.insensitive_sort;
    s.local_sort = name_sort_after_settings(s.local_sort, v.insensitive_sort);
    s.remote_sort = name_sort_after_settings(s.remote_sort, v.insensitive_sort);
    s.set_remote_time_on_download = v.set_file_time;
    s.sync_time_equal_interval = clamp_field(v.sync_interval, sync_interval_range).value;
    s.do_download_log = v.download_log;
    assign_text(s.download_file_name, v.download_log_file);
    assign_text(s.download_log_format, v.log_format);
    s.do_command_log = v.command_log;
    assign_text(s.command_log_file_name, v.command_log_file);
    s.download_failures_popups = v.failure_popups;
    // The current setting is passed in as the previous value, which preserves the bits that have
    // no box.
    s.sounds = sounds_from_boxes(s.sounds, v.sounds);
    s.existing_target_action = clamp_to(v.existing_action, existing_target_range);
    s.download_limit_kib = clamp_field(v.download_limit, speed_limit_range).value;
    s.upload_limit_kib = clamp_field(v.upload_limit, speed_limit_range).value;

    s.proxies.default_proxy_type = proxy_use_from_box(v.firewall_enabled);
    ftp_proxy* p = s.proxies.first();
    // With an empty collection a record is created even when the firewall is switched off, so the
    // typed host, port and commands are kept.
    if (!p) {
        p = s.proxies.add_new();
        // Sites that use "the default proxy" must find this one.
        if (!s.proxies.default_proxy()) s.proxies.set_default(p);
    }
    if (p->type != v.firewall_type) p->type = v.firewall_type;
    assign_if_changed(p->proxy_host, v.host);
    const int32_t port = normalise_port(v.port).value;
    if (p->proxy_port != port) p->proxy_port = port;
    assign_if_changed(p->proxy_username, v.user);
    // While the stored form is enciphered, comparing it with the typed text says nothing, so an
    // edited password then replaces it without a comparison.
    if (v.password_edited && (p->password_enciphered || text_of(p->proxy_password) != v.password))
        p->set_password(vxval(std::string_view(v.password)));
    // Converted before the comparison: the stored text has CR LF, so comparing the LF form would
    // report a change for each template of several lines.
    assign_if_changed(p->ftp_command, commands_for_storage(v.commands));
    // The clamped number, not the typed one: "5" gives 10.
    return s.idle_timeout;
}

// Copies the raw settings without clamping, so a value outside the dialog's ranges comes back
// exactly as it was.
settings_dialog_undo::settings_dialog_undo(const global_ftp_settings& s)
    : passive_(s.is_passive),
      passive_to_port_(s.allow_passive_drop_to_port),
      threads_(s.max_download_threads),
      tries_(s.retry_count),
      idle_(s.idle_timeout),
      delete_confirmation_(s.delete_confirm_prompt),
      delete_to_trash_(s.local_delete_to_recycler),
      insensitive_sort_(s.case_insensitive_sort),
      set_file_time_(s.set_remote_time_on_download),
      sync_interval_(s.sync_time_equal_interval),
      download_log_(s.do_download_log),
      command_log_(s.do_command_log),
      failure_popups_(s.download_failures_popups),
      download_log_file_(text_of(s.download_file_name)),
      log_format_(text_of(s.download_log_format)),
      command_log_file_(text_of(s.command_log_file_name)),
      sounds_(s.sounds),
      existing_action_(s.existing_target_action),
      download_limit_(s.download_limit_kib),
      upload_limit_(s.upload_limit_kib),
      local_sort_(s.local_sort),
      remote_sort_(s.remote_sort),
      proxy_use_(s.proxies.default_proxy_type),
      default_key_(text_of(s.proxies.default_key)),
      had_proxy_(!s.proxies.empty()) {
    // Copies the whole record, including the enciphered flag. With no proxy first_ keeps its
    // defaults, and restore does not read it because had_proxy_ is false.
    if (const ftp_proxy* p = s.proxies.first()) first_ = *p;
}

// Puts back each captured field. Proxy fields are written only where they differ, as in
// store_dialog_values, so a connection reading an unchanged one is not disturbed.
void settings_dialog_undo::restore(global_ftp_settings& s) const {
    s.is_passive = passive_;
    s.allow_passive_drop_to_port = passive_to_port_;
    s.max_download_threads = threads_;
    s.retry_count = tries_;
    s.idle_timeout = idle_;
    s.delete_confirm_prompt = delete_confirmation_;
    s.local_delete_to_recycler = delete_to_trash_;
    s.case_insensitive_sort = insensitive_sort_;
    s.set_remote_time_on_download = set_file_time_;
    s.sync_time_equal_interval = sync_interval_;
    s.do_download_log = download_log_;
    s.do_command_log = command_log_;
    s.download_failures_popups = failure_popups_;
    assign_text(s.download_file_name, download_log_file_);
    assign_text(s.download_log_format, log_format_);
    assign_text(s.command_log_file_name, command_log_file_);
    s.sounds = sounds_;
    s.existing_target_action = existing_action_;
    s.download_limit_kib = download_limit_;
    s.upload_limit_kib = upload_limit_;
    s.local_sort = local_sort_;
    s.remote_sort = remote_sort_;
    if (!had_proxy_) {
        // The proxy made by store_dialog_values; nothing else can point at it yet.
        s.proxies.clear();
    } else if (ftp_proxy* p = s.proxies.first()) {
        if (p->type != first_.type) p->type = first_.type;
        assign_if_changed(p->proxy_host, text_of(first_.proxy_host));
        if (p->proxy_port != first_.proxy_port) p->proxy_port = first_.proxy_port;
        assign_if_changed(p->proxy_username, text_of(first_.proxy_username));
        // The password and its flag belong together: if either differs, both are put back, or an
        // enciphered form could be taken for a plain password.
        if (p->password_enciphered != first_.password_enciphered ||
            text_of(p->proxy_password) != text_of(first_.proxy_password)) {
            // Assigned directly rather than through set_password, because the captured value may
            // be in its enciphered form and has to return as it was.
            p->proxy_password = first_.proxy_password;
            p->password_enciphered = first_.password_enciphered;
        }
        assign_if_changed(p->ftp_command, text_of(first_.ftp_command));
    }
    // The raw number is restored, so a per-site choice of 2 that storing had turned into 0 or 1 is
    // 2 again.
    s.proxies.default_proxy_type = proxy_use_;
    assign_text(s.proxies.default_key, default_key_);
}
