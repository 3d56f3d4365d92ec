// The screenshot gallery's windows: each area of the interface adds its own in a file of its
// own (app/gallery_<area>.cpp) through a function called from the gallery's main.
#pragma once

#include <QString>
#include <functional>
#include <vector>

class QWidget;
class fake_ui_services;
class vxlang;

struct gallery_shot {
    const char* name;                   // file name without ".png"
    std::function<QWidget*()> make;     // a new top-level window, shown and grabbed, then closed
};

// What every area's windows may use: the language, the fake desktop services and a folder of
// sample files that lives as long as the gallery.
struct gallery_context {
    const vxlang* language;
    fake_ui_services& ui;
    QString samples_folder;
};

void add_sync_shots(std::vector<gallery_shot>& shots, gallery_context& context);
void add_settings_shots(std::vector<gallery_shot>& shots, gallery_context& context);
void add_rextras_shots(std::vector<gallery_shot>& shots, gallery_context& context);
void add_sitemgr_shots(std::vector<gallery_shot>& shots, gallery_context& context);
void add_mainwin_shots(std::vector<gallery_shot>& shots, gallery_context& context);
void add_views_shots(std::vector<gallery_shot>& shots, gallery_context& context);
void add_rpanel_shots(std::vector<gallery_shot>& shots, gallery_context& context);  // app/gallery_rpanel.cpp
void add_tls_shots(std::vector<gallery_shot>& shots, gallery_context& context);     // app/gallery_tls.cpp
void add_queue_shots(std::vector<gallery_shot>& shots, gallery_context& context);   // app/gallery_queue.cpp
