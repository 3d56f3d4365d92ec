/*
 * Turns finished transfers and FTP dialogue lines into single lines of text and appends them to
 * two files. log_files checks under its own lock whether a log is on, then passes the formatted
 * line to an append_only_file, which opens its file on the first write and has a separate lock. A
 * failure comes back as an errno plus a flag, and the flag makes write call the error hook.
 * configure has to come first, since both logs start switched off.
 */
#include "config/log_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "config/global_ftp_settings.h"
#include "config/log_portion.h"
#include "config/vxlang.h"
#include "ftp/ftp_reply.h"

namespace {

constexpr int PHRASE_CANT_WRITE_LOCAL_FILE = 118;

// Appends text with every control character but TAB turned into "?".
void append_clean(std::string& out, std::string_view text) {
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and so below 0x20 without the
        // cast, and the UTF-8 letters of a path would turn into question marks.
        const auto b = static_cast<unsigned char>(c);
        out.push_back((b < 0x20 && c != '\t') || b == 0x7f ? '?' : c);
    }
}

void append_time(std::string& out, int32_t when) {
    const time_t t = when;
    struct tm local {};
    // Starts empty, so a time that localtime_r can't convert adds nothing to the line.
    char text[32] = "";
    if (localtime_r(&t, &local)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    out.append(text);
}

std::string_view without_line_end(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

}  // namespace

// An empty name gives an empty path, which append_line later answers with ENOENT. The folder is
// known to be non-empty after the second test, so back() is allowed; "/opt/app" and "a.log" give
// "/opt/app/a.log".
std::string log_file_path(std::string_view program_folder, std::string_view name) {
    if (name.empty()) return {};
    if (name.front() == '/' || program_folder.empty()) return std::string(name);
    std::string path(program_folder);
    if (path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

std::string format_transfer_line(std::string_view format, const transfer_record& record) {
    std::string out;
    out.reserve(format.size() + record.local_path.size() + record.remote_path.size() + 64);
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%' || i + 1 == format.size()) {
            out.push_back(c);
            continue;
        }
        const char token = format[i + 1];
        switch (token) {
            case 't': append_time(out, record.ended); break;
            case 'x': out.append(record.download ? "download" : "upload"); break;
            case 'c': out.append(record.finished ? "ok" : "failed"); break;
            case 'r': append_clean(out, without_line_end(record.result)); break;
            case 'f': append_clean(out, record.local_path); break;
            case 'F': append_clean(out, record.remote_path); break;
            case 'h': append_clean(out, record.host); break;
            case 'u': append_clean(out, record.user); break;
            case 'B': out.append(std::to_string(record.bytes)); break;
            case 'S': out.append(std::to_string(record.size)); break;
            case 'T': out.append(std::to_string(record.seconds)); break;
            case '%': out.push_back('%'); break;
            default:
                // Unknown: the "%" stays and the next character is read as ordinary text.
                out.push_back('%');
                // Continues the for loop and skips the extra ++i below, so "%q" gives the percent
                // sign now and the q in the next round. In "%q%x" the %x is therefore still
                // replaced.
                continue;
        }
        ++i;
    }
    return out;
}

std::string format_command_line(int32_t when, int kind, std::string_view text) {
    std::string out = "[";
    append_time(out, when);
    out.append("] ");
    out.append(log_style(kind).mark);
    text = without_line_end(text);
    // The connection masks PASS already; a line given here by another producer must not leak it.
    if (kind == LOG_LINE_COMMAND) {
        append_clean(out, mask_for_log(text));
    } else {
        append_clean(out, text);
    }
    return out;
}

// ---- append_only_file

append_only_file::~append_only_file() { close(); }

void append_only_file::set_path(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    // The same path again keeps the descriptor open and the failure report spent; only a different
    // path starts afresh.
    if (path == path_) return;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_ = path;
    failure_reported_ = false;
}

std::string append_only_file::path() const {
    std::lock_guard<std::mutex> guard(lock_);
    return path_;
}

void append_only_file::close() {
    std::lock_guard<std::mutex> guard(lock_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int append_only_file::append_line(std::string_view text, bool& report_due) {
    report_due = false;
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    std::lock_guard<std::mutex> guard(lock_);
    int error = 0;
    if (path_.empty()) {
        error = ENOENT;
    } else {
        // O_APPEND places each write at the current end of the file even when another process has
        // added to it, and O_CLOEXEC keeps the descriptor out of programs started by exec.
        if (fd_ < 0) fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) error = errno;
    }
    size_t done = 0;
    while (error == 0 && done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 sets no errno and could make the loop spin, so it counts as EIO. After a
        // short write, say 6 of 10 bytes, the next round sends the remaining 4.
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (error && !failure_reported_) {
        failure_reported_ = true;
        report_due = true;
    }
    // A file that failed is opened again on the next line (the disk may have room by then).
    if (error && fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    return error;
}

// ---- log_files

void log_files::configure(const stored_ftp_settings& settings, std::string_view program_folder) {
    // These vxvals must live until the inner configure returns, because it is given views of them;
    // it copies the format into format_.
    vxval transfer_name(settings.download_file_name);
    vxval format(settings.download_log_format);
    vxval command_name(settings.command_log_file_name);
    configure(settings.do_download_log, transfer_name.view(), format.view(), settings.do_command_log,
              command_name.view(), program_folder);
}

void log_files::configure(bool transfer_log, std::string_view transfer_name, std::string_view format,
                          bool command_log, std::string_view command_name, std::string_view program_folder) {
    transfer_file_.set_path(log_file_path(program_folder, transfer_name));
    command_file_.set_path(log_file_path(program_folder, command_name));
    std::lock_guard<std::mutex> guard(lock_);
    transfer_on_ = transfer_log;
    command_on_ = command_log;
    format_.assign(format);
    // Takes the file's lock while holding lock_. write never holds the two together, so the
    // opposite order can't occur and deadlock.
    if (!transfer_on_) transfer_file_.close();
    if (!command_on_) command_file_.close();
}

void log_files::set_error_hook(log_error_hook hook, void* context, const vxlang* phrases) {
    std::lock_guard<std::mutex> guard(lock_);
    error_hook_ = hook;
    error_context_ = context;
    phrases_ = phrases;
}

bool log_files::transfer_log_on() const {
    std::lock_guard<std::mutex> guard(lock_);
    return transfer_on_;
}

bool log_files::command_log_on() const {
    std::lock_guard<std::mutex> guard(lock_);
    return command_on_;
}

std::string log_files::transfer_log_path() const { return transfer_file_.path(); }
std::string log_files::command_log_path() const { return command_file_.path(); }

bool log_files::write(append_only_file& file, std::string_view line) {
    bool report_due = false;
    const int error = file.append_line(line, report_due);
    if (!report_due) return error == 0;
    log_error_hook hook;
    void* context;
    const vxlang* phrases;
    {
        // The three are copied together, so that a set_error_hook on another thread can't pair a
        // new hook with an old context.
        std::lock_guard<std::mutex> guard(lock_);
        hook = error_hook_;
        context = error_context_;
        phrases = phrases_;
    }
    if (hook) {
        // Outside every lock: the hook may well lead back here with its own line (the command
        // log of this very failure), which then fails quietly because it was reported.
        const char* phrase = phrases ? phrases->phrase(PHRASE_CANT_WRITE_LOCAL_FILE) : nullptr;
        vxval text(phrase ? phrase : "Can't write the local file.");
        text.append(" ");
        text.append(file.path());
        text.append(": ");
        text.append(std::strerror(error));
        text.append("\r\n");
        vxarr lines;
        lines.push(text);
        hook(context, lines, LOG_LINE_ERROR);
    }
    return false;
}

bool log_files::write_transfer(const transfer_record& record) {
    std::string line;
    {
        // Formatting needs lock_ because configure may replace format_. The lock is released
        // before write, which locks the same non-recursive mutex when it has a failure to report.
        std::lock_guard<std::mutex> guard(lock_);
        if (!transfer_on_) return true;
        line = format_transfer_line(format_, record);
    }
    return write(transfer_file_, line);
}

bool log_files::write_command_lines(const vxarr& lines, int kind) {
    if (!command_log_on()) return true;
    const int32_t now = static_cast<int32_t>(std::time(nullptr));
    bool ok = true;
    for (const vxarrnode* n = lines.first_node(); n; n = n->next) {
        // Declared outside the branch because text may point into it until format_command_line has
        // run.
        vxval copy;
        std::string_view text;
        if (n->value.is_string()) {
            text = n->value.text().view();
        } else {
            copy = n->value;
            text = copy.view();
        }
        // A failed line doesn't end the loop: the next one opens the file again and may succeed.
        if (!write(command_file_, format_command_line(now, kind, text))) ok = false;
    }
    return ok;
}

void log_to_files(void* context, vxarr& lines, int kind) {
    auto* tee = static_cast<log_tee*>(context);
    if (!tee) {
        lines.clear();
        return;
    }
    // The file comes first, since the next hook gets the list by reference and may empty it. The
    // result is ignored, so a log that can't be written doesn't keep the lines from the next hook.
    if (tee->files) tee->files->write_command_lines(lines, kind);
    if (tee->next) {
        tee->next(tee->next_context, lines, kind);
    } else {
        lines.clear();
    }
}
