#include "ftp/listing_parser.h"

#include <cstring>

#include <malloc.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <new>

#include "ftp/listing_modes.h"
#include "ftp/listing_time.h"
#include "ftp/ftp_reply.h"
#include "ftp/mlsd_parser.h"

namespace {

int refuse_name(listing_state& state, std::string_view name, int result) { return refuse_listed_name(state, name, result); }

constexpr const char* month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// How far back a date without a year may lie and still belong to last year (350 days).
constexpr int64_t previous_year_window = 30240000;

// Digit runs are capped so that hostile columns cannot overflow anything.
constexpr int64_t year_cap = 1000000;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A read position in one line; the line ends at its first CR or LF.
class line_cursor {
public:
    // Only the line end is cut off: a CR inside a name stays in it (and makes the name unsafe)
    // rather than cutting it short into the name of another file.
    explicit line_cursor(std::string_view line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        text_ = line;
    }

    std::string_view text() const { return text_; }
    bool at_end() const { return pos_ >= text_.size(); }
    int peek() const { return at_end() ? -1 : static_cast<unsigned char>(text_[pos_]); }
    size_t pos() const { return pos_; }
    void set_pos(size_t p) { pos_ = p < text_.size() ? p : text_.size(); }
    // Steps over n characters; false when fewer are left.
    bool step(size_t n) {
        if (text_.size() - pos_ < n) return false;
        pos_ += n;
        return true;
    }
    void skip_blanks() {
        while (!at_end() && text_[pos_] == ' ') ++pos_;
    }
    void skip_word() {
        while (!at_end() && text_[pos_] != ' ') ++pos_;
    }
    void skip_digits() {
        while (is_digit(peek())) ++pos_;
    }
    // Reads at most max_count digits; gives how many were read.
    int read_digits(int max_count, int64_t& value) {
        value = 0;
        int count = 0;
        while (count < max_count && is_digit(peek())) {
            value = value * 10 + (text_[pos_] - '0');
            ++pos_;
            ++count;
        }
        return count;
    }
    // Reads every digit, saturating at the largest 64-bit size.
    uint64_t read_size() {
        uint64_t value = 0;
        constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
        while (is_digit(peek())) {
            const auto d = static_cast<uint64_t>(text_[pos_] - '0');
            value = value > (max - d) / 10 ? max : value * 10 + d;
            ++pos_;
        }
        return value;
    }
    std::string_view rest() const { return text_.substr(pos_); }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

// "One or two digits (three fail)": a field of 1..max_count digits, not followed by another.
bool read_field(line_cursor& c, int max_count, int64_t& value) {
    const int count = c.read_digits(max_count + 1, value);
    return count >= 1 && count <= max_count;
}

int32_t listed_time(const listing_state& state) {
    return clamp_unix_seconds(static_cast<int64_t>(date_to_unix(state.date)) - state.time_difference);
}

void place_node(listing_state& state, std::unique_ptr<vxfile_node> owned) { place_listed_node(state, std::move(owned)); }

int parse_unix_line(line_cursor& c, listing_state& state);
int parse_dos_line(line_cursor& c, listing_state& state);

}  // namespace

int refuse_listed_name(listing_state& state, std::string_view name, int result) {
    // "." and ".." are ordinary entries of "ls -a" listings.
    if (name == "." || name == "..") return result;
    ++state.refused_count;
    if (state.refused_names.size() < listing_state::refused_kept) state.refused_names.emplace_back(name);
    return result;
}

void check_text(const vxval& text, size_t length) {
    if (static_cast<size_t>(text.text().length()) != length) throw std::bad_alloc();
}

void place_listed_node(listing_state& state, std::unique_ptr<vxfile_node> owned) {
    ++state.entries;
    state.memory += listed_node_bytes(*owned);
    vxfile_node* n = owned.release();
    vxfile_tree& tree = *state.tree;
    if (n->is_dir) {
        if (state.last_folder) tree.insert_after(n, state.last_folder);
        else tree.insert_first_child(n, state.folder);
        state.last_folder = n;
    } else {
        if (state.last_file) tree.insert_after(n, state.last_file);
        else tree.append_child(n, state.holder);
        n->parent = state.folder;
        state.last_file = n;
    }
}

namespace {

int parse_unix_line(line_cursor& c, listing_state& state) {
    uint32_t attributes = 0;
    bool folder = false;
    if (parse_permissions(c.text(), attributes, folder) != 0) return 0;
    c.set_pos(10);
    // Link count and owner.
    c.skip_blanks();
    c.skip_digits();
    c.skip_blanks();
    c.skip_word();
    // Group, or the size when the listing has no group column.
    c.skip_blanks();
    uint64_t size = 0;
    bool number_read = false;
    if (is_digit(c.peek())) {
        size = c.read_size();
        number_read = true;
    }
    c.skip_word();
    c.skip_blanks();
    if (is_digit(c.peek()) || !number_read) {
        size = c.read_size();
        if (c.at_end()) return 0;
    }
    // Month: three letters, the first one that of a month name.
    c.skip_blanks();
    const size_t month_at = c.pos();
    const char first = static_cast<char>(upper(static_cast<char>(c.peek())));
    if (first == 0 || std::string_view("JFMASOND").find(first) == std::string_view::npos) return 0;
    c.step(1);
    int letters = 1;
    while (letters < 3 && is_letter(c.peek())) {
        c.step(1);
        ++letters;
    }
    if (letters != 3 || c.at_end()) return 0;
    listing_date& date = state.date;
    date.clear();
    date.month.assign_bytes(c.text().data() + month_at, 3);
    // Day.
    c.skip_blanks();
    int64_t value = 0;
    if (!read_field(c, 2, value)) return 0;
    date.day.set_int(static_cast<int>(value));
    // Time of day (this year or last) or a year.
    c.skip_blanks();
    int64_t first_digits = 0;
    const int first_count = c.read_digits(2, first_digits);
    bool with_time = false;
    if (c.peek() == ':') {
        if (first_count == 0) return 0;
        c.step(1);
        int64_t minute = 0;
        if (!read_field(c, 2, minute)) return 0;
        date.hour.set_int(static_cast<int>(first_digits));
        date.minute.set_int(static_cast<int>(minute));
        with_time = true;
    } else {
        int64_t year = first_digits;
        int count = first_count;
        while (is_digit(c.peek())) {
            if (year < year_cap) year = year * 10 + (c.peek() - '0');
            c.step(1);
            ++count;
        }
        if (count == 0) return 0;
        date.year.set_int(static_cast<int>(year));
    }
    const std::string_view date_text = c.text().substr(month_at, c.pos() - month_at);
    // Name, and for a link the target behind " -> ".
    c.skip_blanks();
    if (c.at_end()) return 0;
    std::string_view name = c.rest();
    std::string_view target;
    if (attributes & REMOTE_ATTR_LINK) {
        const size_t arrow = name.find(" -> ");
        if (arrow != std::string_view::npos) {
            target = name.substr(arrow + 4);
            name = name.substr(0, arrow);
        }
    }
    if (listing_name_dropped(name)) return refuse_name(state, name, LISTING_UNIX);

    // Default-initialised: the members' own initialisers set every field, no zeroing first.
    std::unique_ptr<vxfile_node> node(new vxfile_node);
    node->name.assign_bytes(name.data(), static_cast<int>(name.size()));
    check_text(node->name, name.size());
    node->link_target.assign_bytes(target.data(), static_cast<int>(target.size()));
    check_text(node->link_target, target.size());
    node->set_extension_from_name();
    node->is_dir = folder ? 1 : 0;
    node->size = size;
    node->attributes = attributes;
    const int32_t inputs[3] = {state.now, state.current_year, state.time_difference};
    if (!state.last_date_text.empty() && date_text == state.last_date_text &&
        std::equal(inputs, inputs + 3, state.last_date_inputs)) {
        node->modified = state.last_date_time;
    } else {
        if (with_time) {
            // No year is listed for recent dates: last year if that lies within 350 days, else this year.
            date.year.set_int(state.current_year - 1);
            node->modified = listed_time(state);
            if (static_cast<int64_t>(state.now) - node->modified >= previous_year_window) {
                date.year.set_int(state.current_year);
                node->modified = listed_time(state);
            }
        } else {
            node->modified = listed_time(state);
        }
        state.last_date_text.assign(date_text);
        state.last_date_time = node->modified;
        std::copy(inputs, inputs + 3, state.last_date_inputs);
    }
    place_node(state, std::move(node));
    return LISTING_UNIX;
}

int parse_dos_line(line_cursor& c, listing_state& state) {
    listing_date& date = state.date;
    date.clear();
    int64_t value = 0;
    // Month, a separator, day, a separator, year.
    if (!read_field(c, 2, value)) return 0;
    date.month.assign(value >= 1 && value <= 12 ? month_names[value - 1] : "");
    if (!c.step(1)) return 0;
    c.skip_blanks();
    if (!read_field(c, 2, value)) return 0;
    date.day.set_int(static_cast<int>(value));
    if (!c.step(1)) return 0;
    c.skip_blanks();
    if (!read_field(c, 4, value)) return 0;
    date.year.set_int(static_cast<int>(value));
    // Time with AM or PM.
    c.skip_blanks();
    int64_t hour = 0;
    if (!read_field(c, 2, hour)) return 0;
    hour %= 12;
    if (c.peek() != ':') return 0;
    c.step(1);
    if (!read_field(c, 2, value)) return 0;
    date.minute.set_int(static_cast<int>(value));
    const int meridiem = c.peek();
    if (meridiem < 0) return 0;
    const char m = lower(static_cast<char>(meridiem));
    if (m != 'a' && m != 'p') return 0;
    if (m == 'p') hour += 12;
    date.hour.set_int(static_cast<int>(hour));
    if (!c.step(2)) return 0;
    c.skip_blanks();
    // The folder marker or the size.
    bool folder = false;
    uint64_t size = 0;
    if (c.peek() == '<') {
        if (!c.step(5)) return 0;
        folder = true;
    } else if (is_digit(c.peek())) {
        size = c.read_size();
    } else {
        return 0;
    }
    c.skip_blanks();
    const std::string_view name = c.rest();
    if (name.empty()) return 0;  // the line broke off before the name
    if (listing_name_dropped(name)) return refuse_name(state, name, LISTING_UNIX);

    // Default-initialised: the members' own initialisers set every field, no zeroing first.
    std::unique_ptr<vxfile_node> node(new vxfile_node);
    node->name.assign_bytes(name.data(), static_cast<int>(name.size()));
    check_text(node->name, name.size());
    node->set_extension_from_name();
    node->is_dir = folder ? 1 : 0;
    node->size = size;
    node->attributes = 0777;
    node->modified = listed_time(state);
    place_node(state, std::move(node));
    return LISTING_DOS;
}

}  // namespace

void listing_date::clear() {
    // Once per listed line: empty texts without a string-length call each.
    day.set_int(0);
    month.assign_bytes("", 0);
    year.set_int(0);
    hour.set_int(0);
    minute.set_int(0);
    second.set_int(0);
    zone_name.assign_bytes("", 0);
    zone_offset.assign_bytes("", 0);
}

int month_index(const vxval& name) {
    const std::string_view t = name.text().view();
    if (t.empty()) return 0;
    const char b = t.size() > 1 ? lower(t[1]) : 0;
    const char c = t.size() > 2 ? lower(t[2]) : 0;
    switch (upper(t[0])) {
        case 'J': return b == 'a' ? 0 : (c == 'n' ? 5 : 6);
        case 'F': return 1;
        case 'M': return c == 'r' ? 2 : 4;
        case 'A': return b == 'p' ? 3 : 7;
        case 'S': return 8;
        case 'O': return 9;
        case 'N': return 10;
        case 'D': return 11;
        default: return 0;
    }
}

int32_t date_to_unix(const listing_date& date) {
    const int64_t day = date.day.as_int();
    const unsigned month = date.month.text().length() < 3 ? 1u : static_cast<unsigned>(month_index(date.month) + 1);
    int64_t year = date.year.as_int();
    if (year < 70) year += 2000;
    else if (year < 170) year += 1900;
    if (year <= 1968 || year > 2038) return 0;
    const int64_t hour = date.hour.as_int();
    const int64_t minute = date.minute.as_int();
    const int64_t second = date.second.as_int();
    static constexpr int month_days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int64_t days_in_month = (month == 2 && !leap) ? 28 : month_days[month - 1];
    if (day < 1 || day > days_in_month || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
        second > 59)
        return 0;
    int64_t t = days_from_civil(year, month, static_cast<unsigned>(day)) * 86400 + hour * 3600 + minute * 60 + second;

    const std::string_view zone = date.zone_name.text().view();
    const std::string_view offset = date.zone_offset.text().view();
    if (!zone.empty()) {
        char z[4] = {0, 0, 0, 0};
        if (zone.size() <= 3)
            for (size_t i = 0; i < zone.size(); ++i) z[i] = upper(zone[i]);
        const std::string_view name(z);
        int hours = 0;
        if (name == "EDT") hours = -4;
        else if (name == "EST" || name == "CDT") hours = -5;
        else if (name == "CST" || name == "MDT") hours = -6;
        else if (name == "MST" || name == "PDT") hours = -7;
        else if (name == "PST") hours = -8;
        t -= 3600LL * hours;
    } else if (!offset.empty() && (offset[0] == '+' || offset[0] == '-')) {
        const int sign = offset[0] == '-' ? -1 : 1;
        auto two_digits = [&](size_t at) -> int64_t {
            int64_t v = 0;
            for (size_t i = at; i < at + 2 && i < offset.size(); ++i)
                v = v * 10 + (is_digit(offset[i]) ? offset[i] - '0' : 0);
            return v;
        };
        t -= sign * two_digits(1) * 3600;
        if (offset.size() == 5) t -= sign * two_digits(3) * 60;
    }
    if (t < std::numeric_limits<int32_t>::min() || t > std::numeric_limits<int32_t>::max()) return 0;
    return static_cast<int32_t>(t);
}

int64_t listed_node_bytes(const vxfile_node& node) noexcept {
    // A heap block as glibc lays it out: the request plus an 8-byte header, in 16-byte steps,
    // at least 32 bytes. Names of a few bytes cost far more than their length.
    auto block = [](int64_t request) -> int64_t {
        if (request <= 0) return 0;
        const int64_t size = (request + 8 + 15) & ~int64_t{15};
        return size < 32 ? 32 : size;
    };
    return block(static_cast<int64_t>(sizeof(vxfile_node))) + block(node.name.text().capacity()) +
           block(node.extension.text().capacity()) + block(node.type_text.text().capacity()) +
           block(node.link_target.text().capacity());
}

std::string refused_name_log_line(std::string_view name) {
    if (!listing_name_too_long(name))
        return "Refused a listed name that could name another path: \"" + escape_control_characters(name) + "\"";
    // Enough of the name to find it on the server; the whole of it could fill the log.
    constexpr size_t shown = 80;
    return "Refused a listed name of " + std::to_string(name.size()) + " bytes, longer than the " +
           std::to_string(local_name_max) + " a local file name may have: \"" +
           escape_control_characters(name.substr(0, shown)) + "...\"";
}

bool listing_name_dropped(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || listing_name_too_long(name)) return true;
    // Eight bytes at a time (every listed name passes here): a word holds a byte below 32, a
    // DEL or a "/" exactly when the matching test leaves a high bit set. Bytes of 128 and
    // above (UTF-8) pass.
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t highs = 0x8080808080808080ULL;
    auto has_zero_byte = [](uint64_t w) { return ((w - ones) & ~w & highs) != 0; };
    size_t at = 0;
    for (; at + 8 <= name.size(); at += 8) {
        uint64_t w;
        std::memcpy(&w, name.data() + at, 8);
        const bool control = ((w - ones * 32) & ~w & highs) != 0;
        if (control || has_zero_byte(w ^ (ones * 127)) || has_zero_byte(w ^ (ones * '/'))) return true;
    }
    for (; at < name.size(); ++at) {
        const auto b = static_cast<unsigned char>(name[at]);
        if (b == '/' || b < 32 || b == 127) return true;
    }
    return false;
}

