#include "text/linearizer.h"

int linearizer::run() {
    bool line_finished = false;
    // Releasing in the middle of a chunk copies its rest, so the read input is released once
    // per run rather than at every line feed; the bytes after the last line feed are already
    // held in the line being built.
    auto release = [this, &line_finished] {
        if (!auto_release || !line_finished) return;
        discard_read();
    };
    for (;;) {
        const int b = next_byte();
        if (b == -2) {
            release();
            return VX_NEED_INPUT;
        }
        if (b == -1) {
            if (line.length() > 0) output.push(line);
            line.assign("");
            release();
            return VX_FINISHED;
        }
        line.append_byte(static_cast<unsigned char>(b));
        if (b == '\n') {
            output.push(line);
            line.assign("");
            line_finished = true;
        }
    }
}

void linearizer::reset() {
    vxparser::reset();
    line.assign("");
}
