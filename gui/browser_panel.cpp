/*
 * Shows one side of a two-pane file browser: path line, toolbar, folder tree, file list and status
 * bar over a core that owns the folders and rows. The two item models read the core's nodes
 * directly, so each change is bracketed by a begin and an end call, and the models report no rows
 * in between. Commands go the other way: the view's selection is pushed to the core, entries are
 * named by folder and file name, and a closure handed to run_core or run_operation acts on them.
 * Drags carry the same names, marked with the source panel and process.
 */
#include "gui/browser_panel.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDrag>
#include <QFile>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIODevice>
#include <QDataStream>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QSplitter>
#include <QStyle>
#include <QStyleOption>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "config/vxlang.h"
#include "gui/file_filter_dialog.h"
#include "gui/gui_support.h"
#include "gui/menu_copies.h"
#include "gui/prompts.h"
#include "gui/ui_services.h"

namespace {

// The length is passed along, so a zero byte inside a name does not cut the text. Bytes that are
// not valid UTF-8 turn into replacement characters, which bytes() cannot turn back.
QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
std::string bytes(const QString& s) { return s.toUtf8().toStdString(); }
// Both tables are indexed by column kind, not by the position on screen: kind 2 pairs phrase 20
// with the fallback "Type".
const int header_phrases[column_kinds] = {16, 17, 20, 18, 19};
const char* const header_fallbacks[column_kinds] = {"Name", "Size", "Type", "Modified", "Attributes"};
bool decode_entries(const QMimeData* data, quintptr& source, entry_names& entries);

// The two status pictures, drawn here: a green dot (idle) and an amber hourglass (busy).
QPixmap status_picture(bool busy, int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (busy) {
        p.setPen(QPen(QColor(120, 80, 0), size / 12.0));
        p.setBrush(QColor(240, 170, 30));
        // At 20 pixels the margin m is 4 and the width w is 12. The corners are visited top left,
        // top right, bottom left, bottom right, so the outline crosses itself in the middle and
        // forms the two halves of the glass.
        const double m = size * 0.2, w = size - 2 * m;
        QPolygonF glass;
        glass << QPointF(m, m) << QPointF(m + w, m) << QPointF(m, m + w) << QPointF(m + w, m + w);
        p.drawPolygon(glass);
    } else {
        p.setPen(QPen(QColor(20, 100, 40), size / 12.0));
        p.setBrush(QColor(60, 180, 90));
        p.drawEllipse(QRectF(size * 0.25, size * 0.25, size * 0.5, size * 0.5));
    }
    return pm;
}

// Two spellings of one folder ("/pub/" and "/pub").
bool same_folder(std::string a, std::string b, char separator) {
    while (a.size() > 1 && a.back() == separator) a.pop_back();
    while (b.size() > 1 && b.back() == separator) b.pop_back();
    // Two empty paths do not match, since an empty path stands for no folder at all. The loops
    // stop at one character, so the root "/" keeps its separator and never becomes empty.
    return !a.empty() && a == b;
}

// The parent of a folder and the folder's name in it; false at the top.
bool split_folder(std::string path, char separator, std::string& parent, std::string& name) {
    while (path.size() > 1 && path.back() == separator) path.pop_back();
    // With "/" as separator, "/pub/docs/" is first trimmed and gives the parent "/pub" and the
    // name "docs". "/pub" is cut at position 0 and gets the parent "/" instead of an empty string.
    // For "/" itself nothing follows the separator, so the result is false and the output
    // arguments stay untouched.
    const size_t cut = path.rfind(separator);
    if (cut == std::string::npos || cut + 1 >= path.size()) return false;
    parent = cut == 0 ? std::string(1, separator) : path.substr(0, cut);
    name = path.substr(cut + 1);
    return true;
}

QIcon themed(const QString& name, QStyle::StandardPixmap fallback) {
    QIcon icon = QIcon::fromTheme(name);
    return icon.isNull() ? QApplication::style()->standardIcon(fallback) : icon;
}

}  // namespace

// ================================================================ list model

browser_list_model::browser_list_model(browser_panel& panel, vx_file_lister& core)
    : QAbstractTableModel(&panel), panel_(panel), core_(core), kinds_(core.columns().visible_kinds()) {}

// A table has no rows below a row, hence 0 for a valid parent. During a change it is 0 as well, so
// the view does not ask about rows the core is just replacing.
int browser_list_model::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || resetting_ ? 0 : core_.row_count();
}

int browser_list_model::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(kinds_.size());
}

// Translates a column kind into its position among the visible columns, or -1 when that column is
// hidden. The header and the view work with positions, the core with kinds, and kinds_ is the only
// link between them.
int browser_list_model::section_of(int kind) const {
    for (size_t i = 0; i < kinds_.size(); ++i)
        if (kinds_[i] == kind) return static_cast<int>(i);
    return -1;
}

int browser_list_model::column_alignment(int kind) const {
    return kind == COLUMN_SIZE ? int(Qt::AlignRight | Qt::AlignVCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
}

QVariant browser_list_model::data(const QModelIndex& index, int role) const {
    // The row is checked against the core and not against a stored count, because the model keeps
    // no rows of its own and an index may be older than the core's present list.
    if (!index.isValid() || resetting_ || index.row() >= core_.row_count() || index.column() >= columnCount()) return {};
    const int kind = kinds_[static_cast<size_t>(index.column())];
    // Null for the ".." row, which has no entry behind it: it gets the parent icon and no tooltip,
    // while its text still comes from the core.
    vxfile_node* node = core_.row_node(index.row());
    switch (role) {
        case Qt::DisplayRole:
            if (kind == COLUMN_TYPE && node) return panel_.row_type(node);
            return qs(core_.cell_text(index.row(), kind));
        case Qt::EditRole:
            return qs(core_.cell_text(index.row(), kind));
        case Qt::DecorationRole:
            if (kind != COLUMN_NAME) return {};
            return node ? panel_.row_icon(node) : panel_.parent_row_icon();
        case Qt::TextAlignmentRole:
            return column_alignment(kind);
        case Qt::ToolTipRole:
            if (kind == COLUMN_NAME && node) return qs(core_.cell_text(index.row(), kind));
            return {};
        case Qt::AccessibleTextRole:
            return qs(core_.cell_text(index.row(), kind));
        default:
            return {};
    }
}

QVariant browser_list_model::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    const int kind = kinds_[static_cast<size_t>(section)];
    // The captions lie in dynamic properties of the panel, "header_0" for kind 0 and so on. The
    // panel's constructor fills them before build() creates this model, and the header menu reads
    // the same ones.
    if (role == Qt::DisplayRole) return panel_.property(("header_" + QByteArray::number(kind)).constData()).toString();
    if (role == Qt::TextAlignmentRole) return column_alignment(kind);
    return {};
}

Qt::ItemFlags browser_list_model::flags(const QModelIndex& index) const {
    // The area below the last row has an invalid index. Leaving it open to drops is what lets
    // entries from the other side be dropped on the shown folder as a whole.
    if (!index.isValid() || resetting_) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    vxfile_node* node = core_.row_node(index.row());
    // The ".." row and entries the core does not act on can be selected but not dragged, renamed
    // or dropped on. Among the others, editing is limited to the name column and dropping to
    // folders.
    if (node && core_.is_actionable(node)) {
        f |= Qt::ItemIsDragEnabled;
        if (kinds_[static_cast<size_t>(index.column())] == COLUMN_NAME) f |= Qt::ItemIsEditable;
        if (node->is_dir) f |= Qt::ItemIsDropEnabled;
    }
    return f;
}

bool browser_list_model::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || kinds_[static_cast<size_t>(index.column())] != COLUMN_NAME) return false;
    const QString text = value.toString();
    // Unchanged text (an escaped name included) is no rename.
    if (text.isEmpty() || text == qs(core_.cell_text(index.row(), COLUMN_NAME))) return false;
    // The rename re-reads the folder, which resets this model: run it after the editor closed,
    // by name, so that it lands on the same entry even if the rows changed meanwhile.
    const entry_names entry = panel_.view_entries({index.row()});
    // view_entries() returns nothing while the rows are changing and for a row that is not
    // actionable, so there is no entry to rename then.
    if (entry.empty()) return false;
    QMetaObject::invokeMethod(
        &panel_, [this, entry, name = bytes(text)] { panel_.rename_on_core(entry.folder, entry.names.front(), name); },
        Qt::QueuedConnection);
    // True means only that the rename was queued. The cell keeps showing the old name until the
    // core reports new rows, so a rename that fails leaves nothing to undo here.
    return true;
}

QStringList browser_list_model::mimeTypes() const {
    return {QString::fromLatin1(browser_rows_mime), QStringLiteral("text/uri-list")};
}

QMimeData* browser_list_model::mimeData(const QModelIndexList& indexes) const {
    QList<int> rows;
    // A selection arrives as one index for each visible column. Three selected rows with five
    // columns are fifteen indexes, which this reduces to three row numbers.
    for (const QModelIndex& i : indexes)
        if (!rows.contains(i.row())) rows.push_back(i.row());
    return panel_.drag_data(rows);
}

void browser_list_model::begin_rows_change() {
    // A second announcement before the end is ignored, so the begin and end calls of the reset
    // stay paired however often the core announces the same change.
    if (resetting_) return;
    beginResetModel();
    resetting_ = true;
}

void browser_list_model::end_rows_change() {
    // An end without a beginning still performs a whole reset, so a caller may report only the
    // result. The flag is cleared before endResetModel(), because the views start asking for rows
    // during that call and would otherwise get none.
    if (!resetting_) beginResetModel();
    resetting_ = false;
    endResetModel();
}

// A full reset, since the number of sections and the meaning of each one change. Widths are not
// handled here: columns_changed() applies them to the header after this call.
void browser_list_model::set_kinds(std::vector<int> kinds) {
    beginResetModel();
    kinds_ = std::move(kinds);
    endResetModel();
}

// ================================================================ tree model

browser_tree_model::browser_tree_model(browser_panel& panel, vx_file_lister& core)
    : QAbstractItemModel(&panel), panel_(panel), core_(core) {}

