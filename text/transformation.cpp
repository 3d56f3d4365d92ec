/*
 * Converts line ends in a stream of chunks, one class putting a CR before each bare LF and the
 * other reducing CR LF to LF. Chunks queue up in feed, and process drains them to the writer,
 * returning 0 while more may come, 2 once at_end is set and 1 when a buffer cannot be resized.
 * Whether the last byte was a CR is kept between chunks, so a pair split across two is still
 * recognised.
 */
#include "text/transformation.h"

#include <climits>

void ascii_forth::feed(vxval& chunk) {
    input_.push(chunk);
}

int ascii_forth::process() {
    vxval chunk;
    while (input_.pop(chunk)) {
        const vxchar& in = chunk.text();
        const int n = in.length();
        int line_feeds = 0;
        for (int i = 0; i < n; ++i)
            if (in.at(i) == '\n') ++line_feeds;
        // Without a line feed the chunk passes through uncopied; only its last byte matters, for a
        // line feed that may open the next chunk.
        if (line_feeds == 0) {
            if (n > 0) after_cr_ = in.at(n - 1) == '\r';
            if (n > 0 && writer) writer->write(chunk);
            continue;
        }
        vxchar out;
        if (!out.resize(n + line_feeds)) return 1;
        char* o = out.data();
        int k = 0;
        for (int i = 0; i < n; ++i) {
            const char b = in.at(i);
            if (b == '\n' && !after_cr_) o[k++] = '\r';
            o[k++] = b;
            after_cr_ = b == '\r';
        }
        out.set_length(k);
        vxval piece;
        piece.take_text(out);
        if (writer) writer->write(piece);
    }
    return at_end ? 2 : 0;
}

void ascii_back::feed(vxval& chunk) {
    input_.push(chunk);
}

int ascii_back::process() {
    vxval chunk;
    while (input_.pop(chunk)) {
        const vxchar& in = chunk.text();
        const int n = in.length();
        if (n == 0) continue;
        vxchar out;
        if (!out.resize(n + 1)) return 1;
        char* o = out.data();
        int k = 0;
        for (int i = 0; i < n; ++i) {
            const char b = in.at(i);
            // A CR is held back until the next byte shows whether it belongs to a line end:
            // "\r\r\n" comes out as "\r\n", the first CR kept and the second dropped.
            if (held_cr_ && b != '\n') o[k++] = '\r';
            held_cr_ = b == '\r';
            if (!held_cr_) o[k++] = b;
        }
        out.set_length(k);
        if (k > 0 && writer) {
            vxval piece;
            piece.take_text(out);
            writer->write(piece);
        }
    }
    if (!at_end) return 0;
    // A CR at the very end has no follower to decide on it, so it is written now; clearing the
    // flag keeps a repeated call from writing it again.
    if (held_cr_) {
        held_cr_ = false;
        vxval cr("\r");
        if (writer) writer->write(cr);
    }
    return 2;
}

namespace {

struct transformation_row {
    int ascii_flag;
    std::unique_ptr<transformation> (*create)(chunk_writer* writer);
};

// Indexed by stage number, so the order matters; stage 1 has no creator and make_transformation
// returns null for it.
const transformation_row rows[] = {
    {1, [](chunk_writer* writer) -> std::unique_ptr<transformation> { return std::make_unique<ascii_forth>(writer); }},
    {0, nullptr},
    {1, [](chunk_writer* writer) -> std::unique_ptr<transformation> { return std::make_unique<ascii_back>(writer); }},
};

const transformation_row* row_of(int stage) {
    if (stage < 0 || stage >= static_cast<int>(sizeof(rows) / sizeof(rows[0]))) return nullptr;
    return &rows[stage];
}

}  // namespace

std::unique_ptr<transformation> make_transformation(int stage, chunk_writer* writer) {
    const transformation_row* row = row_of(stage);
    return row && row->create ? row->create(writer) : nullptr;
}

int transformation_ascii_flag(int stage) {
    const transformation_row* row = row_of(stage);
    return row ? row->ascii_flag : 0;
}