int parse_listing_line(std::string_view line, listing_state& state) noexcept {
    if (!state.tree || !state.folder || !state.holder) return 0;
    try {
        line_cursor c(line);
        const int first = c.peek();
        if (first == '-' || first == 'd' || first == 'l') return parse_unix_line(c, state);
        if (is_digit(first)) return parse_dos_line(c, state);
    } catch (const std::bad_alloc&) {
        // The node under construction was freed on the way out; the reader fails the listing.
        state.out_of_memory = true;
    }
    return 0;
}

listing_reader::listing_reader(vxfile_tree& tree, vxfile_node* folder, int32_t time_difference, int32_t now,
                               const listing_limits& limits)
    : limits_(limits) {
    state_.tree = &tree;
    state_.folder = folder;
    state_.time_difference = time_difference;
    state_.now = now ? now : now_unix();
    state_.current_year = utc_year_of(state_.now);
    if (!folder) return;
    // The old children wait under a node of their own until the listing is known to be whole:
    // a listing that breaks off must not leave the folder with part of its entries (or none).
    std::unique_ptr<vxfile_node> old(new (std::nothrow) vxfile_node);
    std::unique_ptr<vxfile_node> holder(new (std::nothrow) vxfile_node);
    if (!old || !holder) {
        // Nothing was moved: the folder keeps its children and the listing fails at once.
        finished_ = true;
        fail_out_of_memory();
        return;
    }
    old->first_child = folder->first_child;
    folder->first_child = nullptr;
    old_children_ = old.get();
    tree.append_child(old.release(), folder);
    state_.holder = holder.get();
    tree.append_child(holder.release(), folder);
}