// Lists the subfolders of a node in the order the tree shows them, built on first request and then
// kept. index(), index_of() and rowCount() all take their row numbers from this one list, which
// keeps them consistent. The reference points into the cache, which set_places() and end_change()
// empty, so it must not be held across either. A null node yields an empty list.
const std::vector<vxfile_node*>& browser_tree_model::folders_of(const vxfile_node* node) const {
    auto it = children_.find(node);
    if (it != children_.end()) return *it;
    std::vector<vxfile_node*> list;
    for (vxfile_node* c = node ? node->first_child_node() : nullptr; c; c = c->next_node())
        if (c->is_dir) list.push_back(c);
    // The tree keeps names in order whatever the list's sort.
    std::stable_sort(list.begin(), list.end(), [](const vxfile_node* a, const vxfile_node* b) {
        return QString::compare(qs(std::string(a->name.text().view())), qs(std::string(b->name.text().view())),
                                Qt::CaseInsensitive) < 0;
    });
    return *children_.insert(node, std::move(list));
}

void browser_tree_model::set_places(QList<place> places) {
    beginResetModel();
    places_ = std::move(places);
    children_.clear();
    endResetModel();
}

int browser_tree_model::place_of(const QModelIndex& index) const {
    // Two sorts of index share the top level. A place carries the model's own address as its
    // internal pointer, a folder carries its node, and this comparison tells them apart. For a
    // place the row is also its position in places_.
    if (!index.isValid() || index.internalPointer() != this) return -1;
    return index.row();
}

vxfile_node* browser_tree_model::node_of(const QModelIndex& index) const {
    // During a change the pointers in old indexes may belong to nodes the core is replacing, so
    // none is handed out. Callers therefore have to expect null for a valid index too.
    if (!index.isValid() || index.internalPointer() == this || resetting_) return nullptr;
    return static_cast<vxfile_node*>(index.internalPointer());
}

QModelIndex browser_tree_model::index(int row, int column, const QModelIndex& parent) const {
    if (resetting_ || column != 0 || row < 0) return {};
    if (!parent.isValid()) {
        // The places come first and the root folder follows them. With three places, rows 0 to 2
        // are places and row 3 is the root, present only once the core has one. Places have no
        // children, as node_of() returns null for them below.
        if (row < places_.size()) return createIndex(row, 0, const_cast<browser_tree_model*>(this));
        if (row == places_.size() && core_.tree().root) return createIndex(row, 0, core_.tree().root);
        return {};
    }
    vxfile_node* p = node_of(parent);
    if (!p) return {};
    const auto& list = folders_of(p);
    if (row >= static_cast<int>(list.size())) return {};
    return createIndex(row, 0, list[static_cast<size_t>(row)]);
}

// The reverse of node_of(): finds the row by searching the parent's sorted folder list. The root
// sits after the places. A node that is not a folder is missing from that list and gets an invalid
// index, so callers check before using it.
QModelIndex browser_tree_model::index_of(vxfile_node* node) const {
    if (!node || resetting_) return {};
    if (node == core_.tree().root) return createIndex(places_.size(), 0, node);
    vxfile_node* p = node->parent_node();
    if (!p) return {};
    const auto& list = folders_of(p);
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == node) return createIndex(static_cast<int>(i), 0, node);
    return {};
}

QModelIndex browser_tree_model::parent(const QModelIndex& child) const {
    vxfile_node* n = node_of(child);
    // Places and the root lie at the top level and have no parent. For a direct child of the root,
    // index_of() returns the root's own row behind the places.
    if (!n || n == core_.tree().root) return {};
    return index_of(n->parent_node());
}

int browser_tree_model::rowCount(const QModelIndex& parent) const {
    if (resetting_) return 0;
    if (!parent.isValid()) return static_cast<int>(places_.size()) + (core_.tree().root ? 1 : 0);
    vxfile_node* n = node_of(parent);
    return n ? static_cast<int>(folders_of(n).size()) : 0;
}

bool browser_tree_model::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return rowCount(parent) > 0;
    vxfile_node* n = node_of(parent);
    if (!n) return false;
    // Not read yet: offer the expand button; reading tells.
    return n->needs_listing || !folders_of(n).empty();
}

QVariant browser_tree_model::data(const QModelIndex& index, int role) const {
    const int p = place_of(index);
    if (p >= 0) {
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return places_[p].title;
        if (role == Qt::DecorationRole) return places_[p].icon;
        if (role == Qt::ToolTipRole) return places_[p].path;
        return {};
    }
    vxfile_node* n = node_of(index);
    if (!n) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        // A root without a name (the server's "/") still needs a caption.
        if (n == core_.tree().root && n->name.text().view().empty()) return panel_.root_caption();
        return qs(vx_file_lister::display_name(n->name.text().view()));
    }
    if (role == Qt::DecorationRole) return panel_.row_icon(n);
    return {};
}

Qt::ItemFlags browser_tree_model::flags(const QModelIndex& index) const {
    if (!index.isValid()) return {};
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Null for a place, which can then be selected but neither dragged nor used as a drop target.
    vxfile_node* n = node_of(index);
    if (n) f |= Qt::ItemIsDropEnabled;
    if (n && n != core_.tree().root) f |= Qt::ItemIsDragEnabled;  // the root has no folder to leave
    return f;
}

QStringList browser_tree_model::mimeTypes() const {
    return {QString::fromLatin1(browser_rows_mime), QStringLiteral("text/uri-list")};
}

QMimeData* browser_tree_model::mimeData(const QModelIndexList& indexes) const {
    // Named by its folder's path and its own name, as the list names rows.
    for (const QModelIndex& i : indexes) {
        // The first index that can be named decides, and the rest are ignored, so a drag from the
        // tree carries one folder. Places, the root and nodes whose parent has no path are passed
        // over.
        vxfile_node* n = node_of(i);
        std::string folder;
        if (!n || n == core_.tree().root || !core_.path_of(n->parent_node(), folder)) continue;
        return panel_.entries_data(entry_names{folder, {std::string(n->name.text().view())}});
    }
    // Nothing here can be dragged; without data the view starts no drag.
    return nullptr;
}

void browser_tree_model::begin_change() {
    if (resetting_) return;
    beginResetModel();
    resetting_ = true;
}

// Fills the folder lists of everything read so far, using its own stack instead of recursion, so
// that depth is no concern. Afterwards index(), index_of() and rowCount() find their lists ready
// and need not walk the core's chains of nodes. Nothing is done during a change, when those chains
// may be in motion.
void browser_tree_model::cache_all() {
    if (resetting_ || !core_.tree().root) return;
    std::vector<const vxfile_node*> pending{core_.tree().root};
    while (!pending.empty()) {
        const vxfile_node* n = pending.back();
        pending.pop_back();
        for (vxfile_node* child : folders_of(n)) pending.push_back(child);
    }
}

void browser_tree_model::end_change() {
    if (!resetting_) beginResetModel();
    resetting_ = false;
    // The cached lists hold node pointers from before the change, so they must go before
    // endResetModel() makes the view ask again. As in the list model, the flag is lifted first for
    // the same reason.
    children_.clear();
    endResetModel();
}

// ================================================================ list view

browser_list_view::browser_list_view(browser_panel& panel) : QTreeView(&panel), panel_(panel) {}

int browser_list_view::content_width(int column, int rows) const {
    // The header as the style draws it: text, margins and the sort indicator.
    int width = header()->sectionSizeHint(column);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // Measures at most the given number of rows, from the top. A longer text further down does not
    // count and is shown shortened until the user widens the column.
    const int count = std::min(model()->rowCount(), rows);
    for (int r = 0; r < count; ++r) {
        const QModelIndex i = model()->index(r, column);
        width = std::max(width, itemDelegateForIndex(i)->sizeHint(option, i).width());
    }
    // The cell's own margin beside the text, so the last letters never touch the next column.
    return width + style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) * 2 + 4;
}

void browser_list_view::keyPressEvent(QKeyEvent* event) {
    // While a name is being edited, none of the shortcuts below apply; the key takes the normal
    // way through the base class.
    const bool editing = state() == QAbstractItemView::EditingState;
    if (!editing) {
        const int key = event->key();
        // The Enter key of the numeric pad arrives with the keypad modifier set. Masking it out
        // makes that key count as pressed without modifiers.
        const auto mods = event->modifiers() & ~Qt::KeypadModifier;
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::NoModifier) {
            // Without a current row -1 is passed, which open_row() refuses.
            panel_.open_row(currentIndex().isValid() ? currentIndex().row() : -1);
            return;
        }
        if (key == Qt::Key_F2 && mods == Qt::NoModifier) {
            panel_.start_rename();
            return;
        }
        if ((key == Qt::Key_Backspace && mods == Qt::NoModifier) || (key == Qt::Key_Up && mods == Qt::AltModifier)) {
            panel_.go_up();
            return;
        }
        // Tab belongs to the other list; with Ctrl the usual order reaches the tree, the path
        // line and the toolbar.
        if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && (mods & Qt::ControlModifier)) {
            // Calls the base class by name, because this class's own version would jump to the
            // other list again. Both Backtab and Tab with Shift go backwards.
            QTreeView::focusNextPrevChild(key == Qt::Key_Tab && !(mods & Qt::ShiftModifier));
            return;
        }
    }
    QTreeView::keyPressEvent(event);
}

