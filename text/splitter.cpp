/*
 * Gathers input bytes into block and pushes it to output at block_size; a partial block survives
 * VX_NEED_INPUT, so the next run goes on filling it.
 */
#include "text/splitter.h"

int splitter::run() {
    for (;;) {
        const int b = next_byte();
        if (b == -2) return VX_NEED_INPUT;
        if (b == -1) {
            if (block.length() > 0) output.push(block);
            block.assign("");
            return VX_FINISHED;
        }
        block.append_byte(static_cast<unsigned char>(b));
        if (block.length() >= block_size) {
            output.push(block);
            block.assign("");
        }
    }
}

void splitter::reset() {
    vxparser::reset();
    block.assign("");
}
