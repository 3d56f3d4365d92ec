/*
 * Shows the transfer queue as a list that follows an engine running on other threads. The engine's
 * item_ calls copy what they need into changes_ and progress_ under lock_ and post work to the UI
 * thread, where apply_pending turns a whole batch into edits of rows_, the data the model and the
 * delegates read. index_ maps an item id to its row and must match rows_ after each edit. User
 * commands go the other way: they collect ids into a job, which the removal thread passes to the
 * engine, and their effect returns through the item_ calls.
 */
#include "gui/queue_view.h"

#include <QAction>
#include <QApplication>
#include <QDataStream>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMenu>
#include <QStyleOptionProgressBar>
#include <chrono>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "browsers/file_lister.h"
#include "config/global_ftp_settings.h"
#include "config/vxlang.h"
#include "ftp/listing_time.h"
#include "gui/browser_panel.h"
#include "gui/gui_support.h"
#include "gui/menu_copies.h"
#include "gui/ui_services.h"
#include "queue/ftp_queue_process_manager.h"

namespace {

constexpr int PHRASE_NAME = 115, PHRASE_PROGRESS = 114, PHRASE_SIZE = 17, PHRASE_DONE = 387,
              PHRASE_ELAPSED = 126, PHRASE_LEFT = 127, PHRASE_LOCAL = 100, PHRASE_REMOTE = 101,
              PHRASE_ATTEMPT = 113, PHRASE_TYPE = 112, PHRASE_BINARY = 108, PHRASE_ASCII = 109,
              PHRASE_AUTOMATIC = 110, PHRASE_REMOVE_SELECTED = 128, PHRASE_REMOVE_ALL = 129,
              PHRASE_COUNT = 130, PHRASE_MODE_LETTERS = 392, PHRASE_QUEUE = 162;
// state_text adds an index to the first two: waiting, running and stopped are 650 to 652, and the
// four kinds of item 653 to 656. These runs have to stay unbroken; the failed state has a number
// of its own, 974.
constexpr int PHRASE_WAITING = 650, PHRASE_FILE_DOWNLOAD = 653, PHRASE_REMOVAL_FAILED = 657;
constexpr int PHRASE_SPEED_LIMITS = 966, PHRASE_START = 967, PHRASE_STOP = 968,
              PHRASE_MOVE_TOP = 970, PHRASE_MOVE_BOTTOM = 971, PHRASE_OPEN_FOLDER = 972, PHRASE_SPEED = 973,
              PHRASE_FAILED = 974, PHRASE_TOTALS = 975, PHRASE_NO_LIMITS = 983, PHRASE_LIMITS_TIP = 984;
// Progress is drawn at most this often per row.
constexpr int progress_interval_ms = 250;

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// A name or path from a server as one line: control characters (a CR in a listed name, a
// terminal escape) become the replacement character instead of breaking or colouring the row;
// direction controls too, which would show a name reordered.
QString one_line(const std::string& s) {
    QString text = qs(s);
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QChar::LineSeparator || c == QChar::ParagraphSeparator ||
            is_bidi_control(c.unicode()))
            c = QChar(QChar::ReplacementCharacter);
    return text;
}

// 0 file download, 1 file upload, 2 folder download, 3 folder upload.
int kind_of(const queue_row& r) { return (r.is_folder ? 2 : 0) + (r.direction == 1 ? 0 : 1); }
// 0 waiting, 1 running, 2 stopped, 3 failed.
int state_index(uint32_t state) { return static_cast<int>(row_state_of(state)); }

// A steady clock, so setting the system time can't disturb the speeds. Only the difference between
// two readings means anything.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString clock_text(int64_t seconds) {
    vxval v = seconds_to_clock(seconds);
    return QString::fromUtf8(v.c_str());
}

}  // namespace

// Folds the engine's state into the four the view shows. A value outside the three named ones
// counts as failed, so state_index always yields a valid place in the icon and text tables.
queue_row_state row_state_of(uint32_t state) noexcept {
    switch (state) {
        case QUEUE_WAITING: return queue_row_state::waiting;
        case QUEUE_RUNNING: return queue_row_state::running;
        case QUEUE_STOPPED: return queue_row_state::stopped;
        default: return queue_row_state::failed;
    }
}

// ---- model

queue_list_model::queue_list_model(ui_queue_manager& view) : QAbstractTableModel(&view), view_(view) {}

// A valid parent is a row, and rows have no children: without the 0 a tree view would look for the
// whole list again under each row.
int queue_list_model::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : view_.row_count(); }

int queue_list_model::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : QUEUE_VIEW_COLUMNS; }

