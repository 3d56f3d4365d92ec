/*
 * Moves a proxy's password between its stored and clear forms and makes proxy keys. The
 * password_enciphered flag tells which form proxy_password holds: decipher_password clears it once
 * the clear text is in place, and stored_password reads it to choose between copying and
 * enciphering. make_proxy_key works apart from both.
 */
#include "ftp/ftp_proxy.h"

#include <cstdint>

#include "foundation/encoders.h"
#include "foundation/password_cipher.h"
#include "foundation/secure_buffer.h"

bool decipher_password(ftp_proxy& proxy, const vxval& master_key) {
    if (!proxy.password_enciphered) return false;
    if (!master_key.is_string() || master_key.text().empty()) return false;
    vxval record;
    base64_decode(proxy.proxy_password, record);
    // The clear text is built apart from the proxy, so a failed decipher leaves both password and
    // flag untouched.
    vxval clear;
    if (!decipher(record, clear, master_key)) return false;
    clear.convert(VX_STRING);
    proxy.proxy_password.take_text(clear.text());
    proxy.password_enciphered = false;
    return true;
}

bool stored_password(const ftp_proxy& proxy, const vxval& master_key, vxval& out) {
    out.assign("");
    vxval password(proxy.proxy_password);
    password.convert(VX_STRING);
    if (password.text().empty()) return true;
    // Enciphering the stored form again would make a later read decipher to Base64 text instead of
    // the password.
    if (proxy.password_enciphered) {
        out.take_text(password.text());
        return true;
    }
    const bool keyed = master_key.is_string() && !master_key.text().empty();
    if (!keyed) {
        wipe_value(password);
        return true;
    }
    vxval record;
    const bool ok = encipher(password, record, master_key);
    wipe_value(password);
    if (!ok) return false;
    base64_encode(record, out, true);
    return true;
}

void make_proxy_key(const vxval* previous_key, vxval& out) {
    uint32_t counter = 0;
    if (previous_key) {
        vxval previous(*previous_key);
        previous.convert(VX_STRING);
        const vxchar& bytes = previous.text();
        for (int i = 0; i < 4 && i < bytes.length(); ++i) counter |= static_cast<uint32_t>(bytes.at(i)) << (8 * i);
    }
    // Without a previous key the counter goes from 0 to 1. It is written low byte first: 258
    // becomes 2, 1, 0, 0.
    ++counter;
    const uint32_t now = static_cast<uint32_t>(unix_now());
    unsigned char key[PROXY_KEY_BYTES];
    for (int i = 0; i < 4; ++i) {
        key[i] = static_cast<unsigned char>(counter >> (8 * i));
        key[4 + i] = static_cast<unsigned char>(now >> (8 * i));
        key[8 + i] = static_cast<unsigned char>(vx_rand() & 0xFF);
    }
    out.assign_bytes(key, PROXY_KEY_BYTES);
}
