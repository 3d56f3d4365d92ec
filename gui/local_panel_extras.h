// What the local browser panel offers beyond the browser core: the filter dialog, the
// properties of an entry, cut/copy/paste of files through the clipboard in the desktop's
// formats, and the desktop's "open with" menu.
#pragma once

#include "gui/browser_panel.h"

class ui_services;
class vx_local_file_lister;
class vxlang;

class local_panel_extras : public browser_panel_extras {
public:
    local_panel_extras(vx_local_file_lister& local, ui_services& ui, const vxlang* language)
        : local_(local), ui_(ui), language_(language) {}

    bool filter_dialog(browser_panel& panel) override;
    bool properties(browser_panel& panel, const std::vector<std::string>& paths) override;
    bool clipboard_put(browser_panel& panel, const std::vector<std::string>& paths, bool cut) override;
    // Copies (or, after a cut, moves) what the clipboard lists into folder; entries that are
    // not local files are named in an error box, and nothing of that name is ever replaced.
    bool paste(browser_panel& panel, const std::string& folder) override;
    bool fill_open_with_menu(QMenu& menu, const std::vector<std::string>& paths) override;

private:
    vx_local_file_lister& local_;
    ui_services& ui_;
    const vxlang* language_;
};