// Changes the order of the rows without losing the selection, the current row or other persistent
// indexes. It notes the item id behind each index, lets reorder_rows rearrange the view's rows,
// then points each index at the row where its id now stands. If ids 7, 8 and 9 become 9, 7 and 8,
// an index on row 2 moves to row 0. An id that is no longer there gets an invalid index.
void queue_list_model::reorder(const std::function<void()>& reorder_rows) {
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    std::vector<uint64_t> ids;
    ids.reserve(static_cast<size_t>(before.size()));
    for (const QModelIndex& i : before) ids.push_back(view_.row(i.row()).id);
    reorder_rows();
    std::unordered_map<uint64_t, int> at;
    for (int r = 0; r < view_.row_count(); ++r) at[view_.row(r).id] = r;
    QModelIndexList after;
    after.reserve(before.size());
    for (int k = 0; k < before.size(); ++k) {
        auto it = at.find(ids[static_cast<size_t>(k)]);
        after.push_back(it == at.end() ? QModelIndex() : index(it->second, before[k].column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

Qt::ItemFlags queue_list_model::flags(const QModelIndex& index) const {
    // The empty area below the rows takes drops too, which is all an empty queue has to offer.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
}

QVariant queue_list_model::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= QUEUE_VIEW_COLUMNS) return {};
    // Handled apart because the table below covers just the QUEUE_COLUMNS stored columns; the
    // speed column comes after them and would index past its end.
    if (section == QCOL_SPEED) {
        if (role == Qt::DisplayRole) return view_.phrase(PHRASE_SPEED, QStringLiteral("Speed"));
        if (role == Qt::TextAlignmentRole) return QVariant::fromValue(int(Qt::AlignLeft | Qt::AlignVCenter));
        return {};
    }
    static const int headers[QUEUE_COLUMNS] = {0, PHRASE_NAME, PHRASE_PROGRESS, PHRASE_SIZE, PHRASE_DONE,
                                               PHRASE_ELAPSED, PHRASE_LEFT, PHRASE_LOCAL, PHRASE_REMOTE,
                                               PHRASE_ATTEMPT, PHRASE_TYPE};
    // The 0 in the first place stands for no phrase: the icon column has an empty header.
    if (role == Qt::DisplayRole) return headers[section] ? view_.phrase(headers[section]) : QString();
    if (role == Qt::TextAlignmentRole) {
        const bool right = section == QCOL_SIZE || section == QCOL_DONE || section == QCOL_ATTEMPT;
        return QVariant::fromValue(int((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    return {};
}

QVariant queue_list_model::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= view_.row_count()) return {};
    const queue_row& r = view_.row(index.row());
    const queue_row_progress& p = r.progress;
    const bool file = !r.is_folder;
    const int c = index.column();
    if (role == Qt::TextAlignmentRole) {
        const bool right = c == QCOL_SIZE || c == QCOL_DONE || c == QCOL_ATTEMPT;
        return QVariant::fromValue(int((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    if (role == Qt::DecorationRole) {
        if (c == QCOL_ICONS) return view_.icon_of(r);
        if (c == QCOL_PROGRESS && file) return view_.progress_icon(p.step);
        return {};
    }
    if (role == Qt::ToolTipRole || role == Qt::AccessibleTextRole) {
        if (c == QCOL_ICONS) {
            // The first column shows just icons, so its state is put into words for the tooltip
            // and for screen readers. The engine's message is added only to a failed row.
            QString text = view_.state_text(r);
            if (!r.message.empty() && row_state_of(r.state) == queue_row_state::failed)
                text += QStringLiteral(": ") + one_line(r.message);
            return text;
        }
        // These columns are often narrower than their text, so the tooltip repeats it in full.
        if (role == Qt::ToolTipRole && (c == QCOL_LOCAL || c == QCOL_REMOTE || c == QCOL_NAME))
            return data(index, Qt::DisplayRole);
        if (role == Qt::AccessibleTextRole) return data(index, Qt::DisplayRole);
        return {};
    }
    if (role != Qt::DisplayRole) return {};
    QLocale locale;
    switch (c) {
        case QCOL_ICONS:
            return QString();
        case QCOL_NAME: {
            return one_line(r.name) + QStringLiteral(" [") +
                   QChar::fromLatin1(queue_mode_letter(view_.mode_letters(), r.overwrite_mode)) +
                   QStringLiteral("]");
        }
        case QCOL_PROGRESS:
            return file ? qs(queue_percent_text(p.started ? p.shown_fraction : 0)) : QString();
        case QCOL_SIZE: {
            if (!file) return QString();
            // The total reported with the progress wins over the size the item was queued with. A
            // negative value means unknown; when both are negative the cell stays empty.
            const int64_t total = p.shown_total >= 0 ? p.shown_total : r.progress.size;
            return total >= 0 ? locale.toString(static_cast<qlonglong>(total)) : QString();
        }
        case QCOL_DONE:
            return file ? locale.toString(static_cast<qlonglong>(p.done)) : QString();
        case QCOL_ELAPSED:
            return file ? clock_text(p.elapsed) : QString();
        case QCOL_LEFT:
            return file ? clock_text(p.estimate) : QString();
        case QCOL_LOCAL:
            return one_line(r.local_path);
        case QCOL_REMOTE:
            return one_line(r.remote_path);
        case QCOL_ATTEMPT:
            return locale.toString(r.attempt);
        case QCOL_TYPE: {
            // Only the low 16 bits choose the type, so 0x10001 reads as 1 and shows the ASCII
            // phrase. Anything other than 1 or 2 shows as binary.
            const uint32_t t = static_cast<uint32_t>(r.transfer_type) & 0xffff;
            return view_.phrase(t == 1 ? PHRASE_ASCII : t == 2 ? PHRASE_AUTOMATIC : PHRASE_BINARY);
        }
        case QCOL_SPEED:
            return file && r.state == QUEUE_RUNNING ? ui_queue_manager::rate_text(r.speed) : QString();
        default:
            return {};
    }
}

// ---- the first column: the kind icon and the state icon side by side

namespace {

// Paints two icons in one cell, where an item view by itself draws a single decoration. The style
// draws the background and selection first, with the model's icon taken out, and the kind and
// state icons go on top.
class kind_state_delegate : public QStyledItemDelegate {
public:
    kind_state_delegate(ui_queue_manager& view, QObject* parent) : QStyledItemDelegate(parent), view_(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem o = option;
        initStyleOption(&o, index);
        o.icon = QIcon();
        o.features &= ~QStyleOptionViewItem::HasDecoration;
        const QWidget* w = option.widget;
        QStyle* style = w ? w->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &o, painter, w);
        if (index.row() < 0 || index.row() >= view_.row_count()) return;
        const queue_row& r = view_.row(index.row());
        const QSize size = option.decorationSize;
        // An eighth of the icon's width, at least 1. For 16 pixel icons the gap is 2, so they
        // start at 2 and 20 from the left and sizeHint asks for 2 * 16 + 3 * 2 = 38 pixels. The
        // two methods must keep using the same gap.
        const int gap = std::max(1, size.width() / 8);
        const int top = option.rect.top() + (option.rect.height() - size.height()) / 2;
        const QIcon::Mode mode = (option.state & QStyle::State_Selected) ? QIcon::Selected : QIcon::Normal;
        QRect first(option.rect.left() + gap, top, size.width(), size.height());
        view_.icon_of(r).paint(painter, first, Qt::AlignCenter, mode);
        view_.state_icon_of(r).paint(painter, first.translated(size.width() + gap, 0), Qt::AlignCenter, mode);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        const int gap = std::max(1, option.decorationSize.width() / 8);
        return QSize(std::max(s.width(), 2 * option.decorationSize.width() + 3 * gap), s.height());
    }

private:
    ui_queue_manager& view_;
};

// The progress column: a bar as wide as the column with the percentage on it.
class progress_delegate : public QStyledItemDelegate {
public:
    progress_delegate(ui_queue_manager& view, QObject* parent) : QStyledItemDelegate(parent), view_(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem o = option;
        initStyleOption(&o, index);
        const QWidget* w = option.widget;
        QStyle* style = w ? w->style() : QApplication::style();
        // The cell's background and selection, without the text and the small icon.
        o.text.clear();
        o.icon = QIcon();
        o.features &= ~QStyleOptionViewItem::HasDecoration;
        style->drawControl(QStyle::CE_ItemViewItem, &o, painter, w);
        if (index.row() < 0 || index.row() >= view_.row_count()) return;
        const queue_row& r = view_.row(index.row());
        if (r.is_folder) return;
        const double fraction = r.progress.started ? r.progress.shown_fraction : 0;
        QStyleOptionProgressBar bar;
        bar.rect = option.rect.adjusted(2, 2, -2, -2);
        bar.state = option.state | QStyle::State_Horizontal;
        bar.direction = option.direction;
        bar.fontMetrics = option.fontMetrics;
        bar.palette = option.palette;
        bar.minimum = 0;
        bar.maximum = 1000;
        // Scaled to thousandths for a smooth bar: 0.25 gives 250. The clamp keeps a fraction above
        // 1, as when a file grew during its transfer, inside the bar's range.
        bar.progress = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000 + 0.5);
        bar.text = index.data(Qt::DisplayRole).toString();
        bar.textVisible = true;
        bar.textAlignment = Qt::AlignCenter;
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, w);
    }

private:
    ui_queue_manager& view_;
};

}  // namespace

// ---- list

void queue_list_view::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    view_.fit_last_column();
}

queue_list_view::queue_list_view(ui_queue_manager& view) : QTreeView(&view), view_(view) {
    setAcceptDrops(true);
    // A drop goes to the queue as a whole, and its row is not looked at, so an insertion mark
    // between rows would promise a place it does not get.
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DropOnly);
}

// The view decides from the data alone. The tree view's own handling is bypassed here and in the
// two methods below, as the model takes no part in drops.
void queue_list_view::dragEnterEvent(QDragEnterEvent* event) {
    if (view_.accepts_drop(event->mimeData())) event->acceptProposedAction();
    else event->ignore();
}

void queue_list_view::dragMoveEvent(QDragMoveEvent* event) {
    if (view_.accepts_drop(event->mimeData())) event->acceptProposedAction();
    else event->ignore();
}

void queue_list_view::dropEvent(QDropEvent* event) {
    if (view_.drop(event->mimeData())) event->acceptProposedAction();
    else event->ignore();
}

// ---- view

ui_queue_manager::ui_queue_manager(ftp_queue_process_manager& engine, global_ftp_settings& settings,
                                   ui_services& ui, const vxlang* language, QWidget* parent)
    : QWidget(parent), engine_(engine), settings_(settings), ui_(ui), language_(language) {
    // The default widths and the mode letters have to be in place before build, which applies the
    // widths and fills the list's first cells from here.
    std::copy(std::begin(queue_default_widths), std::end(queue_default_widths), widths_);
    widths_[QCOL_SPEED] = queue_speed_width;
    mode_letters_ = phrase(PHRASE_MODE_LETTERS).toStdString();
    build();
    // Started last, once the widgets exist. If the system refuses a thread, the view still works
    // as a display; the reason is kept, and queue_removal shows it when the user gives a command.
    try {
        removal_thread_ = std::thread([this] { removal_main(); });
    } catch (const std::system_error& e) {
        removal_failure_ = QString::fromLocal8Bit(e.what());
    }
}

ui_queue_manager::~ui_queue_manager() {
    // First shuts out the engine's calls, so nothing more is queued for a view that is going away.
    // Setting the quit flag under the lock keeps the wake-up from slipping in between the thread's
    // test and its wait. Jobs still waiting are dropped, because removal_main looks at the flag
    // before it takes one.
    stop_updates();
    {
        std::lock_guard<std::mutex> guard(removal_lock_);
        removal_quit_ = true;
        removal_wake_.notify_all();
    }
    // The removal thread only waits for the engine's lock, which no one holds for long.
    if (removal_thread_.joinable()) removal_thread_.join();
    // The list and the model read rows_: they go while this is still whole, not as QWidget's
    // children after it.
    delete list_;
    list_ = nullptr;
    delete model_;
    model_ = nullptr;
}

QString ui_queue_manager::phrase(int n, const QString& fallback) const { return phrase_or(language_, n, fallback); }

// Builds the toolbar, the context menu, the list and the timers. The order matters in places: the
// icons come before the model that hands them out, the model before the list that shows it, and
// the status and action updates last, because they use the labels, the actions and the list's
// selection.
void ui_queue_manager::build() {
    setObjectName(QStringLiteral("QueueView"));
    make_images();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, design_px(this, 6), 0);
    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("QueueToolBar"));
    toolbar_->setAccessibleName(phrase(PHRASE_QUEUE, QStringLiteral("Transfer queue")));
    const int small = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    toolbar_->setIconSize(QSize(small, small));

    remove_all_ = new QAction(QIcon::fromTheme(QStringLiteral("edit-clear-all")), phrase(PHRASE_REMOVE_ALL), this);
    remove_all_->setObjectName(QStringLiteral("tbQueueRemoveAll"));
    remove_all_->setToolTip(phrase(PHRASE_REMOVE_ALL));
    connect(remove_all_, &QAction::triggered, this, [this] { stop_all(); });
    remove_selected_ =
        new QAction(QIcon::fromTheme(QStringLiteral("edit-delete")), phrase(PHRASE_REMOVE_SELECTED), this);
    remove_selected_->setObjectName(QStringLiteral("tbQueueRemoveSelected"));
    remove_selected_->setToolTip(phrase(PHRASE_REMOVE_SELECTED));
    remove_selected_->setShortcut(QKeySequence::Delete);
    // Limits the key to the queue and its children, so Delete pressed in another part of the
    // window doesn't remove transfers.
    remove_selected_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(remove_selected_, &QAction::triggered, this, [this] { stop_selected(); });
    toolbar_->addAction(remove_all_);
    toolbar_->addAction(remove_selected_);

    // The context menu's commands; each key works while the queue has the focus.
    auto command = [this](QAction*& action, const char* name, const char* icon, int phrase_number,
                          const char* fallback, const QKeySequence& key, void (ui_queue_manager::*run)()) {
        action = new QAction(QIcon::fromTheme(QString::fromLatin1(icon)),
                             phrase(phrase_number, QString::fromLatin1(fallback)), this);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(key);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this, run);
        // Being in a menu alone would not make the shortcut work by the focus rule above; the
        // action has to belong to this widget.
        addAction(action);
    };
    command(start_, "acQueueStart", "media-playback-start", PHRASE_START, "&Start or Retry",
            QKeySequence(Qt::CTRL | Qt::Key_Return), &ui_queue_manager::resume_selected);
    command(stop_, "acQueueStop", "media-playback-stop", PHRASE_STOP, "S&top", QKeySequence(Qt::CTRL | Qt::Key_Period),
            &ui_queue_manager::stop_items_selected);
    command(move_top_, "acQueueMoveTop", "go-top", PHRASE_MOVE_TOP, "Move to &Top", QKeySequence(Qt::CTRL | Qt::Key_Home),
            &ui_queue_manager::move_top_selected);
    command(move_bottom_, "acQueueMoveBottom", "go-bottom", PHRASE_MOVE_BOTTOM, "Move to &Bottom",
            QKeySequence(Qt::CTRL | Qt::Key_End), &ui_queue_manager::move_bottom_selected);
    command(open_folder_, "acQueueOpenFolder", "folder-open", PHRASE_OPEN_FOLDER, "Open the &Local Folder",
            QKeySequence(Qt::CTRL | Qt::Key_L), &ui_queue_manager::open_local_folder);
    context_menu_ = new QMenu(this);
    context_menu_->setObjectName(QStringLiteral("queue_context_menu"));
    context_menu_->setAccessibleName(phrase(PHRASE_QUEUE, QStringLiteral("Transfer queue")));
    context_menu_->addAction(start_);
    context_menu_->addAction(stop_);
    // Remove is the toolbar's Remove selected, with its Delete key.
    context_menu_->addAction(remove_selected_);
    context_menu_->addAction(remove_all_);
    context_menu_->addSeparator();
    context_menu_->addAction(move_top_);
    context_menu_->addAction(move_bottom_);
    context_menu_->addSeparator();
    context_menu_->addAction(open_folder_);

    // The speed limits' quick switch; the limits themselves are in the settings.
    speed_limits_ = new QAction(QIcon::fromTheme(QStringLiteral("speedometer"), QIcon::fromTheme(QStringLiteral("network-transmit"))),
                                phrase(PHRASE_SPEED_LIMITS, QStringLiteral("Speed limits")), this);
    speed_limits_->setObjectName(QStringLiteral("tbQueueSpeedLimits"));
    speed_limits_->setCheckable(true);
    // Fires on a change by program too, not only on a click. That is why apply_speed_limits blocks
    // the signal while it sets the check mark.
    connect(speed_limits_, &QAction::toggled, this, [this](bool on) {
        settings_.speed_limits_on = on;
        apply_speed_limits();
    });
    toolbar_->addSeparator();
    toolbar_->addAction(speed_limits_);
    bar->addWidget(toolbar_);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("QueueStatus"));
    // Read out by its text, with the count in it; a fixed name would hide the number.
    status_->setAccessibleDescription(phrase(PHRASE_COUNT).trimmed());
    bar->addWidget(status_);
    bar->addSpacing(design_px(this, 16));
    totals_ = new QLabel(this);
    totals_->setObjectName(QStringLiteral("QueueTotals"));
    totals_->setTextFormat(Qt::PlainText);
    bar->addWidget(totals_, 1);
    layout->addLayout(bar);

    model_ = new queue_list_model(*this);
    list_ = new queue_list_view(*this);
    list_->setObjectName(QStringLiteral("QueueList"));
    list_->setAccessibleName(phrase(PHRASE_QUEUE, QStringLiteral("Transfer queue")));
    make_flat_row_list(list_);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSortingEnabled(false);
    list_->header()->setSectionsClickable(false);
    list_->header()->setSectionsMovable(false);
    // Not Qt's stretch: it would squeeze the last column to the minimum when the others
    // overflow; fit_last_column widens it only.
    list_->header()->setStretchLastSection(false);
    // A column kept at the smallest stored width (5) stays that narrow.
    list_->header()->setMinimumSectionSize(5);
    list_->setIconSize(QSize(small, small));
    list_->setModel(model_);
    list_->setItemDelegateForColumn(QCOL_ICONS, new kind_state_delegate(*this, list_));
    list_->setItemDelegateForColumn(QCOL_PROGRESS, new progress_delegate(*this, list_));
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Refreshed just before the menu opens, so the enabled commands fit the selection made by
        // this very click.
        update_actions();
        context_menu_->popup(list_->viewport()->mapToGlobal(at));
    });
    // Shift+F10 and the Menu key open it at the current row.
    open_context_menu_by_keys(list_);
    // The Delete key works where the user is: the list has the focus.
    list_->addAction(remove_selected_);
    addAction(remove_selected_);
    layout->addWidget(list_, 1);
    setFocusProxy(list_);
    // A double click or Enter on a row starts it again. Rows that are waiting or running are
    // filtered out in resume_selected, so activating them does nothing.
    connect(list_, &QAbstractItemView::activated, this, [this] { resume_selected(); });
    // The connection has to follow setModel, which gives the list a new selection model; one made
    // earlier would listen to an object no longer in use.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { update_actions(); });
    connect(list_->header(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        // fit_last_column resizes the last section itself. Without this test its stretched width
        // would be taken for the user's choice and stored.
        if (fitting_) return;
        // The user's own width of the last column is kept; another column's change moves the edge.
        if (section == QUEUE_VIEW_COLUMNS - 1) widths_[section] = stored_width(size);
        else fit_last_column();
    });
    apply_widths();

    progress_timer_ = new QTimer(this);
    // One shot per batch: item_progress starts it, and the drain it leads to allows the next
    // start. A steady stream of reports therefore causes about four drains a second.
    progress_timer_->setSingleShot(true);
    progress_timer_->setInterval(progress_interval_ms);
    connect(progress_timer_, &QTimer::timeout, this, [this] { apply_pending(); });
    speed_timer_ = new QTimer(this);
    speed_timer_->setInterval(1000);
    connect(speed_timer_, &QTimer::timeout, this, [this] { age_speeds(now_ms()); });
    update_status();
    update_actions();
}