bool browser_list_view::focusNextPrevChild(bool next) {
    browser_panel* peer = panel_.peer_panel();
    QWidget* other = peer ? peer->list_view() : nullptr;
    // The jump needs a peer list that can take the focus in the same window. A busy peer has its
    // content disabled, so Tab then follows the usual order instead of landing on a dead widget.
    // During editing the focus stays with the usual order as well.
    if (other && other->isVisible() && other->isEnabled() && other->window() == window() && !editing()) {
        other->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    return QTreeView::focusNextPrevChild(next);
}

void browser_list_view::dragEnterEvent(QDragEnterEvent* event) {
    // More generous than the move test: a drag may enter over a row that refuses it and then go on
    // to one that accepts. An ignored enter event would end the matter for this widget, so any
    // drag of browser rows is let in and dragMoveEvent() judges each position.
    if (panel_.can_drop(event->mimeData(), -1) || event->mimeData()->hasFormat(browser_rows_mime)) event->acceptProposedAction();
    else event->ignore();
}

void browser_list_view::dragMoveEvent(QDragMoveEvent* event) {
    const QModelIndex i = indexAt(event->position().toPoint());
    // Row -1 stands for the empty area, where a drop from the peer means the shown folder.
    if (panel_.can_drop(event->mimeData(), i.isValid() ? i.row() : -1)) event->acceptProposedAction();
    else event->ignore();
}

void browser_list_view::dropEvent(QDropEvent* event) {
    const QModelIndex i = indexAt(event->position().toPoint());
    if (panel_.drop_on_row(event->mimeData(), i.isValid() ? i.row() : -1)) event->acceptProposedAction();
    else event->ignore();
}

void browser_list_view::startDrag(Qt::DropActions actions) {
    QList<int> rows;
    // The ".." row has no node and is left out. When it is the only one selected the list stays
    // empty and no drag begins, which also guarantees a first row for the picture below.
    for (const QModelIndex& i : selectionModel()->selectedRows())
        if (panel_.core().row_node(i.row())) rows.push_back(i.row());
    if (rows.isEmpty()) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(panel_.drag_data(rows));
    drag->setPixmap(panel_.row_icon(panel_.core().row_node(rows.front())).pixmap(32));
    // The drop moves or transfers by itself; the source removes nothing.
    drag->exec(actions, Qt::MoveAction);
}

// ================================================================ panel

browser_panel::browser_panel(vx_file_lister& core, ui_services& ui, const vxlang* language, QWidget* parent)
    : QWidget(parent), core_(core), ui_(ui), language_(language) {
    // The captions must be in place before build(), because the header asks for them as soon as
    // the model is attached.
    for (int k = 0; k < column_kinds; ++k)
        setProperty(("header_" + QByteArray::number(k)).constData(), phrase(header_phrases[k], header_fallbacks[k]));
    core_.set_display(this);
    build();
}

browser_panel::~browser_panel() {
    // Transfers are joined first, while the panel and its widgets still exist. The display is
    // taken back only if it is still this panel, so another one set in the meantime stays
    // registered.
    core_.join_transfers();
    if (core_.display() == this) core_.set_display(nullptr);
}

void browser_panel::rename_on_core(const std::string& folder, const std::string& old_name, const std::string& new_name) {
    // The wish names the new name, not the old one, and is recorded before the operation starts,
    // so that the redisplay it causes already finds it.
    keep_cursor_on(folder, new_name);
    // Found again by name where the core runs: the rows may have changed since the editor closed.
    run_operation(62, 2, [c = &core_, folder, old_name, new_name] { c->rename_entry(folder, old_name, new_name); });
}

// Turns row numbers of the view into a folder path and entry names. The result holds copies and no
// nodes, so it stays usable when the list is sorted or read again before a command runs. It is
// empty while the rows change, when no folder is published, or when none of the rows is
// actionable; callers test for that instead of assuming one name for each row.
entry_names browser_panel::view_entries(const std::vector<int>& rows) const {
    entry_names out;
    // The rows as shown; while they change there are none to name.
    if (list_model_->resetting()) return out;
    out.folder = core_.published_folder();
    if (out.folder.empty()) return out;
    for (int r : rows) {
        const vxfile_node* n = core_.row_node(r);
        // Drops the ".." row and entries that commands do not apply to. The result can be shorter
        // than the input, so names and rows must not be matched by position.
        if (!n || !core_.is_actionable(n)) continue;
        std::string name(n->name.text().view());
        if (std::find(out.names.begin(), out.names.end(), name) == out.names.end()) out.names.push_back(std::move(name));
    }
    return out;
}

QString browser_panel::phrase(int n, const QString& fallback) const { return phrase_or(language_, n, fallback); }

QAction* browser_panel::action(const QString& name) const { return actions_.value(name); }

QList<QAction*> browser_panel::menu_actions() const { return menu_items_; }

// The name serves both as object name and as key in actions_, so it has to be unique: a second
// action under the same name would replace the first in the table. The panel owns the action. The
// theme may not know the icon, in which case it stays null and build() supplies another.
QAction* browser_panel::make_action(const QString& name, const QString& text, const QString& icon_name,
                                    void (browser_panel::*slot)()) {
    auto* a = new QAction(text, this);
    a->setObjectName(name);
    if (!icon_name.isEmpty()) a->setIcon(QIcon::fromTheme(icon_name));
    connect(a, &QAction::triggered, this, slot);
    actions_.insert(name, a);
    return a;
}

void browser_panel::build() {
    // One class serves both sides; this flag selects the captions, the direction of the arrow and
    // the commands offered in the menu and toolbar.
    const bool remote = core_.is_remote;
    setObjectName(remote ? "remote_browser" : "local_browser");

    // Commands: one QAction each, shared by the toolbar, the context menu and the main menu.
    QAction* transfer = make_action("miTransfer", phrase(remote ? 103 : 104, remote ? "Download" : "Upload"),
                                    remote ? "go-down" : "go-up", &browser_panel::cmd_transfer);
    QAction* transfer_to = make_action("miTransferTo", phrase(remote ? 388 : 389, "Transfer to..."), "", &browser_panel::cmd_transfer);
    QAction* edit = make_action("miEdit", phrase(remote ? 390 : 391, "Edit"), "accessories-text-editor", &browser_panel::cmd_open);
    QAction* open = make_action("miOpen", phrase(193, "Open"), "document-open", &browser_panel::cmd_open);
    QAction* system_menu = make_action("miSystemMenu", phrase(432, "Open with"), "system-run", &browser_panel::cmd_open_with);
    QAction* rename = make_action("miRename", phrase(106, "Rename"), "edit-rename", &browser_panel::cmd_rename);
    QAction* del = make_action("miDelete", phrase(105, "Delete"), "edit-delete", &browser_panel::cmd_delete);
    QAction* props = make_action("miProperties", phrase(remote ? 91 : 90, "Properties"), "document-properties",
                                 &browser_panel::cmd_properties);
    QAction* up = make_action("miUp", phrase(133, "Up one level"), "go-up", &browser_panel::cmd_up);
    QAction* go_to = make_action("miGoTo", phrase(131, "Go to folder"), "go-jump", &browser_panel::cmd_go_to);
    QAction* refresh = make_action("miRefresh", phrase(26, "Refresh"), "view-refresh", &browser_panel::cmd_refresh);
    QAction* filter = make_action("miFilter", phrase(255, "Filter..."), "edit-find", &browser_panel::cmd_filter);
    QAction* masked = make_action("miMaskedSelect", phrase(496, "Select by mask"), "edit-select-all",
                                  &browser_panel::cmd_masked_select);
    QAction* new_folder_action = make_action("miNewFolder", phrase(76, "New folder"), "folder-new", &browser_panel::cmd_new_folder);
    QAction* select_all = make_action("miSelectAll", phrase(141, "Select all"), "", &browser_panel::cmd_select_all);
    QAction* invert = make_action("miInvertSelection", phrase(252, "Invert selection"), "", &browser_panel::cmd_invert);
    QAction* copy_path = make_action("miCopyPath", phrase(340, "Copy path"), "", &browser_panel::cmd_copy_path);
    QAction* bookmark = make_action("miBookmark", phrase(370, "Add bookmark"), "", &browser_panel::cmd_nothing);
    QAction* cut = make_action("miCut", phrase(393, "Cut"), "edit-cut", &browser_panel::cmd_cut);
    QAction* copy = make_action("miCopy", phrase(394, "Copy"), "edit-copy", &browser_panel::cmd_copy);
    QAction* paste = make_action("miPaste", phrase(395, "Paste"), "edit-paste", &browser_panel::cmd_paste);
    QAction* pane = make_action("miFolderPane", phrase(137, "Folders"), "view-list-tree", &browser_panel::cmd_folder_pane);
    pane->setCheckable(true);
    pane->setChecked(true);
    pane->setIconVisibleInMenu(false);  // the menu shows the mark, the toolbar the icon
    rename->setShortcut(Qt::Key_F2);
    // F5 copies to the other side, as in two-pane file managers; Refresh moves to Ctrl+R.
    transfer->setShortcut(Qt::Key_F5);
    refresh->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    select_all->setShortcut(QKeySequence::SelectAll);
    del->setShortcut(QKeySequence::Delete);
    cut->setShortcut(QKeySequence::Cut);
    copy->setShortcut(QKeySequence::Copy);
    paste->setShortcut(QKeySequence::Paste);
    // The shortcuts act where the panel has the focus, so two browsers do not fight over them.
    for (QAction* a : actions_) a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // An action's shortcut works only once the action belongs to a widget. Adding them all to the
    // panel makes the keys work for it and its children, whether or not a menu or the toolbar
    // shows the command.
    addActions(actions_.values());
    filter->setToolTip(phrase(145, "Filter"));

    // update_enabling() switches each list as a whole: the first depends on the selected entries,
    // the second on the folder. Up follows a flag of its own, and the folder pane switch is in
    // neither, so it remains usable.
    entry_group_ = {transfer, transfer_to, edit, open, system_menu, rename, del, props, copy_path, bookmark, cut, copy};
    folder_group_ = {new_folder_action, refresh, filter, select_all, invert, go_to, masked, paste};

    // Each call makes a new separator, since one action can appear only once in a menu. The panel
    // owns them.
    auto sep = [this] {
        auto* s = new QAction(this);
        s->setSeparator(true);
        return s;
    };
    if (remote)
        menu_items_ = {transfer, transfer_to, edit, sep(), rename, del, props, sep(), up, go_to, refresh, filter,
                       masked, new_folder_action, select_all, invert, sep(), copy_path, bookmark};
    else
        menu_items_ = {transfer, transfer_to, edit, sep(), open, system_menu, rename, del, props, sep(), up, go_to,
                       refresh, filter, masked, new_folder_action, select_all, invert, sep(), copy_path, sep(), cut,
                       copy, paste};
    context_menu_ = new QMenu(this);
    context_menu_->setObjectName("context_menu");
    context_menu_->addActions(menu_items_);
    open_with_menu_ = new QMenu(this);
    open_with_menu_->setObjectName("open_with_menu");

    // Layout: path line and toolbar, then folder pane | list, then the status bar.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Holds everything except the status bar. set_busy() disables this one widget, so the path
    // line, toolbar, tree and list go dead together while the status text and picture stay live.
    content_ = new QWidget(this);
    content_->setObjectName("browser_panel");
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(2, 2, 2, 0);
    layout->setSpacing(2);
    outer->addWidget(content_);

    auto* top = new QHBoxLayout;
    top->setSpacing(4);
    path_line_ = new QLineEdit(content_);
    path_line_->setObjectName("path_line");
    path_line_->setReadOnly(true);
    path_line_->setAccessibleName(phrase(131, "Folder"));
    toolbar_ = new QToolBar(content_);
    toolbar_->setObjectName("browser_toolbar");
    toolbar_->setAccessibleName("Browser commands");
    toolbar_->setIconSize(QSize(design_px(this, 20), design_px(this, 20)));
    toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // A null action stands for a separator. The hint is the phrase number of the tooltip, with the
    // action's own text as fallback.
    struct button {
        QAction* action;
        const char* name;
        int hint;
    };
    std::vector<button> buttons = {{props, "tbProperties", remote ? 91 : 90}, {del, "tbDelete", 105},
                                   {rename, "tbRename", 106}};
    if (!remote) buttons.push_back({open, "tbOpen", 193});
    buttons.push_back({transfer, "tbTransfer", remote ? 103 : 104});
    buttons.push_back({nullptr, "", 0});
    buttons.push_back({new_folder_action, "tbNewFolder", 76});
    buttons.push_back({masked, "tbMaskedSelect", 496});
    buttons.push_back({pane, "tbFolderPane", 137});
    buttons.push_back({filter, "tbFilter", 145});
    buttons.push_back({refresh, "tbRefresh", 26});
    buttons.push_back({go_to, "tbGoTo", 131});
    buttons.push_back({up, "tbUp", 133});
    for (const button& b : buttons) {
        if (!b.action) {
            toolbar_->addSeparator();
            continue;
        }
        toolbar_->addAction(b.action);
        if (QWidget* w = toolbar_->widgetForAction(b.action)) {
            w->setObjectName(b.name);
            w->setToolTip(phrase(b.hint, b.action->text()));
            w->setAccessibleName(b.action->text());
        }
    }
    // Icons the theme may lack get the style's own.
    if (up->icon().isNull()) up->setIcon(themed("go-up", QStyle::SP_FileDialogToParent));
    if (refresh->icon().isNull()) refresh->setIcon(themed("view-refresh", QStyle::SP_BrowserReload));
    if (new_folder_action->icon().isNull()) new_folder_action->setIcon(themed("folder-new", QStyle::SP_FileDialogNewFolder));
    if (del->icon().isNull()) del->setIcon(themed("edit-delete", QStyle::SP_TrashIcon));
    if (props->icon().isNull()) props->setIcon(themed("document-properties", QStyle::SP_FileDialogInfoView));
    if (open->icon().isNull()) open->setIcon(themed("document-open", QStyle::SP_DialogOpenButton));
    if (rename->icon().isNull()) rename->setIcon(themed("document-edit", QStyle::SP_FileDialogDetailedView));
    if (pane->icon().isNull()) pane->setIcon(themed("view-list-tree", QStyle::SP_DirIcon));
    if (go_to->icon().isNull()) go_to->setIcon(themed("go-jump", QStyle::SP_ArrowForward));
    if (masked->icon().isNull()) masked->setIcon(themed("edit-select-all", QStyle::SP_DialogApplyButton));
    if (filter->icon().isNull()) filter->setIcon(themed("edit-find", QStyle::SP_FileDialogContentsView));
    if (transfer->icon().isNull()) transfer->setIcon(themed(remote ? "go-down" : "go-up", QStyle::SP_ArrowRight));
    top->addWidget(path_line_, 1);
    top->addWidget(toolbar_);
    layout->addLayout(top);

    splitter_ = new QSplitter(Qt::Horizontal, content_);
    splitter_->setObjectName("browser_splitter");
    splitter_->setHandleWidth(5);
    // Dragging the handle cannot squeeze either side to nothing. Hiding the tree goes through
    // set_folder_pane_visible(), which remembers its width first.
    splitter_->setChildrenCollapsible(false);
    folder_pane_ = new QWidget(splitter_);
    folder_pane_->setObjectName("folder_pane");
    auto* pane_layout = new QVBoxLayout(folder_pane_);
    pane_layout->setContentsMargins(0, 0, 0, 0);
    pane_layout->setSpacing(0);
    auto* title = new QWidget(folder_pane_);
    title->setObjectName("folder_pane_title");
    auto* title_layout = new QHBoxLayout(title);
    title_layout->setContentsMargins(4, 0, 0, 0);
    auto* title_label = new QLabel(phrase(134, "Folders"), title);
    title_label->setObjectName("folder_pane_caption");
    auto* close = new QToolButton(title);
    close->setObjectName("folder_pane_close");
    close->setAutoRaise(true);
    close->setIcon(themed("window-close", QStyle::SP_TitleBarCloseButton));
    close->setAccessibleName(phrase(137, "Hide the folder tree"));
    close->setToolTip(close->accessibleName());
    connect(close, &QToolButton::clicked, this, [this] { set_folder_pane_visible(false); });
    title_layout->addWidget(title_label, 1);
    title_layout->addWidget(close);
    title->setFixedHeight(design_px(this, 22));
    pane_layout->addWidget(title);

    tree_ = new QTreeView(folder_pane_);
    tree_->setObjectName("folder_tree");
    tree_->setAccessibleName(phrase(134, "Folders"));
    tree_->setHeaderHidden(true);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setRootIsDecorated(true);
    tree_->setUniformRowHeights(true);
    tree_->setAcceptDrops(true);
    tree_->setDragEnabled(true);
    tree_->setDropIndicatorShown(true);
    tree_model_ = new browser_tree_model(*this, core_);
    tree_->setModel(tree_model_);
    pane_layout->addWidget(tree_, 1);
    // The tree is a plain QTreeView without handlers of its own for browser drags. An item view
    // receives drag events at its viewport, so that is where the filter has to sit for
    // eventFilter() to see them.
    tree_->viewport()->installEventFilter(this);
    // One gesture may produce both signals. For a folder this does no harm, as on_tree_activated()
    // skips the node that is already current.
    connect(tree_, &QTreeView::clicked, this, &browser_panel::on_tree_activated);
    connect(tree_, &QTreeView::activated, this, &browser_panel::on_tree_activated);
    connect(tree_, &QTreeView::expanded, this, [this](const QModelIndex& i) {
        vxfile_node* n = tree_model_->node_of(i);
        if (!n) return;
        std::string p;
        core_.path_of(n, p);
        // Paths are remembered rather than nodes or indexes, because a re-read replaces both;
        // restore_expanded() looks them up again.
        expanded_.insert(qs(p));
        if (n->needs_listing) {
            // Reading resets the model: not from inside the view's own signal.
            QMetaObject::invokeMethod(this, [this, p] {
                // Searched for again by path, since the node seen when the signal came may be gone
                // by the time the queued call runs.
                vxfile_node* node = core_.tree().find_path(p, nullptr);
                if (node) on_tree_expand(node);
            }, Qt::QueuedConnection);
        }
    });
    connect(tree_, &QTreeView::collapsed, this, [this](const QModelIndex& i) {
        std::string p;
        // Only the collapsed folder's own path is forgotten. Expanded folders below it keep their
        // entries in the set.
        if (vxfile_node* n = tree_model_->node_of(i); n && core_.path_of(n, p)) expanded_.remove(qs(p));
    });

    list_ = new browser_list_view(*this);
    list_->setParent(splitter_);
    list_->setObjectName("file_list");
    list_->setAccessibleName(remote ? "Remote files" : "Local files");
    make_flat_row_list(list_);
    // No click opens the editor, as a double click already opens the entry. F2 reaches
    // start_rename() through keyPressEvent(), which picks the row and the name column itself.
    list_->setEditTriggers(QAbstractItemView::EditKeyPressed);
    list_->setDragEnabled(true);
    list_->setAcceptDrops(true);
    list_->setDropIndicatorShown(true);
    list_->setDragDropMode(QAbstractItemView::DragDrop);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_model_ = new browser_list_model(*this, core_);
    // Has to come before the connection to selectionChanged further down: the selection model
    // exists only once the view has a model.
    list_->setModel(list_model_);
    QHeaderView* header = list_->header();
    header->setObjectName("list_header");
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(column_min_width);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::sectionClicked, this, &browser_panel::on_header_clicked);
    connect(header, &QHeaderView::customContextMenuRequested, this, &browser_panel::on_header_menu);
    header_menu_ = new QMenu(this);
    header_menu_->setObjectName("right_header_menu");
    connect(list_, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) { open_row(i.row()); });
    connect(list_, &QWidget::customContextMenuRequested, this, &browser_panel::on_context_menu);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Set while the panel itself shows the core's selection. Without this test that selection
        // would be sent straight back to the core, and the wish for a cursor position would be
        // dropped just as it is being fulfilled.
        if (applying_selection_) return;
        cursor_name_.clear();  // the user moved on: a late redisplay does not pull the cursor back
        push_selection_to_core();
        run_core([c = &core_] { c->show_selection_status(); });
    });
    splitter_->addWidget(folder_pane_);
    splitter_->addWidget(list_);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({design_px(this, 230), design_px(this, 620)});
    connect(splitter_, &QSplitter::splitterMoved, this, [this] {
        // Keeps the last width the user chose. A hidden pane or a size of zero is not a choice and
        // must not overwrite it.
        if (!folder_pane_->isHidden() && splitter_->sizes().value(0) > 0) pane_width_ = splitter_->sizes().value(0);
    });
    splitter_->installEventFilter(this);
    layout->addWidget(splitter_, 1);

    auto* status = new QWidget(this);
    status->setObjectName("status_bar");
    auto* status_layout = new QHBoxLayout(status);
    status_layout->setContentsMargins(4, 1, 4, 1);
    busy_picture_ = new QLabel(status);
    busy_picture_->setObjectName("busy_picture");
    const int pic = design_px(this, 20);
    busy_picture_->setFixedSize(pic, pic);
    busy_picture_->setPixmap(status_picture(false, pic));
    busy_picture_->setToolTip(phrase(251, "Ready"));
    busy_picture_->setAccessibleName(phrase(251, "Ready"));
    status_label_ = new QLabel(status);
    status_label_->setObjectName("status_text");
    // Read out by its text (the counts and sizes); a fixed name would hide them.
    status_label_->setAccessibleDescription(QStringLiteral("Status"));
    status_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_layout->addWidget(busy_picture_);
    status_layout->addWidget(status_label_, 1);
    status->setFixedHeight(design_px(this, 24));
    outer->addWidget(status);
    if (remote) status_label_->setText(phrase(196, "Not connected"));

    folder_prompt_ = new vx_edit_prompt(this);
    folder_prompt_->setObjectName("new_folder_prompt");
    folder_prompt_->take_captions(language_);
    mask_prompt_ = new vx_edit_dropdown_prompt(this);
    mask_prompt_->setObjectName("masked_select_prompt");
    mask_prompt_->take_captions(language_);

    // The folder tree's own menu: the commands on the folder shown, which the tree selects.
    tree_menu_ = new QMenu(this);
    tree_menu_->setObjectName("tree_context_menu");
    tree_menu_->addActions({up, go_to, refresh, new_folder_action, filter});
    tree_menu_->addSeparator();
    tree_menu_->addAction(pane);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { tree_menu_->popup(tree_->viewport()->mapToGlobal(pos)); });
    // Every item reachable by its letter, and both menus by the keyboard.
    give_mnemonics(menu_items_);
    give_mnemonics(tree_menu_);
    open_context_menu_by_keys(list_);
    open_context_menu_by_keys(tree_);

    columns_changed();
    const column_layout defaults = column_layout::defaults();
    const auto& entries = core_.columns().entries;
    // Decides whether the columns may still be fitted to their content. A layout equal to the
    // defaults in kind, visibility and width counts as not yet adjusted, so the first folder with
    // rows sizes it. Any difference, such as a single changed width, marks it as chosen and leaves
    // the widths alone.
    columns_sized_ = !std::equal(entries.begin(), entries.end(), defaults.entries.begin(), defaults.entries.end(),
                                 [](const column_entry& a, const column_entry& b) {
                                     return a.kind == b.kind && a.visible == b.visible && a.width == b.width;
                                 });
    // Everything starts switched off until the core reports through enabling_changed() what is
    // possible.
    for (QAction* a : entry_group_ + folder_group_) a->setEnabled(false);
    up->setEnabled(false);
}


