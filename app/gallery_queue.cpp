// The gallery's windows of the transfer queue beyond its view: the existing-target question.
#include <QWidget>
#include <vector>

#include "app/gui_gallery.h"
#include "gui/existing_target_dialog.h"

// Adds one shot whose builder fills in a question about a target that already exists and opens the
// dialog on it. The target has 474124124 of the source's 658505728, about 72 percent, and its time
// is 86400 seconds, one day, later.
void add_queue_shots(std::vector<gallery_shot>& shots, gallery_context& context) {
    // Copied out so that the builder keeps the pointer itself and needs no reference to context.
    const vxlang* lang = context.language;
    shots.push_back({"existing_target", [lang]() -> QWidget* {
                         existing_target_question q;
                         q.direction = 1;
                         q.source_path = "/pub/releases/debian-12.4.0-amd64-netinst.iso";
                         q.target_path = "/home/anna/Downloads/debian-12.4.0-amd64-netinst.iso";
                         q.source_size = 658505728;
                         q.target_size = 474124124;
                         q.source_time = 1702720800;
                         q.target_time = 1702807200;
                         q.can_resume = true;
                         q.free_name = "debian-12.4.0-amd64-netinst (1).iso";
                         return new existing_target_dialog(q, lang);
                     }});
}