void ui_queue_manager::make_images() {
    const QString kind_names[4] = {QStringLiteral("go-down"), QStringLiteral("go-up"), QStringLiteral("folder"),
                                   QStringLiteral("folder")};
    const QString state_names[4] = {QStringLiteral("media-playback-pause"), QStringLiteral("media-playback-start"),
                                    QStringLiteral("media-playback-stop"), QStringLiteral("dialog-error")};
    const int small = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    const qreal dpr = devicePixelRatioF();
    // The plain arrows at 0 and 1 come first because the folders at 2 and 3 paint kind_icons_[k -
    // 2] over themselves: download over 2, upload over 3.
    for (int k = 0; k < 4; ++k) {
        if (k < 2) {
            kind_icons_[k] = QIcon::fromTheme(kind_names[k]);
            continue;
        }
        // A folder carries the direction's arrow over its lower right quarter.
        QPixmap pm(QSize(small, small) * dpr);
        pm.setDevicePixelRatio(dpr);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        QIcon::fromTheme(kind_names[k]).paint(&p, QRect(0, 0, small, small));
        // With 16 pixel icons the arrow is 10 pixels wide and starts at 6, flush with the right
        // and bottom edges.
        const int h = small * 5 / 8;
        kind_icons_[k - 2].paint(&p, QRect(small - h, small - h, h, h));
        p.end();
        kind_icons_[k] = QIcon(pm);
    }
    for (int s = 0; s < 4; ++s) state_icons_[s] = QIcon::fromTheme(state_names[s]);
    // The bar: a frame whose inside fills with red, one fourteenth of the width per step.
    for (int i = 0; i < QUEUE_PROGRESS_STEPS; ++i) {
        QPixmap pm(QSize(small, small) * dpr);
        pm.setDevicePixelRatio(dpr);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        const QRectF frame(0.5, small * 0.3 + 0.5, small - 1.0, small * 0.4);
        p.fillRect(frame, palette().color(QPalette::Base));
        const qreal inner = frame.width() - 1;
        // Step 0 leaves the frame empty and the last step fills it, since i is divided by the
        // number of steps less one.
        p.fillRect(QRectF(frame.left() + 0.5, frame.top() + 0.5, inner * i / (QUEUE_PROGRESS_STEPS - 1),
                          frame.height() - 1),
                   QColor(220, 0, 0));
        p.setPen(palette().color(QPalette::Dark));
        p.drawRect(frame);
        p.end();
        progress_icons_[i] = QIcon(pm);
    }
}