// ---------------------------------------------------------------- display

void browser_panel::rows_about_to_change() { list_model_->begin_rows_change(); }

void browser_panel::rows_changed() { apply_rows_changed(core_.sorted_column(), core_.sort_inverted(), core_.row_count()); }

void browser_panel::apply_rows_changed(int sorted, bool inverted, int row_count) {
    // Tells the next apply_selection() that its selection follows a redisplay and is not a change
    // the core made on its own.
    rows_changed_ = true;
    list_model_->end_rows_change();
    // When the list is sorted by a hidden column there is no section to mark, and the indicator is
    // removed.
    const int section = list_model_->section_of(sorted);
    QHeaderView* header = list_->header();
    if (section >= 0) header->setSortIndicator(section, inverted ? Qt::DescendingOrder : Qt::AscendingOrder);
    else header->setSortIndicator(-1, Qt::AscendingOrder);
    // Done once, and only when there are rows: an empty folder would fix the widths by the
    // captions alone.
    if (!columns_sized_ && row_count > 0) {
        columns_sized_ = true;
        size_columns_to_content();
    }
}

void browser_panel::selection_changed() { apply_selection(core_.selection()); }

// Takes one byte for each row, nonzero for selected, and brings the view into line with it. The
// first selected row becomes the cursor and is scrolled into view. A pending cursor wish can
// replace both the selection and the cursor.
void browser_panel::apply_selection(const std::vector<uint8_t>& sel) {
    QItemSelection selection;
    int first = -1;
    const int last_column = list_model_->columnCount() - 1;
    // For the values 0, 1, 1, 0, 1 this yields two ranges, rows 1 to 2 and row 4, with first set
    // to 1. One range for a run keeps the selection small when a large folder is selected whole.
    for (int r = 0; r < static_cast<int>(sel.size()); ++r) {
        if (!sel[static_cast<size_t>(r)]) continue;
        if (first < 0) first = r;
        // Runs of rows become one range each.
        int end = r;
        while (end + 1 < static_cast<int>(sel.size()) && sel[static_cast<size_t>(end + 1)]) ++end;
        selection.select(list_model_->index(r, 0), list_model_->index(end, std::max(0, last_column)));
        r = end;
    }
    // A command asked for the cursor on a named entry of this folder: there, and only there.
    // The wish holds for every redisplay of its folder (an operation may show the folder more
    // than once, the entry only at the end) until the user moves the cursor, another folder
    // is shown, or the core changes the selection itself (select all, masked select).
    bool moved = false;
    const std::string shown = core_.published_folder();
    // The flag is used up here. A redisplay calls rows_changed() and then delivers the selection;
    // a selection arriving without that step finds the flag false, which is how select all and
    // masked select cancel the wish.
    const bool redisplayed = rows_changed_;
    rows_changed_ = false;
    if (!cursor_name_.empty() && !list_model_->resetting() && !shown.empty()) {
        if (!redisplayed || !same_folder(shown, cursor_folder_, core_.separator())) {
            cursor_name_.clear();
        } else {
            for (int r = 0; r < core_.row_count(); ++r) {
                const vxfile_node* n = core_.row_node(r);
                if (!n || n->name.text().view() != cursor_name_) continue;
                // Replaces the selection from the core instead of adding to it, so only the named
                // entry ends up selected. If no row has the name, the core's selection stands and
                // the wish waits for the next redisplay.
                selection = QItemSelection(list_model_->index(r, 0), list_model_->index(r, std::max(0, last_column)));
                first = r;
                moved = true;
                break;
            }
        }
    }
    applying_selection_ = true;
    list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (first >= 0) {
        // NoUpdate moves the cursor without touching the selection just made, which would
        // otherwise shrink to this row.
        list_->selectionModel()->setCurrentIndex(list_model_->index(first, 0), QItemSelectionModel::NoUpdate);
        list_->scrollTo(list_model_->index(first, 0));
    }
    applying_selection_ = false;
    // The view now differs from what the core sent, so the core has to learn of it; otherwise the
    // next command would act on the old selection.
    if (moved) push_selection_to_core();
}

