// net_stream: a byte stream (the buffered chunks of a vxstream) read line by line, refilled
// from the network by the subclass.
#pragma once

#include <cstdint>

#include "foundation/vxval.h"
#include "net/archaic_socket.h"
#include "text/vxparser.h"

class vxsocket;

class net_stream : public vxstream {
public:
    // Reads the next line into out (line feed not stored, every carriage return dropped).
    // 0 = a line; 2003 = the buffered chunks passed max_input; 2004 = the input ended
    // before a line feed (out keeps what came); 2005 = out reached max_line bytes.
    // The caller drops the consumed bytes (discard_read) when it is done with a line.
    int read_line(vxval& out);

    // Brings more bytes: appends a chunk, or marks the end of input. A refill that does
    // neither is taken as the end of input. This one has no source and marks the end.
    virtual void refill() { finish(); }

    int32_t max_line = 998;
};

// A net_stream fed by a socket: each refill reads one chunk; nothing read ends the input.
class socket_stream : public net_stream {
public:
    explicit socket_stream(vxsocket* s = nullptr) : socket(s) {}
    void refill() override;

    vxsocket* socket;  // not owned
};