QIcon ui_queue_manager::icon_of(const queue_row& r) const { return kind_icons_[kind_of(r)]; }

QIcon ui_queue_manager::state_icon_of(const queue_row& r) const { return state_icons_[state_index(r.state)]; }

QIcon ui_queue_manager::progress_icon(int step) const {
    return progress_icons_[std::clamp(step, 0, QUEUE_PROGRESS_STEPS - 1)];
}

QString ui_queue_manager::state_text(const queue_row& r) const {
    static const char* kinds[4] = {"File download", "File upload", "Folder download", "Folder upload"};
    static const char* states[4] = {"Waiting", "Running", "Stopped", "Failed"};
    const int k = kind_of(r), s = state_index(r.state);
    return phrase(PHRASE_FILE_DOWNLOAD + k, QString::fromLatin1(kinds[k])) + QStringLiteral(", ") +
           phrase(s == 3 ? PHRASE_FAILED : PHRASE_WAITING + s, QString::fromLatin1(states[s]));
}

QTreeView* ui_queue_manager::list() const { return list_; }

// ---- settings

void ui_queue_manager::load_settings() {
    load_queue_widths(settings_, widths_);
    apply_widths();
}

// Stored widths are in design units and are scaled up for display but not down. A stored 100 shows
// as 150 at a scale of 1.5 and stays 100 at 0.8.
int ui_queue_manager::shown_width(int stored) const {
    return std::max(stored, static_cast<int>(stored * design_scale(this) + 0.5));
}