void browser_panel::keep_cursor_on_folder_left() {
    std::string parent, name;
    // Leaving "/pub/docs" puts the cursor on "docs" once "/pub" is shown. At the top there is no
    // parent and nothing is recorded.
    if (split_folder(core_.published_folder(), core_.separator(), parent, name)) keep_cursor_on(parent, name);
}

// Holds one wish at a time; a new one replaces the last. It is only recorded here, and
// apply_selection() carries it out when the folder is shown.
void browser_panel::keep_cursor_on(const std::string& folder, const std::string& name) {
    cursor_folder_ = folder;
    cursor_name_ = name;
}

// The selected rows that have an entry, without "..". Sorting is needed because the selection
// lists rows in the order they were picked, while callers take the front one as the topmost.
std::vector<int> browser_panel::view_selected_rows() const {
    std::vector<int> rows;
    for (const QModelIndex& i : list_->selectionModel()->selectedRows())
        if (core_.row_node(i.row())) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Commands that read the core's own selection must call this first. Here ".." is passed on like
// any other row, and the closure owns a copy of the numbers, so it does not depend on the view
// when it runs.
void browser_panel::push_selection_to_core() {
    std::vector<int> rows;
    for (const QModelIndex& i : list_->selectionModel()->selectedRows()) rows.push_back(i.row());
    run_core([c = &core_, rows] { c->set_selection(rows); });
}

void browser_panel::folder_tree_about_to_change() { tree_model_->begin_change(); }

// The order matters: the reset in end_change() collapses the whole tree, then the remembered
// folders are opened, and only then is the current folder marked and scrolled to at its final
// position.
void browser_panel::folder_tree_changed(vxfile_node*) {
    tree_model_->end_change();
    restore_expanded();
    apply_tree_selection();
}

// The loop runs over a copy of the set, because expand() emits a signal whose handler inserts into
// expanded_.
void browser_panel::restore_expanded() {
    // Expanded folders stay expanded across re-reads, as far as they are still read.
    for (const QString& p : QSet<QString>(expanded_)) {
        vxfile_node* n = core_.tree().find_path(bytes(p), nullptr);
        // A folder not read yet is left closed. Expanding it would make the handler queue a new
        // listing for every such folder after each change. Its path stays remembered for a later
        // round.
        if (!n || n->needs_listing) continue;
        const QModelIndex i = tree_model_->index_of(n);
        if (i.isValid()) tree_->expand(i);
    }
}

void browser_panel::apply_tree_selection() {
    vxfile_node* current = core_.current_folder();
    if (!current) return;
    // The chain down to the folder shown is open.
    std::vector<vxfile_node*> chain;
    // Collected from the parent up to the root and then walked in reverse, so each folder is
    // opened after the one that contains it. The current folder itself is selected but not
    // expanded.
    for (vxfile_node* n = current->parent_node(); n; n = n->parent_node()) chain.push_back(n);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const QModelIndex i = tree_model_->index_of(*it);
        if (i.isValid()) tree_->expand(i);
    }
    const QModelIndex i = tree_model_->index_of(current);
    if (!i.isValid()) return;
    // Blocking keeps the change from being reported as if the user had made it. The view does not
    // hear of it either, which is why it is scrolled and repainted by hand below.
    QSignalBlocker block(tree_->selectionModel());
    tree_->selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
    tree_->scrollTo(i);
    tree_->viewport()->update();
}

