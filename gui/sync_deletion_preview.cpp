/*
 * Shows the planned deletions in a dialog and reports the user's choice as its result code. The
 * caller fills it with set_entries and set_copies, opens it and waits for the finished signal;
 * nothing is deleted here. The three buttons end in done() with a choice value, and QDialog's own
 * rejection code is 0, the same as cancel. One dialog can serve several runs, as each fill
 * replaces the last.
 */
#include "gui/sync_deletion_preview.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "browsers/file_lister.h"
#include "gui/gui_support.h"

sync_deletion_preview::sync_deletion_preview(const vxlang* language, QWidget* parent)
    : QDialog(parent),
      language_(language),
      text_(new QLabel(this)),
      copies_(new QLabel(this)),
      list_(new QTreeWidget(this)),
      delete_(new QPushButton(this)),
      keep_(new QPushButton(this)),
      cancel_(new QPushButton(this)) {
    setObjectName(QStringLiteral("TSyncDeletionPreview"));
    text_->setObjectName(QStringLiteral("lDeletions"));
    copies_->setObjectName(QStringLiteral("lCopies"));
    // Plain text keeps a phrase from being read as markup.
    copies_->setTextFormat(Qt::PlainText);
    copies_->setWordWrap(true);
    list_->setObjectName(QStringLiteral("lvDeletions"));
    delete_->setObjectName(QStringLiteral("bDeleteAndRun"));
    keep_->setObjectName(QStringLiteral("bRunWithoutDeleting"));
    cancel_->setObjectName(QStringLiteral("bCancel"));
    use_dialog_frame(this);
    // Blocks only the parent window and its ancestors, not the whole program.
    setWindowModality(Qt::WindowModal);

    setWindowTitle(phrase_or(language, 737, QStringLiteral("Confirm Deletions")));
    text_->setText(phrase_or(language, 738, QStringLiteral("The synchronization will delete these entries.")));
    text_->setWordWrap(true);
    text_->setTextFormat(Qt::PlainText);
    delete_->setText(phrase_or(language, 739, QStringLiteral("Synchronize and Delete")));
    keep_->setText(phrase_or(language, 740, QStringLiteral("Synchronize without Deleting")));
    cancel_->setText(phrase_or(language, 47, QStringLiteral("Cancel")));
    delete_->setIcon(QIcon::fromTheme(QStringLiteral("edit-delete")));
    for (QPushButton* b : {delete_, keep_, cancel_}) {
        b->setAccessibleName(b->text());
        // Without this, a focused button would take Enter for itself. With it, Enter goes to the
        // default button even when the focus is on the deleting one, which then needs Space or a
        // click.
        b->setAutoDefault(false);
        b->setMinimumHeight(design_px(this, 25));
    }
    // The safe answer is the one Enter gives.
    cancel_->setDefault(true);
    text_->setAccessibleName(text_->text());
    text_->setBuddy(list_);

    list_->setRootIsDecorated(false);
    // Holds because each row is a single line; the view can then lay out a long list without
    // measuring every row.
    list_->setUniformRowHeights(true);
    // The answer applies to the whole list, so rows can't be picked one by one.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setColumnCount(1);
    list_->header()->setStretchLastSection(true);
    list_->setMinimumSize(design_px(this, 520), design_px(this, 220));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(delete_);
    // The stretch keeps the deleting button apart from the two that delete nothing.
    buttons->addStretch(1);
    buttons->addWidget(keep_);
    buttons->addWidget(cancel_);
    auto* form = new QVBoxLayout(this);
    const int margin = design_px(this, 10);
    form->setContentsMargins(margin, margin, margin, margin);
    form->setSpacing(design_px(this, 8));
    // The warning sign beside the text, as a question box shows it.
    auto* sign = new QLabel(this);
    sign->setObjectName(QStringLiteral("lWarningIcon"));
    const int side = design_px(this, 40);
    sign->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(side, side));
    sign->setAlignment(Qt::AlignTop);
    auto* top = new QHBoxLayout;
    top->setSpacing(design_px(this, 10));
    top->addWidget(sign);
    top->addWidget(text_, 1);
    form->addLayout(top);
    form->addWidget(list_, 1);
    form->addWidget(copies_);
    form->addLayout(buttons);

    setTabOrder(list_, delete_);
    setTabOrder(delete_, keep_);
    setTabOrder(keep_, cancel_);
    // done() closes the dialog and emits finished with the chosen code.
    connect(delete_, &QPushButton::clicked, this, [this] { done(run_all); });
    connect(keep_, &QPushButton::clicked, this, [this] { done(run_without_deleting); });
    connect(cancel_, &QPushButton::clicked, this, [this] { done(cancel); });
}

void sync_deletion_preview::set_entries(const std::vector<entry>& entries, bool remote) {
    list_->clear();
    const QString heading = phrase_or(language_, remote ? 101 : 100, remote ? QStringLiteral("Remote path")
                                                                            : QStringLiteral("Local path"));
    // The count is part of the heading, as in "Remote path (3)"; the accessible name below leaves
    // it out.
    list_->setHeaderLabels({heading + QStringLiteral(" (") + QString::number(entries.size()) + QLatin1Char(')')});
    list_->setAccessibleName(heading);
    const QIcon folder = QIcon::fromTheme(QStringLiteral("folder"));
    const QIcon file = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(entries.size()));
    for (const entry& e : entries) {
        // One visible line per entry: a line break in a name must not fake another row.
        QString shown = e.path;
        // Only the shown copy is changed: a name "a", line break, "b" appears as "a?b". Direction
        // controls are replaced too, since they could make a path read in another order than it
        // has.
        for (QChar& c : shown)
            if (c.unicode() < 0x20 || c.unicode() == 0x7F || is_bidi_control(c.unicode())) c = QLatin1Char('?');
        // Added after the replacement, so a folder "/srv/old" shows as "/srv/old/" and differs
        // from a file even without its icon.
        if (e.is_dir) shown += QLatin1Char('/');
        auto* item = new QTreeWidgetItem(QStringList{shown});
        item->setIcon(0, e.is_dir ? folder : file);
        // The tooltip gives the full line when the column is too narrow for it.
        item->setToolTip(0, item->text(0));
        items << item;
    }
    // Adds all rows in one call, so the view updates once; the list then owns the items.
    list_->addTopLevelItems(items);
}

// Numbers follow the user's locale, so 1234 may show as "1,234". The text is set as a whole, and a
// later call replaces it.
void sync_deletion_preview::set_copies(int uploads, int downloads) {
    copies_->setText(phrase_or(language_, 779, QStringLiteral("Besides the deletions, files to upload: ")) +
                     QLocale().toString(uploads) +
                     phrase_or(language_, 780, QStringLiteral(", files to download: ")) + QLocale().toString(downloads));
    copies_->setAccessibleName(copies_->text());
}

// Rows are all top-level, one per entry, so this equals the size of the last list given to
// set_entries.
int sync_deletion_preview::entry_count() const { return list_->topLevelItemCount(); }