int ui_queue_manager::stored_width(int shown) const {
    // The same lower limit of 1 as in shown_width, so that a width survives the way there and
    // back: 150 at 1.5 gives 100 again. Without it, at 0.8 each save would make a column wider,
    // 100 becoming 125.
    const double scale = std::max(1.0, design_scale(this));
    return clamp_queue_width(static_cast<int>(shown / scale + 0.5));
}

void ui_queue_manager::store_settings() {
    // The stored eleven as shown; the speed column, last, stretches with the window.
    for (int i = 0; i < QUEUE_COLUMNS; ++i) widths_[i] = stored_width(list_->header()->sectionSize(i));
    store_queue_widths(settings_, widths_);
}

void ui_queue_manager::fit_last_column() {
    QHeaderView* header = list_->header();
    const int last = QUEUE_VIEW_COLUMNS - 1;
    int others = 0;
    for (int i = 0; i < last; ++i)
        if (!header->isSectionHidden(i)) others += header->sectionSize(i);
    // The last column fills what the others leave but doesn't go below its own width. With 700
    // taken by the others and its own width 100, a viewport of 1000 gives it 300; one of 750 gives
    // it 100, and the list scrolls sideways.
    const int wanted = std::max(shown_width(widths_[last]), list_->viewport()->width() - others);
    if (header->sectionSize(last) == wanted) return;
    fitting_ = true;
    header->resizeSection(last, wanted);
    fitting_ = false;
}

void ui_queue_manager::apply_widths() {
    {
        // Blocks sectionResized for the whole loop: its handler would refit the last column at
        // each step, from widths that are only partly applied. One fit at the end replaces those
        // calls.
        const QSignalBlocker blocker(list_->header());
        for (int i = 0; i < QUEUE_VIEW_COLUMNS; ++i) list_->header()->resizeSection(i, shown_width(widths_[i]));
    }
    fit_last_column();
}

// ---- engine calls (any thread, engine lock held except for item_progress)

void ui_queue_manager::snapshot(const ftp_queue_item& item_in, queue_row& out) const {
    auto& item = const_cast<ftp_queue_item&>(item_in);  // vxval reads refresh their text cache
    // Copies the fields by value, because the caller's hold on the item ends with the call while
    // the copy waits for the UI thread. From here on the view works with the copy alone.
    out.id = item.id;
    out.direction = item.direction;
    out.is_folder = item.is_folder;
    out.state = item.state();
    out.attempt = item.attempt;
    out.transfer_type = static_cast<int32_t>(item.transfer_type);
    out.overwrite_mode = item.overwrite_mode;
    out.name = item.name.str();
    out.local_path = item.local_path.str();
    out.remote_path = item.remote_path.str();
    out.message = item.message.str();
    // Progress starts over with just the size known. Replacing a row by such a copy thus clears
    // its done bytes and times; apply_pending carries over the speed fields where they still
    // apply.
    out.progress = queue_row_progress{};
    out.progress.size = item.size;
}

// The caller holds lock_. One queued drain serves all the changes that gather before it runs, so
// adding a thousand items posts one call rather than a thousand.
void ui_queue_manager::post_drain_locked() {
    if (drain_posted_ || closed_) return;
    drain_posted_ = true;
    QMetaObject::invokeMethod(this, [this] { apply_pending(); }, Qt::QueuedConnection);
}

void ui_queue_manager::item_added(ftp_queue_item& item) {
    // The copying is done before lock_ is taken, which keeps the time under the lock short for the
    // UI thread and the other transfers.
    pending_change change{pending_change::ADDED, {}};
    snapshot(item, change.data);
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_) return;
    live_.insert(item.id);
    changes_.push_back(std::move(change));
    post_drain_locked();
}

void ui_queue_manager::item_changed(ftp_queue_item& item) {
    pending_change change{pending_change::CHANGED, {}};
    snapshot(item, change.data);
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_) return;
    // live_ holds the ids announced and not yet removed. A late change for an item already taken
    // out stops here instead of reaching the rows.
    if (!live_.count(item.id)) return;
    // A new attempt starts its progress afresh; older reports are of the last one.
    progress_.erase(item.id);
    changes_.push_back(std::move(change));
    post_drain_locked();
}

void ui_queue_manager::item_removed(ftp_queue_item& item) {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_) return;
    // Erasing doubles as the test: a second removal of the same id erases nothing and is ignored.
    if (!live_.erase(item.id)) return;
    pending_change change{pending_change::REMOVED, {}};
    change.data.id = item.id;
    progress_.erase(item.id);
    changes_.push_back(std::move(change));
    post_drain_locked();
}

void ui_queue_manager::item_moved(ftp_queue_item& item, bool to_top) {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_) return;
    if (!live_.count(item.id)) return;
    pending_change change{to_top ? pending_change::MOVED_TOP : pending_change::MOVED_BOTTOM, {}};
    change.data.id = item.id;
    changes_.push_back(std::move(change));
    post_drain_locked();
}

void ui_queue_manager::item_progress(ftp_queue_item& item, int64_t bytes, int32_t seconds) {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_) return;
    if (!live_.count(item.id)) return;
    // Overwrites the report before it. Just the newest numbers of an item count, so the map holds
    // at most one entry per item however often the engine reports.
    progress_[item.id] = progress_report{bytes, seconds};
    if (!progress_armed_) {
        progress_armed_ = true;
        // A QTimer has to be started on its own thread, so the start is queued. progress_armed_
        // keeps further reports from queuing more starts until the next drain clears it.
        QMetaObject::invokeMethod(
            this, [this] { if (!progress_timer_->isActive()) progress_timer_->start(); }, Qt::QueuedConnection);
    }
}

// From here on the engine's calls return without effect, and a drain that is already queued finds
// closed_ set and does the same. Nothing sets the flag back, so the view can't be made to follow
// the engine again.
void ui_queue_manager::stop_updates() {
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
    changes_.clear();
    progress_.clear();
    live_.clear();
}

// ---- the drain (UI thread)

