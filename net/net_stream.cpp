/*
 * Cuts a buffered byte stream into lines, calling refill() when next_byte() returns -2 and
 * stopping at -1, the end of input.
 */
#include "net/net_stream.h"

#include "net/vxsocket.h"

int net_stream::read_line(vxval& out) {
    vxchar line;
    int result = 0;
    for (;;) {
        const int b = next_byte();
        if (b == -2) {
            const int64_t before = buffered_bytes();
            refill();
            // Tested after the refill, so the buffer can pass max_input by what that refill
            // brought.
            if (buffered_bytes() > max_input) {
                result = LINE_BUFFER_FULL;
                break;
            }
            if (buffered_bytes() == before && !at_end) at_end = 1;  // nothing came: never spin
            continue;
        }
        if (b == -1) {
            result = LINE_END_OF_INPUT;
            break;
        }
        if (b == '\n') break;
        if (b == '\r') continue;
        line.append_byte(static_cast<unsigned char>(b));
        // The byte is stored before the test, so with max_line 998 the longest accepted line has
        // 997 bytes.
        if (line.length() >= max_line) {
            result = LINE_TOO_LONG;
            break;
        }
    }
    out.take_text(line);
    return result;
}

void socket_stream::refill() {
    vxval chunk;
    if (!socket || socket->receive_chunk(chunk) < 1) {
        finish();
        return;
    }
    push(chunk);
}
