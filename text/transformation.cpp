#include "text/transformation.h"

#include <climits>

ascii_forth::ascii_forth(chunk_writer* out) : transformation(out) {
    lines_.max_input = INT_MAX;
}

void ascii_forth::feed(vxval& chunk) {
    lines_.push(chunk);
}

int ascii_forth::process() {
    lines_.at_end = at_end;
    const int result = lines_.run();
    vxval line;
    while (lines_.output.pop(line)) {
        vxchar& bytes = line.text();
        const int n = bytes.length();
        if (n > 0 && bytes.at(n - 1) == '\n' && (n < 2 || bytes.at(n - 2) != '\r')) {
            bytes.set_length(n + 1);
            bytes.data()[n - 1] = '\r';
            bytes.data()[n] = '\n';
        }
        if (writer) writer->write(line);
    }
    return result;
}

namespace {

struct transformation_row {
    int ascii_flag;
    std::unique_ptr<transformation> (*create)(chunk_writer* writer);
};

const transformation_row rows[] = {
    {1, [](chunk_writer* writer) -> std::unique_ptr<transformation> { return std::make_unique<ascii_forth>(writer); }},
    {0, nullptr},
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