void ui_queue_manager::apply_pending() {
    // Takes everything gathered so far and applies it in a fixed order: removals, changes,
    // additions, moves, then progress. Each stage relies on index_ as the stage before left it, so
    // a progress report finds its row even if that row was added in this very batch.
    std::vector<pending_change> changes;
    std::unordered_map<uint64_t, progress_report> progress;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (closed_) return;
        // Swapping under the lock takes the batch in one step, so the engine's threads are not
        // held up while the rows are edited. Both flags are cleared under the same lock: a call
        // that comes a moment later sees them down and posts a drain of its own.
        changes.swap(changes_);
        progress.swap(progress_);
        drain_posted_ = false;
        progress_armed_ = false;
    }
    if (changes.empty() && progress.empty()) return;

    // The batch's net effect: rows added (in order), rows changed, rows gone.
    std::vector<queue_row> added;
    std::unordered_map<uint64_t, size_t> added_at;
    std::unordered_map<uint64_t, queue_row> changed;
    std::unordered_set<uint64_t> removed;
    std::vector<std::pair<uint64_t, bool>> moves;  // id, to the top
    for (pending_change& c : changes) {
        const uint64_t id = c.data.id;
        switch (c.kind) {
            case pending_change::MOVED_TOP:
            case pending_change::MOVED_BOTTOM:
                moves.emplace_back(id, c.kind == pending_change::MOVED_TOP);
                break;
            case pending_change::ADDED:
                added_at[id] = added.size();
                added.push_back(std::move(c.data));
                break;
            case pending_change::CHANGED:
                // A change to a row added in this batch replaces the waiting copy, so the row is
                // inserted once in its latest form. For other rows the last change wins.
                if (auto a = added_at.find(id); a != added_at.end()) added[a->second] = std::move(c.data);
                else changed[id] = std::move(c.data);
                break;
            case pending_change::REMOVED:
                if (auto a = added_at.find(id); a != added_at.end()) {
                    added[a->second].id = 0;  // came and went within the batch
                    added_at.erase(a);
                } else {
                    // The row is already on screen and has to go. A change gathered for it earlier
                    // in the batch has nothing left to apply to.
                    removed.insert(id);
                    changed.erase(id);
                }
                break;
        }
    }

    if (!removed.empty()) {
        std::vector<int> gone;
        for (uint64_t id : removed)
            if (auto it = index_.find(id); it != index_.end()) gone.push_back(it->second);
        // From the bottom up, because erasing a row shifts those below it. For rows 2, 5 and 7 the
        // order is 7, 5, 2, and each number is still right when its turn comes.
        std::sort(gone.begin(), gone.end(), std::greater<int>());
        // Up to 64 rows are removed one at a time, and the list itself keeps the selection and
        // scrolling. Each removal moves the rows after it and makes the view work, which adds up
        // for larger numbers.
        if (gone.size() <= 64) {
            for (int r : gone) {
                model_->beginRemoveRows({}, r, r);
                rows_.erase(rows_.begin() + r);
                model_->endRemoveRows();
            }
        } else {
            // Many rows at once: one reset, keeping the selection and the current row by id.
            std::unordered_set<uint64_t> selected;
            for (const QModelIndex& i : list_->selectionModel()->selectedRows())
                selected.insert(rows_[static_cast<size_t>(i.row())].id);
            const QModelIndex current = list_->currentIndex();
            // 0 stands for no current row; the id 0 is used in this method for entries that have
            // no item.
            const uint64_t current_id = current.isValid() ? rows_[static_cast<size_t>(current.row())].id : 0;
            model_->beginResetModel();
            rows_.erase(std::remove_if(rows_.begin(), rows_.end(),
                                       [&](const queue_row& r) { return removed.count(r.id) != 0; }),
                        rows_.end());
            model_->endResetModel();
            QItemSelection keep;
            for (size_t r = 0; r < rows_.size(); ++r) {
                if (rows_[r].id == current_id)
                    list_->selectionModel()->setCurrentIndex(model_->index(static_cast<int>(r), 0),
                                                             QItemSelectionModel::NoUpdate);
                if (selected.count(rows_[r].id))
                    keep.select(model_->index(static_cast<int>(r), 0),
                                model_->index(static_cast<int>(r), QUEUE_VIEW_COLUMNS - 1));
            }
            list_->selectionModel()->select(keep, QItemSelectionModel::Select);
        }
        // The removals shifted the rows behind them, so the old numbers are wrong. The stages
        // below look rows up here and would write into other items' rows.
        index_.clear();
        for (size_t r = 0; r < rows_.size(); ++r) index_[rows_[r].id] = static_cast<int>(r);
    }

    for (auto& [id, data] : changed) {
        auto it = index_.find(id);
        if (it == index_.end()) continue;
        queue_row& row = rows_[static_cast<size_t>(it->second)];
        // The speed goes on while the item runs on.
        if (row.state == QUEUE_RUNNING && data.state == QUEUE_RUNNING && row.attempt == data.attempt) {
            data.speed = row.speed;
            data.sample_bytes = row.sample_bytes;
            data.sample_ms = row.sample_ms;
        }
        row = std::move(data);
        emit model_->dataChanged(model_->index(it->second, 0), model_->index(it->second, QUEUE_VIEW_COLUMNS - 1));
    }

    added.erase(std::remove_if(added.begin(), added.end(), [](const queue_row& r) { return r.id == 0; }), added.end());
    if (!added.empty()) {
        const int first = static_cast<int>(rows_.size());
        // Announced before rows_ grows, as the model reads its row count from there and Qt expects
        // the old count at this point. The range includes both ends: two rows added to three are 3
        // to 4.
        model_->beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
        for (queue_row& r : added) {
            index_[r.id] = static_cast<int>(rows_.size());
            rows_.push_back(std::move(r));
        }
        model_->endInsertRows();
    }

    if (!moves.empty()) {
        // Each move takes one row to the front or the end; the last move of a row decides. The
        // rows moved to the front stand in the reverse order of their moves, those moved to the
        // end in the order of theirs; the others keep theirs.
        std::unordered_set<uint64_t> seen;
        std::vector<uint64_t> front, back;
        // Read from the latest move backwards, so the first entry seen for an id is the one that
        // counts and older ones are skipped. Rows A B C D with C to the top, A to the end, D to
        // the top give front D, C and back A, hence D C B A. Ids without a row, such as items
        // removed in this batch, drop out.
        for (auto m = moves.rbegin(); m != moves.rend(); ++m) {
            if (!index_.count(m->first) || !seen.insert(m->first).second) continue;
            (m->second ? front : back).push_back(m->first);
        }
        std::reverse(back.begin(), back.end());
        model_->reorder([&] {
            std::vector<queue_row> reordered;
            reordered.reserve(rows_.size());
            for (uint64_t id : front) reordered.push_back(std::move(rows_[static_cast<size_t>(index_[id])]));
            // Rows already moved out for the front are still in rows_ as emptied entries; their
            // ids are in seen, which keeps them from being added a second time.
            for (queue_row& r : rows_)
                if (r.id && !seen.count(r.id)) reordered.push_back(std::move(r));
            for (uint64_t id : back) reordered.push_back(std::move(rows_[static_cast<size_t>(index_[id])]));
            rows_.swap(reordered);
            // Waits until the loops above are done, since they look up positions of the old order.
            // It has to happen before the next stage, which finds rows by the new one.
            rebuild_index();
        });
    }

    const int64_t now = now_ms();
    for (auto& [id, report] : progress) {
        auto it = index_.find(id);
        if (it == index_.end()) continue;  // the item has gone meanwhile
        queue_row& row = rows_[static_cast<size_t>(it->second)];
        if (row.is_folder) continue;
        // The speed over the last half second at least, smoothed.
        if (row.sample_ms < 0 || report.bytes < row.sample_bytes) {
            // No sample yet, or fewer bytes than last time, as after a restart: the count begins
            // anew from this report, and the speed shown stays as it was.
            row.sample_ms = now;
            row.sample_bytes = report.bytes;
        } else if (now - row.sample_ms >= 500) {
            const double measured = static_cast<double>(report.bytes - row.sample_bytes) * 1000.0 /
                                    static_cast<double>(now - row.sample_ms);
            // The first measurement is taken as it is; later ones count for 40 percent. 500,000
            // bytes in 500 ms measure 1,000,000 a second, which turns a speed of 2,000,000 into
            // 1,600,000.
            row.speed = row.speed <= 0 ? measured : 0.6 * row.speed + 0.4 * measured;
            row.sample_ms = now;
            row.sample_bytes = report.bytes;
            emit model_->dataChanged(model_->index(it->second, QCOL_SPEED), model_->index(it->second, QCOL_SPEED));
        }
        // Returns bits for what changed on display, 0 for nothing, in which case the row isn't
        // repainted.
        const unsigned what = apply_queue_progress(row.progress, report.bytes, report.seconds);
        if (!what) continue;
        // Repaints the smallest run of columns that covers the change: progress to time left when
        // the times changed, size to done for a new total, otherwise done alone. This counts on
        // progress, size, done, elapsed and left standing side by side in that order.
        const int first = (what & QUEUE_SHOWN_TIMES) ? QCOL_PROGRESS : (what & QUEUE_SHOWN_TOTAL) ? QCOL_SIZE : QCOL_DONE;
        const int last = (what & QUEUE_SHOWN_TIMES) ? QCOL_LEFT : QCOL_DONE;
        emit model_->dataChanged(model_->index(it->second, first), model_->index(it->second, last));
    }
    update_status();
    update_actions();
    // Runs only while something is being transferred; age_speeds stops it once no row is running.
    if (!speed_timer_->isActive() &&
        std::any_of(rows_.begin(), rows_.end(), [](const queue_row& r) { return r.state == QUEUE_RUNNING; }))
        speed_timer_->start();
}