// Takes the visible columns from the core and applies their widths. The model comes first, because
// its reset gives the header the right number of sections to resize.
void browser_panel::columns_changed() {
    std::vector<int> kinds = core_.columns().visible_kinds();
    list_model_->set_kinds(kinds);
    QHeaderView* header = list_->header();
    for (size_t s = 0; s < kinds.size(); ++s)
        for (const column_entry& e : core_.columns().entries)
            if (e.kind == kinds[s]) {
                const int pixels = std::max(column_min_width, design_px(this, e.width));
                header->resizeSection(static_cast<int>(s), pixels);
                // The stored width and the pixels it led to are kept together. current_widths()
                // compares the header with these pixels to see whether the user has touched the
                // column.
                applied_width_[e.kind] = e.width;
                applied_pixels_[e.kind] = pixels;
            }
}

void browser_panel::status_text(const std::string& text) { status_label_->setText(qs(text)); }

void browser_panel::path_text(const std::string& text) {
    path_line_->setText(qs(vx_file_lister::display_name(text)));
    // Shows the beginning of a long path, where the field would otherwise scroll to its end.
    path_line_->setCursorPosition(0);
}

void browser_panel::enabling_changed(const browser_enabling& enabling) {
    enabling_ = enabling;
    update_enabling();
}

// Goes from the general to the particular: first the groups, then the commands that stay off in
// spite of their group, and own_enabling() last, so it can still change the outcome. It has to run
// as a whole, since the first loops switch on what later steps switch off.
void browser_panel::update_enabling() {
    for (QAction* a : entry_group_) a->setEnabled(enabling_.entry_group);
    for (QAction* a : folder_group_) a->setEnabled(enabling_.folder_group);
    action("miUp")->setEnabled(enabling_.up);
    // Commands nobody provides stay off rather than doing nothing.
    action("miBookmark")->setEnabled(false);
    // These commands are carried out by the extras object. Without one they are disabled here,
    // whatever the core allows.
    if (!extras_) {
        for (const char* name : {"miProperties", "miCut", "miCopy", "miPaste", "miFilter"})
            if (QAction* a = action(name)) a->setEnabled(false);
    }
    // The button shows whether a filter hides entries, by its picture and its tooltip. The tooltip
    // goes to the toolbar button as well, because build() gave that button a text of its own.
    const bool filtered = core_.filter_active();
    action("miFilter")->setToolTip(filtered ? phrase(198, "Filter (active)") : phrase(145, "Filter"));
    action("miFilter")->setIcon(filter_button_icon(filtered));
    if (QWidget* w = toolbar_->widgetForAction(action("miFilter"))) w->setToolTip(action("miFilter")->toolTip());
    own_enabling(enabling_);
}

void browser_panel::set_busy(bool busy) {
    const int pic = busy_picture_->width();
    busy_picture_->setPixmap(status_picture(busy, pic));
    busy_picture_->setToolTip(phrase(busy ? 250 : 251, busy ? "Busy" : "Ready"));
    busy_picture_->setAccessibleName(busy_picture_->toolTip());
    if (busy) {
        // Must be read before the content is disabled, as a disabled widget loses the focus. The
        // list is taken as the default when the focus was anywhere but in the tree.
        list_had_focus_ = !tree_->hasFocus();
        content_->setEnabled(false);
    } else {
        content_->setEnabled(true);
        // The focus returns only in the active window, so work finishing in the background does
        // not pull it away from elsewhere. If the tree was hidden in the meantime, the list gets
        // it instead.
        if (isVisible() && window()->isActiveWindow()) (list_had_focus_ || !folder_pane_->isVisible() ? static_cast<QWidget*>(list_) : tree_)->setFocus();
    }
}

void browser_panel::show_error(const std::string& text) { show_error_box(ui_, language_, this, qs(text)); }

void browser_panel::show_warning(const std::string& caption, const std::string& text) {
    ui_.show_warning(this, qs(caption), qs(text));
}

bool browser_panel::ask_yes_no(const std::string& caption, const std::string& text) {
    // The browsers ask only before deleting and disconnecting: Enter keeps things as they are.
    return ui_.ask(this, qs(caption), qs(text), ui_question_buttons::yes_no_default_no) == ui_answer::yes;
}

std::string browser_panel::format_number(uint64_t value) { return number_text(value); }

std::string browser_panel::format_time(int32_t unix_seconds) { return time_text(unix_seconds); }

std::string browser_panel::number_text(uint64_t value) { return bytes(QLocale().toString(static_cast<qulonglong>(value))); }

std::string browser_panel::time_text(int32_t unix_seconds) {
    const QDateTime t = QDateTime::fromSecsSinceEpoch(unix_seconds).toLocalTime();
    const QLocale locale;
    QString time_format = locale.timeFormat(QLocale::ShortFormat);
    // The short format of some locales includes seconds; removing them turns "HH:mm:ss" into
    // "HH:mm". The order of hours and any day-part marker stay as the locale has them.
    time_format.remove(QStringLiteral(":ss"));
    return bytes(locale.toString(t.date(), QLocale::ShortFormat) + QLatin1Char(' ') + locale.toString(t.time(), time_format));
}

QIcon browser_panel::row_icon(vxfile_node* node) {
    return node && node->is_dir ? themed("folder", QStyle::SP_DirIcon) : themed("text-x-generic", QStyle::SP_FileIcon);
}

QString browser_panel::row_type(vxfile_node* node) { return qs(std::string(node->type_text.text().view())); }

QIcon browser_panel::parent_row_icon() const { return themed("go-up", QStyle::SP_FileDialogToParent); }

// ---------------------------------------------------------------- columns

void browser_panel::current_widths(int widths[column_kinds]) const {
    // Hidden columns keep -1, which tells the receiver that there is no width to store for them.
    for (int k = 0; k < column_kinds; ++k) widths[k] = -1;
    const double scale = design_scale(this);
    for (size_t s = 0; s < list_model_->kinds().size(); ++s) {
        const int kind = list_model_->kinds()[s];
        const int pixels = list_->header()->sectionSize(static_cast<int>(s));
        // Untouched since it was applied: the stored number itself, not a round trip through
        // the scale (which moved widths by a pixel or more on every run).
        widths[kind] = pixels == applied_pixels_[kind] && applied_width_[kind] >= 0 ? applied_width_[kind]
                                                                                   : qRound(pixels / scale);
    }
}

void browser_panel::size_columns_to_content() {
    QHeaderView* header = list_->header();
    for (int s = 0; s < list_model_->columnCount(); ++s) {
        const int kind = list_model_->kinds()[static_cast<size_t>(s)];
        // Sized by the header and a sample of rows, so a huge folder does not measure every row.
        const int width = std::min(list_->content_width(s, 400), design_px(this, kind == COLUMN_NAME ? 340 : 220));
        // The upper limit is applied before the minimum, so the minimum has the last word. The
        // name column may grow to 340 design pixels, each other one to 220; longer texts are cut
        // until the user widens the column.
        header->resizeSection(s, std::max(column_min_width, width));
    }
}

void browser_panel::on_header_clicked(int section) {
    if (section < 0 || section >= static_cast<int>(list_model_->kinds().size())) return;
    const int kind = list_model_->kinds()[static_cast<size_t>(section)];
    // The indicator follows the core, not Qt's own toggling.
    run_core([c = &core_, kind] {
        c->header_clicked(kind);
        // Qt has already flipped the indicator on the click. Reporting the rows as changed makes
        // apply_rows_changed() set it again from the core's real sort order. The display is
        // fetched when the closure runs and may be null by then.
        if (browser_display* d = c->display()) d->rows_changed();
    });
}

void browser_panel::on_header_menu(const QPoint& pos) {
    // Built anew at each opening, so the check marks follow the core's present columns. The old
    // actions go with the old content.
    header_menu_->clear();
    for (const column_entry& e : core_.columns().entries) {
        QAction* a = header_menu_->addAction(property(("header_" + QByteArray::number(e.kind)).constData()).toString());
        a->setObjectName(QStringLiteral("miColumn") + header_fallbacks[e.kind]);
        a->setCheckable(true);
        a->setChecked(e.visible);
        // The name column cannot be switched off; renaming, for one, needs it to have a section.
        a->setEnabled(e.kind != COLUMN_NAME);
        const int kind = e.kind;
        connect(a, &QAction::triggered, this, [this, kind] {
            std::array<int, column_kinds> widths{};
            // Measured when the item is chosen and handed over with it. The core then knows the
            // widths the user has dragged before the columns are rebuilt from its own list.
            current_widths(widths.data());
            run_core([c = &core_, kind, widths] { c->toggle_column(kind, widths.data()); });
        });
    }
    give_mnemonics(header_menu_);
    header_menu_->popup(list_->header()->mapToGlobal(pos));
}

// ---------------------------------------------------------------- commands

std::vector<std::string> browser_panel::selected_paths() {
    // The core answers from its own selection, so the view's must reach it first. An empty result
    // means that nothing usable was selected, and callers then do nothing more.
    push_selection_to_core();
    std::vector<std::string> out;
    for (vxfile_node* n : core_.require_selection()) {
        std::string p;
        if (core_.path_of(n, p)) out.push_back(p);
    }
    return out;
}

