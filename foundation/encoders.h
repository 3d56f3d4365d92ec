// Text forms of byte strings (hexadecimal, Base64), block padding and the MD5 one-call digest.
// Every output is a byte string; an output may be the same value as the input.
#pragma once

#include "foundation/vxval.h"

// Two upper-case hex digits per byte, high nibble first.
void hex_encode(const void* bytes, int length, vxval& out);
void hex_encode(const vxval& value, vxval& out);

// length / 2 bytes (an odd last digit is ignored). An invalid digit ends its pair: a bad first
// digit gives the byte 0, a bad second digit leaves the first digit's value (0..15) as the byte.
// The result tells whether the last pair was valid (true when there was no pair).
bool hex_decode(const char* text, int length, vxval& out);
bool hex_decode(const vxval& text, vxval& out);

// Standard Base64 (RFC 4648 alphabet) with "=" padding. With line_breaks, CR LF follows every
// 76th character; a final padded group never gets one, a length that is a multiple of 57 does.
void base64_encode(const void* bytes, int length, vxval& out, bool line_breaks);
void base64_encode(const vxval& value, vxval& out, bool line_breaks);

// Skips every character outside the alphabet and stops at the first "=".
void base64_decode(const char* text, int length, vxval& out);
void base64_decode(const vxval& text, vxval& out);

// add: appends n bytes of value n, n = block_size - length % block_size (1..block_size).
// remove: when the last byte b is not above the length, cuts the last b bytes.
// False (value unchanged) when block_size is outside 1..255.
bool pad_block(vxval& value, int block_size, bool add);

// The 16-byte MD5 digest (RFC 1321), computed by the system's own MD5.
void md5_of(const void* bytes, int length, vxval& out);
void md5_of(const vxval& value, vxval& out);