void ui_queue_manager::age_speeds(int64_t now) {
    bool running = false, changed = false;
    for (size_t r = 0; r < rows_.size(); ++r) {
        queue_row& row = rows_[r];
        if (row.state != QUEUE_RUNNING) continue;
        running = true;
        // Speeds are measured only when a report comes in, so a stalled transfer would keep its
        // last figure forever. After two seconds without a new sample the speed falls to 0, and
        // the next measurement is then shown without smoothing against the old one.
        if (row.speed > 0 && row.sample_ms >= 0 && now - row.sample_ms >= 2000) {
            row.speed = 0;
            changed = true;
            const int at = static_cast<int>(r);
            emit model_->dataChanged(model_->index(at, QCOL_SPEED), model_->index(at, QCOL_SPEED));
        }
    }
    if (changed) update_status();
    if (!running) speed_timer_->stop();
}

void ui_queue_manager::rebuild_index() {
    index_.clear();
    for (size_t r = 0; r < rows_.size(); ++r) index_[rows_[r].id] = static_cast<int>(r);
}

QString ui_queue_manager::rate_text(double bytes_per_second) {
    // Below one byte a second the text is empty rather than a zero, which leaves the speed cell of
    // a stalled row blank. A rate of 1,200,000 reads as 1.2 MB/s, with the decimal sign of the
    // locale.
    if (bytes_per_second < 1) return QString();
    return QLocale().formattedDataSize(static_cast<qint64>(bytes_per_second + 0.5), 1, QLocale::DataSizeSIFormat) +
           QStringLiteral("/s");
}

// Adds up the line beside the count. Failed rows are only counted, as their bytes are not going to
// move without a retry; folders count as items but add no bytes. Waiting, running and stopped
// files all add to what is left if their size is known, and only the running ones add to the rate.
queue_view_totals ui_queue_manager::totals() const {
    queue_view_totals t;
    t.items = row_count();
    for (const queue_row& r : rows_) {
        const queue_row_state state = row_state_of(r.state);
        if (state == queue_row_state::failed) {
            ++t.failed;
            continue;
        }
        if (r.is_folder) continue;
        const int64_t total = r.progress.shown_total >= 0 ? r.progress.shown_total : r.progress.size;
        if (total > 0) t.bytes_left += std::max<int64_t>(0, total - r.progress.done);
        if (state == queue_row_state::running) t.rate += r.speed;
    }
    // Needs a real rate to divide by; otherwise seconds_left keeps its initial value. 12,500,000
    // bytes at 1,200,000 a second come to 10.4, rounded to 10.
    if (t.rate >= 1) t.seconds_left = static_cast<int64_t>(static_cast<double>(t.bytes_left) / t.rate + 0.5);
    return t;
}

void ui_queue_manager::update_status() {
    status_->setText(qs(queue_status_text(phrase(PHRASE_COUNT).toStdString(), row_count())));
    const queue_view_totals t = totals();
    if (t.items == 0) {
        totals_->clear();
        totals_->setAccessibleName(QString());
        return;
    }
    // "12.5 MB to go, 1.2 MB/s, 00:00:10 left, 1 failed"
    QLocale locale;
    // The four values go in with a single arg call, which fills the places in one pass, so a
    // percent sign inside a value is not taken for another place.
    QString text = phrase(PHRASE_TOTALS, QStringLiteral("%1 to go, %2, %3 left, %4 failed"))
                       .arg(locale.formattedDataSize(t.bytes_left, 1, QLocale::DataSizeSIFormat),
                            t.rate >= 1 ? rate_text(t.rate) : QStringLiteral("0 B/s"),
                            t.seconds_left >= 0 ? clock_text(t.seconds_left) : QStringLiteral("--:--:--"),
                            locale.toString(static_cast<qlonglong>(t.failed)));
    totals_->setText(text);
    totals_->setAccessibleName(text);
}

void ui_queue_manager::update_actions() {
    bool any = false, startable = false, stoppable = false;
    for (const QModelIndex& i : list_->selectionModel()->selectedRows()) {
        any = true;
        const queue_row_state state = row_state_of(rows_[static_cast<size_t>(i.row())].state);
        // One fitting row is enough to enable a command. In a mixed selection both Start and Stop
        // are on, and each command later picks out the rows it applies to.
        startable |= state == queue_row_state::stopped || state == queue_row_state::failed;
        stoppable |= state == queue_row_state::waiting || state == queue_row_state::running;
    }
    start_->setEnabled(startable);
    stop_->setEnabled(stoppable);
    remove_selected_->setEnabled(any);
    move_top_->setEnabled(any);
    move_bottom_->setEnabled(any);
    // Also works from the current row without a selection, the same rule open_local_folder
    // follows.
    open_folder_->setEnabled(list_->currentIndex().isValid() || any);
}

void ui_queue_manager::apply_speed_limits() {
    const bool on = settings_.speed_limits_on;
    // KiB to bytes, with negative settings taken as 0, which means no limit: 500 gives 512,000.
    // The cast comes before the multiplication because from 2,097,152 KiB on the product no longer
    // fits 32 bits.
    const int64_t down = static_cast<int64_t>(std::max(0, settings_.download_limit_kib)) * 1024;
    const int64_t up = static_cast<int64_t>(std::max(0, settings_.upload_limit_kib)) * 1024;
    engine_.download_limit = on ? down : 0;
    engine_.upload_limit = on ? up : 0;
    {
        // Setting the check mark would otherwise emit toggled, whose handler writes the setting
        // and calls this method again.
        const QSignalBlocker blocker(speed_limits_);
        speed_limits_->setChecked(on);
    }
    QString tip = phrase(PHRASE_SPEED_LIMITS, QStringLiteral("Speed limits"));
    // The tooltip goes by the limits in the settings, not by the switch, so it tells the user what
    // switching on would bring, or that no limit is set.
    if (down == 0 && up == 0) {
        tip += QStringLiteral(": ") + phrase(PHRASE_NO_LIMITS, QStringLiteral("none set (see the settings)"));
    } else {
        auto limit = [](int64_t v) { return v ? rate_text(static_cast<double>(v)) : QStringLiteral("-"); };
        tip += QStringLiteral(": ") + phrase(PHRASE_LIMITS_TIP, QStringLiteral("down %1, up %2")).arg(limit(down), limit(up));
    }
    speed_limits_->setToolTip(tip);
}

