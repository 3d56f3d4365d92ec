/*
 * Decides whether two site snapshots can share a logged-in connection: same_site settles identical
 * and null pointers, then same_login compares by value, leaving the optional proxies to
 * same_proxy.
 */
#include "ftp/ftp_site.h"

namespace {

bool same_proxy(const std::optional<ftp_proxy>& a, const std::optional<ftp_proxy>& b) {
    if (a.has_value() != b.has_value()) return false;
    // Presence already matches, so an empty a means both are direct; below, both can be
    // dereferenced.
    if (!a) return true;
    // Copies: vxval's text access may convert in place.
    ftp_proxy x = *a, y = *b;
    return x.type == y.type && x.proxy_host.str() == y.proxy_host.str() && x.proxy_port == y.proxy_port &&
           x.proxy_username.str() == y.proxy_username.str() && x.proxy_password.str() == y.proxy_password.str() &&
           x.ftp_command.str() == y.ftp_command.str();
}

}  // namespace

bool ftp_site::same_login(const ftp_site& o) const {
    // Sites differing only in settings left out here, such as passive, timeout, list_mode or
    // trust_store, still match.
    return host == o.host && port == o.port && user_name == o.user_name && password == o.password &&
           post_login_commands == o.post_login_commands && socks_remote_resolve == o.socks_remote_resolve &&
           same_proxy(proxy, o.proxy) && encryption == o.encryption && tls_ca_file == o.tls_ca_file &&
           tls_insecure == o.tls_insecure && charset == o.charset;
}

bool same_site(const ftp_site_ptr& a, const ftp_site_ptr& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return a->same_login(*b);
}