listing_reader::~listing_reader() {
    if (!finished_) abandon();
}

void listing_reader::fail(int code, std::string text) noexcept {
    failure_ = code;
    failure_text_ = std::move(text);
}

void listing_reader::fail_out_of_memory() noexcept {
    failure_ = FTP_LISTING_TOO_LARGE;
    try {
        failure_text_ = "the memory ran out after " + std::to_string(state_.entries) + " entries";
    } catch (const std::bad_alloc&) {
        failure_text_.clear();  // the phrase alone still says what happened
    }
}

namespace {

std::string memory_text(int64_t bytes) {
    if (bytes % 1048576 == 0) return std::to_string(bytes / 1048576) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

bool listing_reader::take_line(std::string_view line, listing_stop_check stop, void* stop_context) {
    if (stop && stop(stop_context)) return false;
    if (charset_.converts()) {
        // An escaped name stays visible and can never be sent back (see name_charset).
        (void)charset_.to_local(line, converted_);
        line = converted_;
    }
    flags_ |= format_ == listing_format::mlsd ? parse_mlsd_line(line, state_) : parse_listing_line(line, state_);
    if (state_.out_of_memory) {
        fail_out_of_memory();
        return false;
    }
    if (limits_.max_entries >= 0 && state_.entries > limits_.max_entries) {
        fail(FTP_LISTING_TOO_LARGE, "more than " + std::to_string(limits_.max_entries) + " entries");
        return false;
    }
    if (limits_.max_memory >= 0 && state_.memory > limits_.max_memory) {
        fail(FTP_LISTING_TOO_LARGE, "more than " + memory_text(limits_.max_memory) + " of memory, after " +
                                        std::to_string(state_.entries) + " entries");
        return false;
    }
    return true;
}

bool listing_reader::feed(vxval& chunk, listing_stop_check stop, void* stop_context) {
    try {
        return feed_chunk(chunk, stop, stop_context);
    } catch (const std::bad_alloc&) {
        // The line being put together (or a failure text) could not grow.
        partial_.clear();
        partial_.shrink_to_fit();
        fail_out_of_memory();
        return false;
    }
}

bool listing_reader::feed_chunk(vxval& chunk, listing_stop_check stop, void* stop_context) {
    if (finished_ || failure_) return false;
    bytes_ += chunk.length();
    if (limits_.max_bytes >= 0 && bytes_ > limits_.max_bytes) {
        fail(FTP_LISTING_TOO_LARGE, "more than " + std::to_string(limits_.max_bytes) + " bytes");
        return false;
    }
    // Lines are parsed where they lie in the chunk; only a line cut by the chunk's end is
    // copied, to be completed by the next chunk.
    std::string_view rest = chunk.text().view();
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        if (end == std::string_view::npos) {
            partial_.append(rest);
            break;
        }
        const std::string_view line = rest.substr(0, end + 1);
        rest.remove_prefix(end + 1);
        bool go_on;
        if (partial_.empty()) {
            go_on = take_line(line, stop, stop_context);
        } else {
            partial_.append(line);
            go_on = take_line(partial_, stop, stop_context);
            partial_.clear();
        }
        if (!go_on) return false;
    }
    // The line being built is bounded as a reply line is: a server that never ends a line
    // must not fill the memory.
    if (limits_.max_line >= 0 && static_cast<int64_t>(partial_.size()) > limits_.max_line) {
        fail(FTP_LISTING_LINE_TOO_LONG, "more than " + std::to_string(limits_.max_line) + " bytes");
        return false;
    }
    return true;
}

int listing_reader::end_input() {
    if (finished_ || failure_ || input_ended_) return flags_;
    input_ended_ = true;
    try {
        if (!partial_.empty()) take_line(partial_, nullptr, nullptr);
    } catch (const std::bad_alloc&) {
        fail_out_of_memory();
    }
    partial_.clear();
    return flags_;
}

int listing_reader::finish(bool parse_rest) {
    if (finished_) return flags_;
    if (parse_rest) end_input();
    if (failure_) {
        // Part of a listing never replaces the folder's children.
        abandon();
        return 0;
    }
    finished_ = true;
    vxfile_node* holder = state_.holder;
    if (!holder) return flags_;
    vxfile_tree& tree = *state_.tree;
    // Splice the collected files behind the last folder (or the holder), then drop the holder.
    vxnode* first_file = holder->first_child;
    holder->first_child = nullptr;
    if (first_file) {
        vxnode* anchor = state_.last_folder ? static_cast<vxnode*>(state_.last_folder) : holder;
        vxnode* last_file = state_.last_file;
        last_file->next = anchor->next;
        if (anchor->next) anchor->next->prev = last_file;
        anchor->next = first_file;
        first_file->prev = anchor;
    }
    tree.remove(holder);
    state_.holder = nullptr;
    tree.remove(old_children_);
    old_children_ = nullptr;
    state_.folder->needs_listing = 0;
    return flags_;
}

void listing_reader::abandon() {
    if (finished_) return;
    finished_ = true;
    if (!state_.holder) return;
    vxfile_tree& tree = *state_.tree;
    vxfile_node* folder = state_.folder;
    // Drop what this listing added and give the folder its old children back, unchanged.
    tree.unlink(old_children_);
    tree.remove_children(folder);
    folder->first_child = old_children_->first_child;
    old_children_->first_child = nullptr;
    delete old_children_;
    old_children_ = nullptr;
    state_.holder = nullptr;
    state_.last_folder = state_.last_file = nullptr;
    partial_.clear();
    partial_.shrink_to_fit();
    // A big listing's nodes lay in many small blocks: freeing them keeps the pages in the
    // process unless the allocator is asked to hand them back.
    if (state_.memory > (16LL << 20)) malloc_trim(0);
}

int read_listing(vxpipe& pipe, listing_reader& reader, FILE* debug_file) {
    constexpr uint32_t stop_bits = PIPE_STOP | PIPE_WRITE_DONE | PIPE_WRITE_FAILED;
    if (debug_file) fseeko(debug_file, 0, SEEK_SET);
    auto stop = [](void* p) { return (static_cast<vxpipe*>(p)->state() & stop_bits) != 0; };
    while (!(pipe.state() & stop_bits)) {
        // Read before draining: whatever came before the producer finished is in the pipe now.
        const bool producer_done = (pipe.state() & PIPE_READ_DONE) != 0;
        vxval chunk;
        bool stopped = false;
        while (!stopped && pipe.pop(chunk)) {
            if (debug_file) fwrite(chunk.text().data(), 1, static_cast<size_t>(chunk.text().length()), debug_file);
            stopped = !reader.feed(chunk, stop, &pipe);
        }
        if (stopped || producer_done) break;
        pipe.wait_for_data(stop_bits | PIPE_READ_DONE, std::chrono::milliseconds(50));
    }
    if (!reader.failure() && !(pipe.state() & (stop_bits | PIPE_READ_FAILED))) reader.end_input();
    if (debug_file) {
        fflush(debug_file);
        const off_t end = ftello(debug_file);
        if (end >= 0 && ftruncate(fileno(debug_file), end) != 0) {
            // A debug copy that cannot be cut only keeps stale bytes behind this listing.
        }
    }
    // A failed parse stops the data side at once: what follows is not read at all.
    pipe.set_state(reader.failure() ? (PIPE_WRITE_DONE | PIPE_WRITE_FAILED) : PIPE_WRITE_DONE);
    return reader.failure();
}

int parse_listing(vxpipe& pipe, vxfile_tree& tree, vxfile_node* folder, int32_t time_difference,
                  FILE* debug_file, std::vector<std::string>* refused, const listing_limits& limits) {
    listing_reader reader(tree, folder, time_difference, 0, limits);
    const int failed = read_listing(pipe, reader, debug_file);
    if (refused) *refused = reader.refused_names();
    // Only a listing that arrived whole replaces the folder's children.
    if (failed || (pipe.state() & (PIPE_STOP | PIPE_READ_FAILED))) {
        reader.abandon();
        return 0;
    }
    return reader.finish(false);
}

bool listing_debug_file::open(const char* path) {
    close();
    file_ = std::fopen(path, "w+");
    return file_ != nullptr;
}

void listing_debug_file::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}
