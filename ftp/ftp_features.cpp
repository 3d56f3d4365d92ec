/*
 * Turns the lines of a FEAT reply into an ftp_features record. parse_feat_reply copies the texts
 * out of the list and hands them to parse_feat_lines, which drops the frame, splits each line into
 * a name and the rest, and sets the matching flag. Names and facts are lower-cased on the way in
 * and has_fact lowers its argument too, so comparisons ignore case.
 */
#include "ftp/ftp_features.h"

namespace {

// Bytes outside A to Z, those of UTF-8 included, stay as they are, whatever the locale.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}

}  // namespace

bool ftp_features::has_fact(std::string_view fact) const {
    const std::string wanted = lower_ascii(fact);
    for (const std::string& f : mlst_facts)
        if (f == wanted) return true;
    return false;
}

std::string ftp_features::summary() const {
    if (!known) return "none";
    std::string out;
    auto add = [&out](bool on, const char* name) {
        if (!on) return;
        if (!out.empty()) out += ' ';
        out += name;
    };
    add(mlsd, "MLSD");
    add(mfmt, "MFMT");
    add(utf8, "UTF8");
    add(epsv, "EPSV");
    add(eprt, "EPRT");
    add(rest_stream, "REST-STREAM");
    add(size, "SIZE");
    add(mdtm, "MDTM");
    add(tvfs, "TVFS");
    // "none" stands both for an unanswered FEAT and for an answer without a known feature.
    return out.empty() ? "none" : out;
}

ftp_features parse_feat_lines(const std::vector<std::string>& lines) {
    ftp_features f;
    // Set even for an empty list, so the caller must have checked for a 211 first.
    f.known = true;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        // The frame: "211-..." first and "211 ..." last; feature lines begin with a space.
        // Some servers leave the space out, so only the frame lines are skipped by code.
        if (line.size() >= 4 && line.substr(0, 3) == "211" && (line[3] == '-' || line[3] == ' ')) continue;
        line = trimmed(line);
        if (line.empty()) continue;
        const size_t space = line.find(' ');
        const std::string name = lower_ascii(line.substr(0, space));
        const std::string_view rest = space == std::string_view::npos ? std::string_view() : trimmed(line.substr(space + 1));
        // "MLST size*;modify*;UNIX.mode;" gives the facts size, modify and unix.mode, with size
        // and modify also among the default ones.
        if (name == "mlst" || name == "mlsd") {
            f.mlsd = true;
            size_t at = 0;
            while (at < rest.size()) {
                size_t end = rest.find(';', at);
                if (end == std::string_view::npos) end = rest.size();
                std::string fact = lower_ascii(trimmed(rest.substr(at, end - at)));
                at = end + 1;
                const bool sent = !fact.empty() && fact.back() == '*';
                if (sent) fact.pop_back();
                // Runs after the star is gone, so "size*" and "size" are the same fact and the
                // first mention decides whether it is a default one. Empty pieces, as from ";;",
                // drop out here.
                if (fact.empty() || f.has_fact(fact)) continue;
                // This copy must come before the move below, which gives the text away.
                if (sent) f.mlst_default_facts.push_back(fact);
                f.mlst_facts.push_back(std::move(fact));
            }
        } else if (name == "mfmt") {
            f.mfmt = true;
        } else if (name == "utf8") {
            f.utf8 = true;
        } else if (name == "epsv") {
            f.epsv = true;
        } else if (name == "eprt") {
            f.eprt = true;
        } else if (name == "rest") {
            f.rest_stream = lower_ascii(rest) == "stream";
        } else if (name == "size") {
            f.size = true;
        } else if (name == "mdtm") {
            f.mdtm = true;
        } else if (name == "tvfs") {
            f.tvfs = true;
        }
    }
    return f;
}

ftp_features parse_feat_reply(const vxarr& lines) {
    std::vector<std::string> texts;
    for (const vxarrnode* n = lines.first_node(); n; n = n->next) texts.emplace_back(n->value.text().view());
    return parse_feat_lines(texts);
}