void browser_panel::open_row(int row) {
    // rowCount() is 0 during a change, so a double click or Enter arriving then is refused here,
    // and the rows are not touched.
    if (row < 0 || row >= list_model_->rowCount()) return;
    const entry_names entry = view_entries({row});
    if (entry.empty()) {
        // The ".." row: up from the folder it was clicked in, nothing when that changed meanwhile.
        if (core_.row_node(row)) return;
        keep_cursor_on_folder_left();
        run_core([c = &core_, folder = core_.published_folder()] {
            if (c->published_folder() == folder) c->open_item(nullptr);
        });
        return;
    }
    // A remote file opened is downloaded into the local browser's folder, as in two-pane
    // clients; folders (and links taken for folders) are entered.
    if (core_.is_remote) {
        const vxfile_node* n = core_.row_node(row);
        if (n && !n->is_dir) {
            run_core([c = &core_, entry] { c->transfer_entries(entry); });
            return;
        }
    }
    // The entry as it was clicked, found again by name where the core runs.
    run_core([c = &core_, entry] {
        // The entry may have disappeared since the click; then nothing is opened.
        const std::vector<vxfile_node*> nodes = c->find_entries(entry);
        if (!nodes.empty()) c->open_item(nodes.front());
    });
}

void browser_panel::start_rename() {
    push_selection_to_core();
    const std::vector<int> rows = view_selected_rows();
    // Asking the core for the selection without using the answer lets it give its own warning, so
    // the text is the same as for other commands.
    if (rows.empty()) {
        run_core([c = &core_] { c->require_selection(); });  // the core's warning
        return;
    }
    // With several entries selected, the topmost one is edited. Without a visible name column
    // there is no cell to edit and the command ends.
    const int row = rows.front();
    const int section = list_model_->section_of(COLUMN_NAME);
    if (row < 0 || section < 0) return;
    const QModelIndex i = list_model_->index(row, section);
    list_->setFocus();
    // Makes this row the only selected one, which the selection handler passes on to the core. The
    // editor's result then arrives in setData() of the model, where the rename is queued.
    list_->setCurrentIndex(i);
    list_->edit(i);
}

void browser_panel::go_up() {
    keep_cursor_on_folder_left();
    run_core([c = &core_] {
        // open_item() with null means one level up. The test runs inside the closure, so it looks
        // at the folder the core is in at that moment and does nothing at the top.
        if (c->current_folder() && c->current_folder()->parent_node()) c->open_item(nullptr);
    });
}

void browser_panel::new_folder() {
    folder_prompt_->setWindowTitle(phrase(97, "New Folder"));
    folder_prompt_->set_prompt_text(phrase(140, "New folder in ") + qs(vx_file_lister::display_name(core_.shown_path())));
    folder_prompt_->set_initial_text(QString());
    if (folder_prompt_->run() != QDialog::Accepted) return;
    const QString name = folder_prompt_->result_text().trimmed();
    if (name.isEmpty()) return;
    // A name containing a separator does not name a single row of this folder, so no cursor
    // position is asked for. The text is still handed to the core, which decides about it.
    if (!name.contains(QLatin1Char(core_.separator()))) keep_cursor_on(core_.published_folder(), bytes(name));
    run_operation(98, 3, [c = &core_, n = bytes(name)] { c->make_folder(n); });
}

void browser_panel::masked_select_prompt() {
    mask_prompt_->setWindowTitle(phrase(496, "Select by mask"));
    mask_prompt_->set_prompt_text(phrase(497, "Mask:"));
    mask_prompt_->set_choices({phrase(435, "Files and folders"), phrase(434, "Files"), phrase(495, "Folders")},
                              mask_prompt_->choices()->currentIndex() < 0 ? 0 : mask_prompt_->choices()->currentIndex());
    // Offers the mask used last, or "*" the first time. The file or folder choice above is
    // likewise kept from the last opening.
    mask_prompt_->set_initial_text(core_.last_mask.empty() ? QStringLiteral("*") : qs(core_.last_mask));
    if (mask_prompt_->run() != QDialog::Accepted) return;
    // The choice is passed as its position in the list above: 0 for files and folders, 1 for
    // files, 2 for folders. Reordering the captions would change what the core selects.
    run_core([c = &core_, mask = bytes(mask_prompt_->result_text()), choice = mask_prompt_->choices()->currentIndex()] {
        c->masked_select(mask, choice);
    });
    list_->setFocus();
}

void browser_panel::cmd_transfer() {
    push_selection_to_core();
    // The names as selected now; the peer's folder is read where the core runs, as a copy.
    const entry_names entries = view_entries(view_selected_rows());
    if (entries.empty()) {
        run_core([c = &core_] { c->transfer_to_peer(); });  // the core's warning
        return;
    }
    run_core([c = &core_, entries] { c->transfer_entries(entries); });
}

void browser_panel::cmd_open() {
    push_selection_to_core();
    run_core([c = &core_] {
        const auto nodes = c->require_selection();
        // Only the first selected entry is opened, however many there are.
        if (!nodes.empty()) c->open_item(nodes.front());
    });
}

void browser_panel::cmd_open_with() {
    const std::vector<std::string> paths = selected_paths();
    if (paths.empty()) return;
    // The menu is reused, so the entries for the previous selection have to go first.
    open_with_menu_->clear();
    if (!extras_ || !extras_->fill_open_with_menu(*open_with_menu_, paths)) {
        // Without a provider: the default application and the containing folder.
        const QString first = qs(paths.front());
        open_with_menu_->addAction(phrase(193, "Open"), this, [this, first] { ui_.open_with_desktop(first); });
        // Keeps the last slash: "/home/a/b.txt" gives "/home/a/", and a file directly below the
        // root gives "/" instead of an empty text.
        const QString folder = first.left(first.lastIndexOf('/') + 1);
        open_with_menu_->addAction(QStringLiteral("Open containing folder"), this,
                                   [this, folder] { ui_.open_with_desktop(folder); });
    }
    give_mnemonics(open_with_menu_);
    // popup() returns at once, so the actions run after this function has ended. That is why they
    // hold the paths as copies.
    open_with_menu_->popup(QCursor::pos());
}

void browser_panel::cmd_rename() { start_rename(); }

void browser_panel::cmd_delete() {
    // During editing the Delete key is meant for the text of the name, not for the file.
    if (list_->editing()) return;
    push_selection_to_core();
    run_operation(45, 1, [c = &core_] { c->delete_command(); });
}

void browser_panel::cmd_properties() {
    const std::vector<std::string> paths = selected_paths();
    if (paths.empty()) return;
    // The test runs from left to right: the provider is called only if there is one, and the
    // message appears both when it is missing and when it reports failure.
    if (!extras_ || !extras_->properties(*this, paths)) show_error(core_.phrase(191).empty() ? "No properties" : core_.phrase(191));
}

void browser_panel::cmd_up() { go_up(); }

void browser_panel::cmd_go_to() {
    const QString chosen = ui_.choose_folder(this, phrase(132, "Select Folder"), qs(core_.shown_path()));
    if (!chosen.isEmpty()) run_core([c = &core_, p = bytes(chosen)] { c->go_to_path(p, true); });
}

void browser_panel::cmd_refresh() {
    // Back on the entry the cursor was on, wherever the re-read puts it.
    if (!list_model_->resetting())
        if (const vxfile_node* n = core_.row_node(list_->currentIndex().row()))
            keep_cursor_on(core_.published_folder(), std::string(n->name.text().view()));
    run_core([c = &core_] { c->reload_all(); });
}

void browser_panel::cmd_filter() {
    if (!extras_ || !extras_->filter_dialog(*this)) show_error("The filter dialog is not available.");
}

void browser_panel::cmd_masked_select() { masked_select_prompt(); }

void browser_panel::cmd_new_folder() { new_folder(); }

void browser_panel::cmd_select_all() {
    list_->setFocus();
    run_core([c = &core_] { c->select_all(); });
}

void browser_panel::cmd_invert() {
    // The core inverts the selection it holds, so the one on screen has to be passed on first.
    push_selection_to_core();
    run_core([c = &core_] { c->invert_selection(); });
}

