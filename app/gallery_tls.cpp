// The certificate dialog in the screenshot gallery: asked about a self-signed certificate, warned
// about a changed one, and shown for an encrypted connection.
#include "app/gui_gallery.h"
#include "gui/certificate_dialog.h"
#include "net/tls_types.h"

namespace {

tls_certificate_info sample_certificate(bool changed) {
    tls_certificate_info c;
    c.host = "ftp.example.test";
    c.port = 21;
    c.subject = "CN=ftp.example.test, O=Example Hosting";
    c.issuer = changed ? "CN=Unknown Gateway CA" : "CN=ftp.example.test, O=Example Hosting";
    c.valid_from = "2026-01-05 09:30:00";
    c.valid_until = "2028-01-05 09:30:00";
    c.host_names = {"ftp.example.test", "files.example.test", "192.0.2.10"};
    c.sha256_fingerprint = changed ? "5E:0A:91:C4:7B:22:D8:13:6F:E0:4A:B9:27:83:CC:10:9D:F2:48:65:0B:A7:3E:D1:"
                                     "84:5C:6A:F9:12:B0:E7:33"
                                   : "A4:1F:6C:02:9B:E8:35:D7:40:C2:8A:5E:F1:17:63:BD:09:4E:A2:D6:78:3C:E5:"
                                     "91:0F:B4:2A:6D:C8:53:E0:7F";
    c.failure_reason = changed ? "unable to get local issuer certificate" : "self-signed certificate";
    c.changed = changed;
    return c;
}

}  // namespace

void add_tls_shots(std::vector<gallery_shot>& shots, gallery_context& context) {
    for (bool changed : {false, true})
        shots.push_back({changed ? "certificate_changed" : "certificate_untrusted", [&context, changed]() -> QWidget* {
                             auto* d = new certificate_dialog(context.language);
                             d->ask(sample_certificate(changed));
                             return d;
                         }});
    shots.push_back({"certificate_connection", [&context]() -> QWidget* {
                         tls_connection_info connection;
                         connection.encrypted = true;
                         connection.data_protected = true;
                         connection.version = "TLSv1.3";
                         connection.cipher = "TLS_AES_256_GCM_SHA384";
                         connection.certificate = sample_certificate(false);
                         connection.certificate.issuer = "CN=Example Trust Services RSA CA, O=Example Trust";
                         connection.certificate.failure_reason.clear();
                         auto* d = new certificate_dialog(context.language);
                         d->show_connection(connection);
                         return d;
                     }});
}