// ---- removal

std::vector<uint64_t> ui_queue_manager::selected_ids(const std::function<bool(const queue_row&)>& wanted) const {
    // selectedRows follows the way the user selected, so the rows are sorted to send the ids in
    // the order seen on screen. Moving several items thus doesn't depend on which was clicked
    // first. An empty wanted takes each selected row.
    std::vector<int> rows;
    for (const QModelIndex& i : list_->selectionModel()->selectedRows()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    std::vector<uint64_t> ids;
    for (int r : rows) {
        const queue_row& row = rows_[static_cast<size_t>(r)];
        if (!wanted || wanted(row)) ids.push_back(row.id);
    }
    return ids;
}

// Takes the selected items out of the queue, whatever their state. It works on ids, not rows,
// because the rows may have shifted by the time the removal thread gets to the job.
void ui_queue_manager::stop_selected() {
    removal_job job;
    job.items = selected_ids(nullptr);
    if (job.items.empty()) return;
    queue_removal(std::move(job));
}

void ui_queue_manager::resume_selected() {
    removal_job job;
    job.kind = removal_job::RESUME;
    // Picks just the rows that are at rest. Their state may change before the job runs, so this
    // filter spares useless work rather than giving the engine a guarantee.
    job.items = selected_ids([](const queue_row& r) {
        const queue_row_state s = row_state_of(r.state);
        return s == queue_row_state::stopped || s == queue_row_state::failed;
    });
    if (job.items.empty()) return;
    queue_removal(std::move(job));
}

void ui_queue_manager::stop_items_selected() {
    removal_job job;
    job.kind = removal_job::STOP;
    job.items = selected_ids([](const queue_row& r) {
        const queue_row_state s = row_state_of(r.state);
        return s == queue_row_state::waiting || s == queue_row_state::running;
    });
    if (job.items.empty()) return;
    queue_removal(std::move(job));
}

void ui_queue_manager::move_selected(bool to_top) {
    removal_job job;
    job.kind = to_top ? removal_job::TOP : removal_job::BOTTOM;
    job.items = selected_ids(nullptr);
    if (job.items.empty()) return;
    queue_removal(std::move(job));
}

void ui_queue_manager::open_local_folder() {
    // The current row goes first, then the first selected one; with neither there is nothing to
    // open.
    QModelIndex at = list_->currentIndex();
    if (!at.isValid()) {
        const QModelIndexList selected = list_->selectionModel()->selectedRows();
        if (selected.isEmpty()) return;
        at = selected.first();
    }
    const queue_row& r = rows_[static_cast<size_t>(at.row())];
    QString folder = qs(r.local_path);
    // A file's folder; a folder item's own folder once it exists.
    if (!r.is_folder || !QFileInfo(folder).isDir()) folder = QFileInfo(folder).absolutePath();
    if (!ui_.open_with_desktop(folder))
        ui_.show_error(this, phrase(PHRASE_QUEUE, QStringLiteral("Transfer queue")),
                       phrase(64, QStringLiteral("Can't open file ")) + folder);
}

// Sets a flag instead of listing ids, so it also covers items the engine has but the view has not
// yet shown.
void ui_queue_manager::stop_all() {
    removal_job job;
    job.all = true;
    queue_removal(std::move(job));
}

// Hands the job to the removal thread, because the engine's calls can wait for the engine's lock
// and would freeze the window meanwhile. Without a running thread the user gets the reason kept by
// the constructor, and the job is dropped.
void ui_queue_manager::queue_removal(removal_job job) {
    if (!removal_thread_.joinable()) {
        ui_.show_error(this, phrase(PHRASE_QUEUE, QStringLiteral("Transfer queue")),
                       phrase(PHRASE_REMOVAL_FAILED, QStringLiteral("Can't start the removal of the transfers: ")) +
                           removal_failure_);
        return;
    }
    std::lock_guard<std::mutex> guard(removal_lock_);
    removal_jobs_.push_back(std::move(job));
    removal_wake_.notify_one();
}

int64_t ui_queue_manager::removals_done() const {
    std::lock_guard<std::mutex> guard(removal_lock_);
    return removals_done_;
}

void ui_queue_manager::removal_main() {
    for (;;) {
        removal_job job;
        {
            // The lock covers just taking the job and is released before the engine is called, so
            // the UI thread can add more jobs meanwhile. Jobs are taken from the front, which
            // keeps the user's commands in the order they were given.
            std::unique_lock<std::mutex> guard(removal_lock_);
            removal_wake_.wait(guard, [this] { return removal_quit_ || !removal_jobs_.empty(); });
            if (removal_quit_) return;
            job = std::move(removal_jobs_.front());
            removal_jobs_.pop_front();
        }
        if (job.all) {
            engine_.stop_all(QUEUE_REMOVE);
        } else {
            // By the engine's ids, which are never reused: an item that has gone meanwhile is
            // skipped by the engine, and no other item can stand in for it.
            const std::vector<queue_item_id>& items = job.items;
            if (items.empty()) {
            } else if (job.kind == removal_job::RESUME) {
                engine_.resume_items(items);
            } else if (job.kind == removal_job::STOP) {
                engine_.stop_items(items, QUEUE_STOPPED);
            } else if (job.kind == removal_job::TOP || job.kind == removal_job::BOTTOM) {
                engine_.move_items(items, job.kind == removal_job::TOP);
            } else {
                engine_.stop_items(items, QUEUE_REMOVE);
            }
        }
        // Counted after the engine's call has returned, so a caller of removals_done can tell that
        // a job has been carried out. The rows may still lag behind until the next drain.
        std::lock_guard<std::mutex> guard(removal_lock_);
        ++removals_done_;
    }
}

// ---- drops

bool ui_queue_manager::accepts_drop(const QMimeData* data) const {
    if (!data || !on_drop || !data->hasFormat(QString::fromLatin1(browser_rows_mime))) return false;
    // Rows of a browser of this process (the drag names its panel and process, then the rows):
    // a drag from another running copy names panels that are not ours.
    QByteArray encoded = data->data(QString::fromLatin1(browser_rows_mime));
    // The three values have to be read in the order and with the widths the dragging side writes
    // them. Data that is too short leaves the stream in an error state, which the status test
    // turns into a refusal.
    QDataStream in(&encoded, QIODevice::ReadOnly);
    quint64 panel = 0;
    qint64 pid = 0;
    qint32 first_row = -1;
    in >> panel >> pid >> first_row;
    return in.status() == QDataStream::Ok && panel != 0 && pid == QCoreApplication::applicationPid();
}

bool ui_queue_manager::drop(const QMimeData* data) {
    // Asked again at the drop itself, so on_drop is called only when it is set and the data names
    // a panel of this process.
    if (!accepts_drop(data)) return false;
    return on_drop(data);
}