void browser_panel::cmd_copy_path() {
    const std::vector<std::string> paths = selected_paths();
    QStringList lines;
    for (const std::string& p : paths) lines << qs(p);
    // One path to a line, without a line break at the end. With nothing selected the clipboard
    // keeps its content.
    if (!lines.isEmpty()) QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

void browser_panel::cmd_cut() {
    const auto paths = selected_paths();
    // The last argument tells a cut from a copy. With nothing selected the provider is not asked
    // and no second message appears.
    if (!paths.empty() && (!extras_ || !extras_->clipboard_put(*this, paths, true))) show_error(core_.phrase(191));
}

void browser_panel::cmd_copy() {
    const auto paths = selected_paths();
    if (!paths.empty() && (!extras_ || !extras_->clipboard_put(*this, paths, false))) show_error(core_.phrase(191));
}

void browser_panel::cmd_paste() {
    push_selection_to_core();
    std::string target = core_.shown_path();
    // The first selected folder from the top becomes the target, otherwise the shown folder does.
    // With a file in row 2 and a folder in row 5 selected, the paste goes into the folder.
    for (int r = 0; r < core_.row_count(); ++r)
        if (core_.is_selected(r) && core_.row_node(r) && core_.row_node(r)->is_dir) {
            core_.path_of(core_.row_node(r), target);
            break;
        }
    if (!extras_ || !extras_->paste(*this, target)) show_error(core_.phrase(191));
}

void browser_panel::cmd_folder_pane() { set_folder_pane_visible(action("miFolderPane")->isChecked()); }

int browser_panel::folder_pane_width() const {
    // The splitter's size counts only when the pane is visible and no requested width is waiting.
    // Otherwise the remembered width is the answer, so a hidden tree still reports the size it
    // will come back with.
    if (!pane_width_pending_ && !folder_pane_->isHidden() && splitter_->width() > 0 && splitter_->sizes().value(0) > 0)
        return splitter_->sizes().value(0);
    return pane_width_;
}

void browser_panel::set_folder_pane_width(int width) {
    if (width <= 0) return;
    pane_width_ = width;
    // The request is recorded first and applied if possible. Before the window is shown,
    // apply_folder_pane_width() leaves it pending, and the splitter's resize or show event tries
    // again.
    pane_width_pending_ = true;
    apply_folder_pane_width();
}

void browser_panel::apply_folder_pane_width() {
    // Before the first layout the splitter spreads sizes by proportion; exact pixels only
    // hold once it has its own width.
    if (!pane_width_pending_ || folder_pane_->isHidden() || !splitter_->isVisible() || splitter_->width() <= 0) return;
    pane_width_pending_ = false;
    const int total = splitter_->width() - splitter_->handleWidth();
    // Leaves at least 80 design pixels for the list where there is room. With a splitter of 600, a
    // handle of 5 and unscaled pixels, the total is 595: a request for 230 gives 230 and 365, a
    // request for 700 is cut to 515 and 80. pane_width_ itself keeps the 700.
    const int pane = std::min(pane_width_, std::max(0, total - design_px(this, 80)));
    splitter_->setSizes({pane, std::max(1, total - pane)});
}

void browser_panel::set_folder_pane_visible(bool visible) {
    // Read before hiding, since a hidden pane has no useful size. A width still pending is not
    // overwritten, because the splitter has not taken it over yet.
    if (!visible && !pane_width_pending_ && !folder_pane_->isHidden() && splitter_->sizes().value(0) > 0)
        pane_width_ = splitter_->sizes().value(0);
    folder_pane_->setVisible(visible);
    if (visible) apply_folder_pane_width();
    QSignalBlocker block(action("miFolderPane"));
    action("miFolderPane")->setChecked(visible);
    emit folder_pane_toggled(visible);
}

void browser_panel::on_tree_activated(const QModelIndex& index) {
    const int p = tree_model_->place_of(index);
    if (p >= 0) {
        // A place is only a path, possibly outside the part of the tree read so far, so the core
        // goes there by path and not by node.
        run_core([c = &core_, path = bytes(tree_model_->places()[p].path)] { c->go_to_path(path, true); });
        return;
    }
    vxfile_node* n = tree_model_->node_of(index);
    if (n && n != core_.current_folder()) open_tree_node(n);
}

void browser_panel::on_context_menu(const QPoint& pos) {
    if (list_->editing()) return;
    context_menu_->popup(list_->viewport()->mapToGlobal(pos));
}

// ---------------------------------------------------------------- drag and drop

bool browser_panel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == splitter_) {
        // These are the moments at which the splitter gains a real width or becomes visible. The
        // event itself goes on as usual.
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) apply_folder_pane_width();
        return QWidget::eventFilter(watched, event);
    }
    if (watched != tree_->viewport()) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // Enter and move events both derive from QDropEvent, so one cast serves for the
            // position and the data of either.
            auto* e = static_cast<QDropEvent*>(event);
            const QModelIndex i = tree_->indexAt(e->position().toPoint());
            vxfile_node* target = tree_model_->node_of(i);
            quintptr source = 0;
            entry_names entries;
            const bool known = decode_entries(e->mimeData(), source, entries);
            const bool from_peer = known && peer_panel_ && source == reinterpret_cast<quintptr>(peer_panel_);
            const bool from_self = known && source == reinterpret_cast<quintptr>(this);
            // On entry only the source is checked, as the position may still change. A move needs
            // a folder under the pointer, and for entries of this panel the core's consent too;
            // over a place or the empty area it is refused.
            const bool ok = event->type() == QEvent::DragEnter
                                ? from_peer || from_self
                                : target && (from_peer || (from_self && core_.accepts_drop(target)));
            if (ok) e->acceptProposedAction();
            else e->ignore();
            // The event ends here, so the tree's own drag handling does not answer a second time.
            return true;
        }
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            if (drop_on_tree(e->mimeData(), tree_->indexAt(e->position().toPoint()))) e->acceptProposedAction();
            else e->ignore();
            return true;
        }
        default:
            return QWidget::eventFilter(watched, event);
    }
}

QMimeData* browser_panel::drag_data(const QList<int>& rows) const {
    return entries_data(view_entries(std::vector<int>(rows.begin(), rows.end())));
}

QMimeData* browser_panel::entries_data(const entry_names& entries) const {
    auto* data = new QMimeData;
    QByteArray encoded;
    QDataStream out(&encoded, QIODevice::WriteOnly);
    // The order of the fields is a format shared with decode_entries(), and both must change
    // together. The panel's address is only an identity to compare, and the process number tells
    // the reader whether that address means anything in its own process.
    out << quint64(reinterpret_cast<quintptr>(this)) << qint64(QCoreApplication::applicationPid());
    out << QByteArray::fromStdString(entries.folder);
    // The names follow without a count; the reader goes on to the end of the data. Bytes are
    // written instead of text, so a name that is not valid UTF-8 survives.
    for (const std::string& name : entries.names) out << QByteArray::fromStdString(name);
    data->setData(browser_rows_mime, encoded);
    // Files of the local side are offered as URLs too, so other programs can accept the drag.
    // Remote entries have no local file to point at.
    if (!core_.is_remote) {
        QList<QUrl> urls;
        for (const std::string& p : entries.paths(core_.separator())) urls << QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(p)));
        if (!urls.isEmpty()) data->setUrls(urls);
    }
    return data;
}

namespace {

// The source panel and the named entries of a drag from this process; false for anything else.
bool decode_entries(const QMimeData* data, quintptr& source, entry_names& entries) {
    if (!data || !data->hasFormat(browser_rows_mime)) return false;
    QByteArray encoded = data->data(browser_rows_mime);
    QDataStream in(&encoded, QIODevice::ReadOnly);
    quint64 panel = 0;
    qint64 pid = 0;
    QByteArray folder;
    in >> panel >> pid >> folder;
    // Rejects damaged data, a drag from another process and one without a folder before the output
    // arguments are touched.
    if (in.status() != QDataStream::Ok || pid != QCoreApplication::applicationPid() || folder.isEmpty()) return false;
    source = static_cast<quintptr>(panel);
    entries.folder = folder.toStdString();
    entries.names.clear();
    while (!in.atEnd()) {
        QByteArray name;
        in >> name;
        // Data that breaks off inside a name ends the list, and the names read before it are kept.
        // Without a single one the result is false.
        if (in.status() != QDataStream::Ok) break;
        if (!name.isEmpty()) entries.names.push_back(name.toStdString());
    }
    return !entries.empty();
}

}  // namespace

vxfile_node* browser_panel::drop_target_of_row(int row) const {
    // A file row, ".." and the empty area all stand for the folder being shown.
    vxfile_node* n = core_.row_node(row);
    if (n && n->is_dir) return n;
    return core_.current_folder();
}

std::string browser_panel::drop_folder_of_row(int row) const {
    // Named from the view's rows and the published folder: the core may be elsewhere by now.
    const std::string shown = core_.published_folder();
    if (shown.empty()) return {};
    // While the rows change, the row number can no longer be matched to an entry, so the drop is
    // aimed at the shown folder.
    const vxfile_node* n = list_model_->resetting() ? nullptr : core_.row_node(row);
    if (!n || !n->is_dir) return shown;
    const std::vector<std::string> paths = entry_names{shown, {std::string(n->name.text().view())}}.paths(core_.separator());
    // Exactly one name goes in, so there is one path to take. Building it this way leaves the
    // handling of separators to the same function the drags use.
    return paths.front();
}

bool browser_panel::can_drop(const QMimeData* data, int row) const {
    quintptr source = 0;
    entry_names entries;
    if (!decode_entries(data, source, entries)) return false;
    vxfile_node* target = drop_target_of_row(row);
    // A drag from elsewhere must come from the peer; other panels of this process are refused. It
    // may land anywhere in the list, provided there is a folder to receive it.
    if (source != reinterpret_cast<quintptr>(this))
        return target != nullptr && peer_panel_ && source == reinterpret_cast<quintptr>(peer_panel_);
    // Within the list only over a folder row.
    vxfile_node* n = core_.row_node(row);
    // Over the empty area or a file the target would be the folder the entries are already in, so
    // drags of this panel need a folder row, and one the core accepts for them.
    return n && n->is_dir && core_.accepts_drop(n);
}

bool browser_panel::drop_on_row(const QMimeData* data, int row) {
    quintptr source = 0;
    entry_names entries;
    // Tested again at the drop, since the rows may have changed after the last move event. This
    // also ensures that a source other than this panel is the peer, on which the lines below rely
    // when they use its pointer.
    if (!can_drop(data, row) || !decode_entries(data, source, entries)) return false;
    const std::string destination = drop_folder_of_row(row);
    if (destination.empty()) return false;
    if (source != reinterpret_cast<quintptr>(this)) {
        // From the peer: the names it dragged go to the queue, aimed at the drop folder here.
        peer_panel_->core().transfer_paths(entries.paths(peer_panel_->core().separator()), destination);
        return true;
    }
    // Within one panel the entries go to the core's drop operation under the names they had when
    // the drag began, without the transfer queue.
    drop_entries_on_self(entries, destination);
    return true;
}

void browser_panel::drop_entries_on_self(const entry_names& entries, const std::string& target_folder) {
    run_operation(62, 2, [c = &core_, entries, target_folder] { c->drop_entries(entries, target_folder); });
}

void browser_panel::open_tree_node(vxfile_node* node) { core_.open_folder(node, true); }

bool browser_panel::drop_on_tree(const QMimeData* data, const QModelIndex& index) {
    quintptr source = 0;
    entry_names entries;
    std::string target;
    vxfile_node* node = tree_model_->node_of(index);
    // The target must be a folder with a known path, so places and the empty area are refused.
    // From here on only its path is used, and the node may be replaced without harm.
    if (!decode_entries(data, source, entries) || !node || !core_.path_of(node, target)) return false;
    if (peer_panel_ && source == reinterpret_cast<quintptr>(peer_panel_)) {
        // From the peer: its entries go to the queue, aimed at the tree's folder here.
        peer_panel_->core().transfer_paths(entries.paths(peer_panel_->core().separator()), target);
        return true;
    }
    // Neither the peer nor this panel: the entries belong to a browser this one is not paired
    // with.
    if (source != reinterpret_cast<quintptr>(this)) return false;
    drop_entries_on_self(entries, target);
    return true;
}
