#include "gui/local_panel_extras.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMenu>
#include <QMimeData>

#include "browsers/file_filter.h"
#include "browsers/local_file_lister.h"
#include "gui/file_clipboard.h"
#include "gui/file_filter_dialog.h"
#include "gui/gui_support.h"
#include "gui/local_properties_dialog.h"
#include "gui/open_with.h"
#include "gui/ui_services.h"

namespace {
// Local paths are the file system's bytes; Qt gets them decoded the way it encodes them back.
QString local_qpath(const std::string& s) { return QFile::decodeName(QByteArray(s.data(), static_cast<int>(s.size()))); }
std::string local_bytes(const QString& s) { return QFile::encodeName(s).toStdString(); }
}  // namespace

bool local_panel_extras::filter_dialog(browser_panel& panel) {
    file_filter_form form(&panel);
    form.take_captions(language_);
    // The dialog works on a copy: the filter itself changes only under the browser's lock.
    file_filter_data next = local_.filter;
    if (form.run(next)) local_.set_filter(next);
    return true;
}

bool local_panel_extras::properties(browser_panel& panel, const std::vector<std::string>& paths) {
    if (paths.empty()) return false;
    show_local_properties(local_qpath(paths.front()), ui_, language_, &panel);
    return true;
}

bool local_panel_extras::clipboard_put(browser_panel&, const std::vector<std::string>& paths, bool cut) {
    QStringList list;
    for (const std::string& p : paths) list << local_qpath(p);
    QApplication::clipboard()->setMimeData(file_list_mime_data(list, cut ? file_list_mark::cut : file_list_mark::copy));
    return true;
}

bool local_panel_extras::paste(browser_panel& panel, const std::string& folder) {
    const file_list_paste what = read_file_list(QApplication::clipboard()->mimeData());
    if (!what.refused.isEmpty()) {
        show_error_box(ui_, language_, &panel,
                       phrase_or(language_, 136, QStringLiteral("Can't find or open the local path.")) + QLatin1Char('\n') +
                           what.refused.join(QLatin1Char('\n')));
    }
    if (!what.has_files()) return true;
    std::vector<std::string> sources;
    for (const QString& p : what.paths) sources.push_back(local_bytes(p));
    const bool cut = what.mark == file_list_mark::cut;
    const int result = local_.paste_into(sources, folder, cut);
    // Moved files are no longer where the clipboard says: a second paste must not try again.
    if (cut && result == 0) QApplication::clipboard()->clear();
    return true;
}

bool local_panel_extras::fill_open_with_menu(QMenu& menu, const std::vector<std::string>& paths) {
    if (paths.empty()) return false;
    QMenu* built = build_open_with_menu(local_qpath(paths.front()), ui_, language_, &menu);
    if (!built) return false;
    // The items move into the panel's own menu, which clears (and frees) them before it is
    // filled again.
    for (QAction* a : built->actions()) {
        a->setParent(&menu);
        built->removeAction(a);
        menu.addAction(a);
    }
    delete built;
    return true;
}
