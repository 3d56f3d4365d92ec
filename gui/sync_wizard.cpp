/*
 * Builds a modal four-page dialog in which the user loads or sets up a synchronization job, then
 * saves or starts it. job_ holds the settings: fill_controls() copies them into the widgets and
 * store_controls() copies them back, so an edit lives in the widgets alone until Start or a save.
 * start() resets the job, runs the dialog and returns true if finish() accepted it, which happens
 * after the folder check has passed and job_ has been stored. The callbacks pick_remote_folder and
 * queue_transfer_type decide what can be used, so set them before start(). The synchronization
 * itself is not run here.
 */
#include "gui/sync_wizard.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <vector>

#include "gui/file_filter_dialog.h"
#include "gui/gui_support.h"
#include "gui/ui_services.h"
#include "sync/sync_wizard_rules.h"

namespace {

// Reads the bytes as UTF-8. The view belongs to a local copy that dies on return, which is fine
// because fromUtf8() builds a string with storage of its own.
QString text_of(const vxval& value) {
    vxval copy(value);
    const std::string_view bytes = copy.view();
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Stores the text as UTF-8, the encoding text_of() reads back. The length is counted in bytes, not
// characters ("é" is one QChar but two bytes), and the named QByteArray keeps the pointer valid
// during the call.
void assign(vxval& target, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    target.assign_bytes(bytes.constData(), static_cast<int>(bytes.size()));
}

// Removes the mnemonic marks so that a screen reader gets plain words: "&Close" gives "Close". The
// parameter is a copy, so the caption on the widget keeps its shortcut.
QString without_ampersand(QString text) {
    text.remove(QLatin1Char('&'));
    return text;
}

// The Windows-style filter list "description|pattern|..." as Qt filters; a description that
// does not show its patterns gets them added.
QStringList dialog_filters(const QString& list) {
    // With "Text|*.txt;*.log" the result is "Text (*.txt *.log)"; with "All files (*)|*" the
    // description already has a bracket and is used as it stands.
    QStringList out;
    const QStringList parts = list.split(QLatin1Char('|'));
    // Steps over pairs. The i + 1 test drops a last description that has no patterns, and an empty
    // list (one empty part after the split) yields no pair at all.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        // The Windows list separates patterns by semicolons, a Qt filter by spaces.
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        const QString& description = parts[i];
        out << (description.contains(QLatin1Char('(')) ? description
                                                        : description + QStringLiteral(" (") + patterns + QLatin1Char(')'));
    }
    // Leaves the dialog with one filter that matches everything when the phrase held no complete
    // pair.
    if (out.isEmpty()) out << QStringLiteral("(*)");
    return out;
}

// Refills a combo box in the current language and keeps the selected position. Signals are blocked
// because clear() and the first addItem() change the index, which would run apply_enabling() on a
// half-filled box.
void fill_combo(QComboBox* combo, sync_combo which, const vxlang* language) {
    const QSignalBlocker blocker(combo);
    // Has to be read before clear(), which sets the index to -1.
    const int current = combo->currentIndex();
    combo->clear();
    // Items go in table order, so a position in the box is also a position in the table;
    // sync_combo_value(), sync_combo_index() and store_controls() work with that position. Sorting
    // the box would break them. An entry without a phrase falls back to its number.
    const sync_combo_table t = sync_combo_entries(which);
    for (int i = 0; i < t.count; ++i)
        combo->addItem(phrase_or(language, t.entries[i].phrase, QString::number(t.entries[i].value)),
                       QVariant::fromValue(t.entries[i].value));
    // On the first fill the box was empty, so current is -1 and the first entry is chosen. On a
    // later fill with 4 entries and current 2, entry 2 stays chosen.
    combo->setCurrentIndex(current >= 0 && current < t.count ? current : 0);
}

// The page's picture (a large themed icon) beside its explanation.
QHBoxLayout* with_picture(QWidget* page, const QString& icon_name, QLabel* text) {
    auto* picture = new QLabel(page);
    const int side = design_px(page, 48);
    picture->setPixmap(QIcon::fromTheme(icon_name).pixmap(side, side));
    picture->setAlignment(Qt::AlignTop);
    // The row has no parent yet. The caller must add it to the page's layout, which then owns it.
    auto* row = new QHBoxLayout;
    row->setSpacing(design_px(page, 12));
    row->addWidget(picture);
    row->addWidget(text, 1);
    return row;
}

}  // namespace

// Creates the widgets page by page, lays them out, connects them and only then fills them. Widgets
// are owned through their Qt parents, so nothing is deleted by hand. ui and language are kept by
// reference and pointer and must outlive the dialog.
sync_wizard::sync_wizard(ui_services& ui, const vxlang* language, QWidget* parent)
    : QDialog(parent),
      ui_(ui),
      language_(language),
      title_(new QLabel(this)),
      pages_(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("TSyncForm"));
    use_dialog_frame(this);
    setModal(true);

    // Sets the object name and hands back the same pointer with its own type, so that creating,
    // naming and storing a widget fit in one statement.
    auto named = [](auto* widget, const char* name) {
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    };
    QWidget* pLoadFile = named(new QWidget(pages_), "pLoadFile");
    QWidget* pFolders = named(new QWidget(pages_), "pFolders");
    QWidget* pFilters = named(new QWidget(pages_), "pFilters");
    QWidget* pSaveFile = named(new QWidget(pages_), "pSaveFile");
    title_->setObjectName(QStringLiteral("lPageTitle"));
    QFont heading = title_->font();
    heading.setBold(true);
    // Scaled from the dialog's font rather than fixed, so the title follows the user's font size:
    // 10 points become 12.
    heading.setPointSizeF(heading.pointSizeF() * 1.2);
    title_->setFont(heading);

    // Page 0: load a job file.
    lLoadFile_ = named(new QLabel(pLoadFile), "lLoadFile");
    bLoadFile_ = named(new QPushButton(pLoadFile), "bLoadFile");
    lLoadFile_->setWordWrap(true);
    bLoadFile_->setIcon(QIcon::fromTheme(QStringLiteral("document-open")));
    {
        auto* l = new QVBoxLayout(pLoadFile);
        l->addLayout(with_picture(pLoadFile, QStringLiteral("document-open"), lLoadFile_));
        l->addSpacing(design_px(this, 8));
        auto* row = new QHBoxLayout;
        // 60 is the picture's 48 plus the 12 of spacing set in with_picture(); change the three
        // together or the button no longer lines up with the text.
        row->addSpacing(design_px(this, 60));  // under the text, past the picture
        row->addWidget(bLoadFile_);
        row->addStretch(1);
        l->addLayout(row);
        l->addStretch(1);
    }

    // Page 1: folders and rules.
    gbLocalSelect_ = named(new QGroupBox(pFolders), "gbLocalSelect");
    eLocalFolder_ = named(new QLineEdit(gbLocalSelect_), "eLocalFolder");
    bLocalSelect_ = named(new QPushButton(gbLocalSelect_), "bLocalSelect");
    gbRemoteSelect_ = named(new QGroupBox(pFolders), "gbRemoteSelect");
    eRemoteFolder_ = named(new QLineEdit(gbRemoteSelect_), "eRemoteFolder");
    bRemoteSelect_ = named(new QPushButton(gbRemoteSelect_), "bRemoteSelect");
    gbDirection_ = named(new QGroupBox(pFolders), "gbDirection");
    cbDirection_ = named(new QComboBox(gbDirection_), "cbDirection");
    cbRecursive_ = named(new QCheckBox(gbDirection_), "cbRecursive");
    gbOverwrite_ = named(new QGroupBox(pFolders), "gbOverwrite");
    comboMissingOverwrite_ = named(new QComboBox(gbOverwrite_), "comboMissingOverwrite");
    gbOverwriteRules_ = named(new QGroupBox(gbOverwrite_), "gbOverwriteRules");
    lTime_ = named(new QLabel(gbOverwriteRules_), "lTime");
    lSize_ = named(new QLabel(gbOverwriteRules_), "lSize");
    comboTime_ = named(new QComboBox(gbOverwriteRules_), "comboTime");
    comboSize_ = named(new QComboBox(gbOverwriteRules_), "comboSize");
    cbDeleteExtra_ = named(new QCheckBox(gbOverwrite_), "cbDeleteExtra");
    for (QPushButton* b : {bLocalSelect_, bRemoteSelect_}) b->setIcon(QIcon::fromTheme(QStringLiteral("folder-open")));
    // A buddy makes the label's mnemonic move the focus to the control, so the shortcut in a
    // translated label works.
    lTime_->setBuddy(comboTime_);
    lSize_->setBuddy(comboSize_);
    // This helps set the width of the whole dialog, since all pages share the room of the largest
    // one.
    eLocalFolder_->setMinimumWidth(design_px(this, 380));
    {
        auto* local = new QHBoxLayout(gbLocalSelect_);
        local->addWidget(eLocalFolder_, 1);
        local->addWidget(bLocalSelect_);
        auto* remote = new QHBoxLayout(gbRemoteSelect_);
        remote->addWidget(eRemoteFolder_, 1);
        remote->addWidget(bRemoteSelect_);
        auto* direction = new QHBoxLayout(gbDirection_);
        direction->addWidget(cbDirection_, 1);
        direction->addSpacing(design_px(this, 12));
        direction->addWidget(cbRecursive_);
        auto* rules = new QGridLayout(gbOverwriteRules_);
        rules->addWidget(lTime_, 0, 0);
        rules->addWidget(comboTime_, 0, 1);
        rules->addWidget(lSize_, 1, 0);
        rules->addWidget(comboSize_, 1, 1);
        rules->setColumnStretch(1, 1);
        auto* overwrite = new QVBoxLayout(gbOverwrite_);
        overwrite->addWidget(comboMissingOverwrite_);
        overwrite->addWidget(gbOverwriteRules_);
        overwrite->addWidget(cbDeleteExtra_);
        auto* l = new QVBoxLayout(pFolders);
        l->addWidget(gbLocalSelect_);
        l->addWidget(gbRemoteSelect_);
        l->addWidget(gbDirection_);
        l->addWidget(gbOverwrite_);
        l->addStretch(1);
    }

    // Page 2: filters.
    gbNameFilter_ = named(new QGroupBox(pFilters), "gbNameFilter");
    lInclude_ = named(new QLabel(gbNameFilter_), "lInclude");
    lSkip_ = named(new QLabel(gbNameFilter_), "lSkip");
    eInclude_ = named(new QLineEdit(gbNameFilter_), "eInclude");
    eSkip_ = named(new QLineEdit(gbNameFilter_), "eSkip");
    gbDirectoryFilter_ = named(new QGroupBox(pFilters), "gbDirectoryFilter");
    lDirInclude_ = named(new QLabel(gbDirectoryFilter_), "lDirInclude");
    lDirSkip_ = named(new QLabel(gbDirectoryFilter_), "lDirSkip");
    eDirInclude_ = named(new QLineEdit(gbDirectoryFilter_), "eDirInclude");
    eDirSkip_ = named(new QLineEdit(gbDirectoryFilter_), "eDirSkip");
    gbTimeFilter_ = named(new QGroupBox(pFilters), "gbTimeFilter");
    cbTimeFilterEnabled_ = named(new QCheckBox(gbTimeFilter_), "cbTimeFilterEnabled");
    bPutCurrDate_ = named(new QPushButton(gbTimeFilter_), "bPutCurrDate");
    lTimeStart_ = named(new QLabel(gbTimeFilter_), "lTimeStart");
    lTimeEnd_ = named(new QLabel(gbTimeFilter_), "lTimeEnd");
    dtStartDate_ = named(new QDateEdit(gbTimeFilter_), "dtStartDate");
    dtStartTime_ = named(new QTimeEdit(gbTimeFilter_), "dtStartTime");
    dtEndDate_ = named(new QDateEdit(gbTimeFilter_), "dtEndDate");
    dtEndTime_ = named(new QTimeEdit(gbTimeFilter_), "dtEndTime");
    gbSizeFilter_ = named(new QGroupBox(pFilters), "gbSizeFilter");
    cbSizeFilterEnabled_ = named(new QCheckBox(gbSizeFilter_), "cbSizeFilterEnabled");
    lSizeFrom_ = named(new QLabel(gbSizeFilter_), "lSizeFrom");
    lSizeTo_ = named(new QLabel(gbSizeFilter_), "lSizeTo");
    eSizeStart_ = named(new QLineEdit(gbSizeFilter_), "eSizeStart");
    eSizeEnd_ = named(new QLineEdit(gbSizeFilter_), "eSizeEnd");
    lKb1_ = named(new QLabel(gbSizeFilter_), "lKb1");
    lKb2_ = named(new QLabel(gbSizeFilter_), "lKb2");
    gbMiscFilter_ = named(new QGroupBox(pFilters), "gbMiscFilter");
    lTransfer_ = named(new QLabel(gbMiscFilter_), "lTransfer");
    lLink_ = named(new QLabel(gbMiscFilter_), "lLink");
    comboTransfer_ = named(new QComboBox(gbMiscFilter_), "comboTransfer");
    comboLink_ = named(new QComboBox(gbMiscFilter_), "comboLink");
    lInclude_->setBuddy(eInclude_);
    lSkip_->setBuddy(eSkip_);
    lDirInclude_->setBuddy(eDirInclude_);
    lDirSkip_->setBuddy(eDirSkip_);
    lTimeStart_->setBuddy(dtStartDate_);
    lTimeEnd_->setBuddy(dtEndDate_);
    lSizeFrom_->setBuddy(eSizeStart_);
    lSizeTo_->setBuddy(eSizeEnd_);
    lTransfer_->setBuddy(comboTransfer_);
    lLink_->setBuddy(comboLink_);
    bPutCurrDate_->setIcon(QIcon::fromTheme(QStringLiteral("appointment-new")));
    // Both pairs are set up by one call, so the start and end pickers behave alike.
    set_up_time_pickers(this, {dtStartDate_, dtEndDate_}, {dtStartTime_, dtEndTime_});
    for (QLineEdit* e : {eSizeStart_, eSizeEnd_}) {
        e->setAlignment(Qt::AlignRight);
        e->setMaxLength(10);
        e->setFixedWidth(design_px(this, 90));
        // Normalised as typed: whole KiB, clamped at once.
        connect(e, &QLineEdit::textEdited, this, [e] {
            // The text is replaced when it is not the plain decimal form of the parsed number. A
            // leading zero as in "07" goes, and an emptied field gets a number again at once,
            // because QString::number() never gives an empty string.
            const QString whole = QString::number(sync_kib_of_text(e->text().toStdString()));
            if (e->text() == whole) return;
            // Keeps the correction from sending textChanged. setText() also puts the cursor at the
            // end, which is why matching text is left alone above.
            const QSignalBlocker blocker(e);
            e->setText(whole);
        });
    }
    {
        // Both mask groups have the same two rows of label and field; the field column takes the
        // spare width.
        auto masks = [](QGroupBox* group, QLabel* l1, QLineEdit* e1, QLabel* l2, QLineEdit* e2) {
            auto* g = new QGridLayout(group);
            g->addWidget(l1, 0, 0);
            g->addWidget(e1, 0, 1);
            g->addWidget(l2, 1, 0);
            g->addWidget(e2, 1, 1);
            g->setColumnStretch(1, 1);
        };
        masks(gbNameFilter_, lInclude_, eInclude_, lSkip_, eSkip_);
        masks(gbDirectoryFilter_, lDirInclude_, eDirInclude_, lDirSkip_, eDirSkip_);
        auto* time = new QGridLayout(gbTimeFilter_);
        time->addWidget(cbTimeFilterEnabled_, 0, 0, 1, 3);
        time->addWidget(bPutCurrDate_, 0, 4, Qt::AlignRight);
        time->addWidget(lTimeStart_, 1, 0);
        time->addWidget(dtStartDate_, 1, 1);
        time->addWidget(dtStartTime_, 1, 2);
        time->addWidget(lTimeEnd_, 2, 0);
        time->addWidget(dtEndDate_, 2, 1);
        time->addWidget(dtEndTime_, 2, 2);
        // Column 3 holds no widget and takes the spare width, which pushes the button in column 4
        // to the right edge and keeps the pickers together on the left.
        time->setColumnStretch(3, 1);
        auto* size = new QGridLayout(gbSizeFilter_);
        size->addWidget(cbSizeFilterEnabled_, 0, 0, 1, 7);
        size->addWidget(lSizeFrom_, 1, 0);
        size->addWidget(eSizeStart_, 1, 1);
        size->addWidget(lKb1_, 1, 2);
        size->addItem(new QSpacerItem(design_px(this, 16), 1), 1, 3);
        size->addWidget(lSizeTo_, 1, 4);
        size->addWidget(eSizeEnd_, 1, 5);
        size->addWidget(lKb2_, 1, 6);
        // Column 7 is empty as well: it absorbs the spare width, so the fixed-width fields stay
        // next to their units.
        size->setColumnStretch(7, 1);
        auto* misc = new QGridLayout(gbMiscFilter_);
        misc->addWidget(lTransfer_, 0, 0);
        misc->addWidget(comboTransfer_, 0, 1);
        misc->addWidget(lLink_, 1, 0);
        misc->addWidget(comboLink_, 1, 1);
        misc->setColumnStretch(1, 1);
        auto* l = new QGridLayout(pFilters);
        l->addWidget(gbNameFilter_, 0, 0);
        l->addWidget(gbDirectoryFilter_, 0, 1);
        l->addWidget(gbTimeFilter_, 1, 0, 1, 2);
        l->addWidget(gbSizeFilter_, 2, 0);
        l->addWidget(gbMiscFilter_, 2, 1);
        l->setRowStretch(3, 1);
    }

    // Page 3: save and start.
    lSaveFile_ = named(new QLabel(pSaveFile), "lSaveFile");
    bSaveFile_ = named(new QPushButton(pSaveFile), "bSaveFile");
    lSaveFile_->setWordWrap(true);
    bSaveFile_->setIcon(QIcon::fromTheme(QStringLiteral("document-save")));
    {
        auto* l = new QVBoxLayout(pSaveFile);
        l->addLayout(with_picture(pSaveFile, QStringLiteral("document-save"), lSaveFile_));
        l->addSpacing(design_px(this, 8));
        auto* row = new QHBoxLayout;
        row->addSpacing(design_px(this, 60));
        row->addWidget(bSaveFile_);
        row->addStretch(1);
        l->addLayout(row);
        l->addStretch(1);
    }
    // The order here gives the page numbers 0 to 3 that show_page(), next() and the title tables
    // count on. Insert a page and all of those have to change too.
    for (QWidget* p : {pLoadFile, pFolders, pFilters, pSaveFile}) pages_->addWidget(p);

    // The bottom bar.
    butHelp_ = named(new QPushButton(this), "butHelp");
    bBack_ = named(new QPushButton(this), "bBack");
    bNext_ = named(new QPushButton(this), "bNext");
    bClose_ = named(new QPushButton(this), "bClose");
    butHelp_->setIcon(QIcon::fromTheme(QStringLiteral("help-browser")));
    const QSize button(design_px(this, 90), design_px(this, 25));
    for (QPushButton* b : {butHelp_, bBack_, bNext_, bClose_}) {
        b->setMinimumSize(button);
        // Buttons in a dialog are auto-default, so the focused one would take Enter. Turning that
        // off for the bottom bar leaves Enter to Next, the dialog's default button.
        b->setAutoDefault(false);
    }
    bNext_->setDefault(true);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(butHelp_);
    bottom->addStretch(1);
    bottom->addWidget(bBack_);
    bottom->addWidget(bNext_);
    bottom->addSpacing(design_px(this, 8));
    bottom->addWidget(bClose_);

    auto* form = new QVBoxLayout(this);
    const int margin = design_px(this, 10);
    form->setContentsMargins(margin, margin, margin, margin);
    form->setSpacing(design_px(this, 8));
    form->addWidget(title_);
    form->addWidget(pages_, 1);
    form->addLayout(bottom);
    // Every page gets the room of the largest, so the buttons stay where they are.
    form->setSizeConstraint(QLayout::SetFixedSize);

    // One chain runs through all four pages and ends in the bottom bar. Widgets on hidden pages
    // are skipped by Tab, so the user moves from the current page straight to the bar. A new
    // control needs its place in this list.
    QWidget* order[] = {bLoadFile_,   eLocalFolder_,  bLocalSelect_, eRemoteFolder_, bRemoteSelect_,
                        cbDirection_, cbRecursive_,   comboMissingOverwrite_, comboTime_, comboSize_,
                        cbDeleteExtra_, eInclude_,    eSkip_,        eDirInclude_,   eDirSkip_,
                        cbTimeFilterEnabled_, bPutCurrDate_, dtStartDate_, dtStartTime_, dtEndDate_,
                        dtEndTime_,   cbSizeFilterEnabled_, eSizeStart_, eSizeEnd_,  comboTransfer_,
                        comboLink_,   bSaveFile_,     butHelp_,      bBack_,         bNext_,
                        bClose_};
    // Links neighbours, so the 31 widgets need 30 calls; i + 1 stops before reading past the end.
    for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

    connect(bNext_, &QPushButton::clicked, this, [this] { next(); });
    connect(bBack_, &QPushButton::clicked, this, [this] { back(); });
    // Close rejects the dialog, so start() returns false and edits not yet stored in job_ are
    // dropped.
    connect(bClose_, &QPushButton::clicked, this, &QDialog::reject);
    connect(butHelp_, &QPushButton::clicked, this, [this] { open_help(); });
    connect(bLoadFile_, &QPushButton::clicked, this, [this] { load_file(); });
    connect(bSaveFile_, &QPushButton::clicked, this, [this] { save_file(); });
    connect(bLocalSelect_, &QPushButton::clicked, this, [this] { choose_local(); });
    connect(bRemoteSelect_, &QPushButton::clicked, this, [this] { choose_remote(); });
    // Direction and copy mode are the two choices that sync_enabling() depends on, so a change of
    // either recomputes the enabled controls.
    connect(cbDirection_, &QComboBox::currentIndexChanged, this, [this] { apply_enabling(); });
    connect(comboMissingOverwrite_, &QComboBox::currentIndexChanged, this, [this] { apply_enabling(); });
    // clicked, not toggled: only the user's own check asks the question.
    connect(cbDeleteExtra_, &QCheckBox::clicked, this, [this](bool checked) { delete_extra_clicked(checked); });
    // toggled also follows changes made by code, but fill_controls() blocks it and so calls the
    // two enable functions itself.
    connect(cbTimeFilterEnabled_, &QCheckBox::toggled, this, [this](bool on) { enable_time_controls(on); });
    connect(cbSizeFilterEnabled_, &QCheckBox::toggled, this, [this](bool on) { enable_size_controls(on); });
    connect(bPutCurrDate_, &QPushButton::clicked, this, [this] { set_pickers_to_now(); });

    // The order matters: take_captions() fills the combo boxes, and fill_controls() can select an
    // entry only once it exists. show_page() comes last and sets the title and the Next caption.
    take_captions();
    fill_controls(job_);
    show_page(0);
}

// Gives the widgets their texts by phrase number, with English as the fallback, then refills the
// combo boxes and derives the accessible names. The title and the Next button depend on the page,
// so show_page() sets their texts; after a change of language it has to run as well.
void sync_wizard::take_captions() {
    const vxlang* l = language_;
    setWindowTitle(phrase_or(l, 285, QStringLiteral("Synchronization Wizard")));
    bClose_->setText(phrase_or(l, 269, QStringLiteral("Close")));
    bBack_->setText(phrase_or(l, 271, QStringLiteral("< Back")));
    butHelp_->setText(phrase_or(l, 364, QStringLiteral("Help")));
    gbLocalSelect_->setTitle(phrase_or(l, 266, QStringLiteral("Select the local folder")));
    gbRemoteSelect_->setTitle(phrase_or(l, 267, QStringLiteral("Select the remote folder")));
    bLocalSelect_->setText(phrase_or(l, 265, QStringLiteral("Browse...")));
    // Both browse buttons show the same phrase. Their accessible names, set further down, tell
    // them apart by the group title.
    bRemoteSelect_->setText(bLocalSelect_->text());
    gbDirection_->setTitle(phrase_or(l, 272, QStringLiteral("Direction")));
    cbRecursive_->setText(phrase_or(l, 268, QStringLiteral("Include subfolders")));
    gbOverwrite_->setTitle(phrase_or(l, 323, QStringLiteral("Copy and Overwrite")));
    gbOverwriteRules_->setTitle(phrase_or(l, 303, QStringLiteral("Overwrite Rules")));
    lTime_->setText(phrase_or(l, 324, QStringLiteral("By time:")));
    lSize_->setText(phrase_or(l, 325, QStringLiteral("By size:")));
    cbDeleteExtra_->setText(phrase_or(l, 326, QStringLiteral("Delete extra files and folders on the target side")));
    gbNameFilter_->setTitle(phrase_or(l, 304, QStringLiteral("File Names")));
    gbDirectoryFilter_->setTitle(phrase_or(l, 307, QStringLiteral("Folder Names")));
    const QString include = phrase_or(l, 305, QStringLiteral("Include:"));
    const QString skip = phrase_or(l, 306, QStringLiteral("Skip:"));
    lInclude_->setText(include);
    lDirInclude_->setText(include);
    lSkip_->setText(skip);
    lDirSkip_->setText(skip);
    gbSizeFilter_->setTitle(phrase_or(l, 308, QStringLiteral("Size Filter")));
    cbSizeFilterEnabled_->setText(phrase_or(l, 309, QStringLiteral("Filter by size")));
    const QString unit = phrase_or(l, 310, QStringLiteral("KB"));
    lKb1_->setText(unit);
    lKb2_->setText(unit);
    gbTimeFilter_->setTitle(phrase_or(l, 311, QStringLiteral("Modification Time")));
    cbTimeFilterEnabled_->setText(phrase_or(l, 312, QStringLiteral("Filter by modification time")));
    lTimeStart_->setText(phrase_or(l, 313, QStringLiteral("From:")));
    lTimeEnd_->setText(phrase_or(l, 314, QStringLiteral("To:")));
    // The size range reuses the "From:" and "To:" captions of the time range, so these lines must
    // stay below the ones that set them.
    lSizeFrom_->setText(lTimeStart_->text());
    lSizeTo_->setText(lTimeEnd_->text());
    bPutCurrDate_->setText(phrase_or(l, 315, QStringLiteral("Now")));
    gbMiscFilter_->setTitle(phrase_or(l, 316, QStringLiteral("Other Options")));
    lTransfer_->setText(phrase_or(l, 734, QStringLiteral("Transfer type:")));
    lLink_->setText(phrase_or(l, 735, QStringLiteral("Links:")));
    // The explanation has no English fallback text, unlike the captions around it; the same goes
    // for the one on the last page.
    lLoadFile_->setText(phrase_or(l, 328, QString()));
    bLoadFile_->setText(phrase_or(l, 329, QStringLiteral("Load settings...")));
    lSaveFile_->setText(phrase_or(l, 336, QString()));
    bSaveFile_->setText(phrase_or(l, 337, QStringLiteral("Save and start...")));
    // The boxes are refilled with their selection kept, so new captions do not change the job
    // being edited.
    fill_combo(cbDirection_, SYNC_COMBO_DIRECTION, l);
    fill_combo(comboMissingOverwrite_, SYNC_COMBO_COPY, l);
    fill_combo(comboTime_, SYNC_COMBO_TIME, l);
    fill_combo(comboSize_, SYNC_COMBO_SIZE, l);
    fill_combo(comboTransfer_, SYNC_COMBO_TRANSFER, l);
    fill_combo(comboLink_, SYNC_COMBO_LINK, l);

    // Accessible names: a control's label or caption.
    const QString date = phrase_or(l, 570, QStringLiteral("date"));
    const QString time = phrase_or(l, 571, QStringLiteral("time"));
    auto spoken = [](const QString& a, const QString& b) { return without_ampersand(a) + QLatin1Char(' ') + b; };
    eLocalFolder_->setAccessibleName(without_ampersand(gbLocalSelect_->title()));
    eRemoteFolder_->setAccessibleName(without_ampersand(gbRemoteSelect_->title()));
    bLocalSelect_->setAccessibleName(spoken(bLocalSelect_->text(), gbLocalSelect_->title()));
    bRemoteSelect_->setAccessibleName(spoken(bRemoteSelect_->text(), gbRemoteSelect_->title()));
    cbDirection_->setAccessibleName(without_ampersand(gbDirection_->title()));
    comboMissingOverwrite_->setAccessibleName(without_ampersand(gbOverwrite_->title()));
    comboTime_->setAccessibleName(without_ampersand(lTime_->text()));
    comboSize_->setAccessibleName(without_ampersand(lSize_->text()));
    comboTransfer_->setAccessibleName(without_ampersand(lTransfer_->text()));
    comboLink_->setAccessibleName(without_ampersand(lLink_->text()));
    // The group title is put in front because both mask groups use the same labels: the names
    // become "File Names Include:" and "Folder Names Include:".
    eInclude_->setAccessibleName(spoken(gbNameFilter_->title(), include));
    eSkip_->setAccessibleName(spoken(gbNameFilter_->title(), skip));
    eDirInclude_->setAccessibleName(spoken(gbDirectoryFilter_->title(), include));
    eDirSkip_->setAccessibleName(spoken(gbDirectoryFilter_->title(), skip));
    dtStartDate_->setAccessibleName(spoken(lTimeStart_->text(), date));
    dtStartTime_->setAccessibleName(spoken(lTimeStart_->text(), time));
    dtEndDate_->setAccessibleName(spoken(lTimeEnd_->text(), date));
    dtEndTime_->setAccessibleName(spoken(lTimeEnd_->text(), time));
    // With the English texts this gives "Size Filter From: KB". The unit label beside the field is
    // otherwise not tied to it for a screen reader.
    eSizeStart_->setAccessibleName(spoken(gbSizeFilter_->title() + QLatin1Char(' ') + lSizeFrom_->text(), unit));
    eSizeEnd_->setAccessibleName(spoken(gbSizeFilter_->title() + QLatin1Char(' ') + lSizeTo_->text(), unit));
    // The list type is spelled out because check boxes and push buttons share only a base class.
    // Next is left out since show_page() names it, and the browse buttons already have their
    // longer names.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
             cbRecursive_, cbDeleteExtra_, cbTimeFilterEnabled_, cbSizeFilterEnabled_, bPutCurrDate_, bLoadFile_,
             bSaveFile_, butHelp_, bBack_, bClose_})
        b->setAccessibleName(without_ampersand(b->text()));
    for (QGroupBox* g : {gbLocalSelect_, gbRemoteSelect_, gbDirection_, gbOverwrite_, gbOverwriteRules_, gbNameFilter_,
                         gbDirectoryFilter_, gbTimeFilter_, gbSizeFilter_, gbMiscFilter_})
        g->setAccessibleName(without_ampersand(g->title()));
    for (QLabel* lb : {lLoadFile_, lSaveFile_, lTime_, lSize_, lInclude_, lSkip_, lDirInclude_, lDirSkip_, lTimeStart_,
                       lTimeEnd_, lSizeFrom_, lSizeTo_, lKb1_, lKb2_, lTransfer_, lLink_, title_})
        lb->setAccessibleName(without_ampersand(lb->text()));
}

// True if no callback is set or if it returns 2. It is asked afresh at each call: apply_enabling()
// uses it to enable the transfer type choice and store_controls() passes it on when building the
// rule, so both follow the queue's present setting.
bool sync_wizard::automatic_type() const { return !queue_transfer_type || queue_transfer_type() == 2; }

// Starts over with a default job for the two given folders and shows the first page. The folders
// are assigned after reset_to_defaults(), which would otherwise run over them.
void sync_wizard::reset(const QString& local_folder, const QString& remote_folder) {
    job_.reset_to_defaults();
    assign(job_.local_dir, local_folder);
    assign(job_.remote_dir, remote_folder);
    fill_controls(job_);
    // The remote browse button depends on the callback being set at this moment; one assigned
    // later does not enable the button until the next reset.
    bRemoteSelect_->setEnabled(static_cast<bool>(pick_remote_folder));
    show_page(0);
}

// Refuses to open without a login. False therefore means either that or a dialog the user closed.
// The warning belongs to the parent window because the wizard itself is not on screen yet.
bool sync_wizard::open_for(bool logged_in, const QString& local_folder, const QString& remote_folder) {
    if (!logged_in) {
        show_warning_box(ui_, language_, parentWidget(),
                         phrase_or(language_, 284, QStringLiteral("Synchronization needs a connection. Please connect to a server first.")));
        return false;
    }
    return start(local_folder, remote_folder);
}

// Runs the wizard and blocks until it is closed. On true, job_ holds the user's choices, because
// finish() stores them before it accepts; on false the caller should not use them.
bool sync_wizard::start(const QString& local_folder, const QString& remote_folder) {
    reset(local_folder, remote_folder);
    // The size is settled before the dialog is placed, since centring depends on it.
    adjustSize();
    centre_over_window(this, parentWidget());
    // show_page() moves the focus only in a visible dialog, so the first focus is set here, and
    // Enter goes on to the next page.
    bNext_->setFocus();
    return exec() == QDialog::Accepted;
}

// Switches to a page and updates what depends on it: title, Back, and the caption of Next. Numbers
// out of range are clamped (7 becomes 3), which also keeps the title tables below within bounds.
void sync_wizard::show_page(int page) {
    page_ = std::clamp(page, 0, 3);
    // Focus on the page being left would fall to the next page's first button, which would
    // then take Enter (on the last page "Save and start..." instead of Start): Next keeps it.
    QWidget* had_focus = focusWidget();
    // Asked before the switch, because hiding the old page moves the focus away and the answer
    // would be lost.
    const bool focus_on_page = had_focus && pages_->isAncestorOf(had_focus);
    pages_->setCurrentIndex(page_);
    if (focus_on_page && isVisible()) bNext_->setFocus();
    // Both tables are indexed by page_ and need one entry for each page, in the order the pages
    // were added.
    static const int titles[] = {730, 731, 732, 733};
    static const char* const fallback[] = {"Load Saved Settings", "Folders and Rules", "Filters", "Save and Start"};
    title_->setText(phrase_or(language_, titles[page_], QString::fromLatin1(fallback[page_])));
    title_->setAccessibleName(title_->text());
    bBack_->setEnabled(page_ > 0);
    // On the last page the same button reads Start, matching next(), which calls finish() there.
    bNext_->setText(page_ == 3 ? phrase_or(language_, 279, QStringLiteral("Start"))
                               : phrase_or(language_, 270, QStringLiteral("Next >")));
    bNext_->setAccessibleName(without_ampersand(bNext_->text()));
}

// Moves one page on, or ends the wizard from the last page. Pages are not checked when they are
// left; the folder check waits until finish().
void sync_wizard::next() {
    if (page_ >= 3) {
        finish();
        return;
    }
    show_page(page_ + 1);
}

void sync_wizard::back() {
    if (page_ > 0) show_page(page_ - 1);
}

// Ends the wizard if both folders pass the check. The test reads the fields and not job_, which
// does not have the latest edits yet. Both Start and a successful save come through here.
void sync_wizard::finish() {
    const int phrase = sync_missing_folder_phrase(eLocalFolder_->text().toStdString(), eRemoteFolder_->text().toStdString());
    if (phrase) {
        // The phrase number serves twice: it picks the translated text and, as 266 or anything
        // else, the English fallback for the local or the remote folder.
        ui_.show_error(this, phrase_or(language_, 239, QStringLiteral("Missing Information")),
                       phrase_or(language_, phrase, phrase == 266 ? QStringLiteral("Select the local folder")
                                                                  : QStringLiteral("Select the remote folder")));
        // The dialog stays open with everything the user entered, so the missing folder can be
        // filled in by going back.
        show_page(3);
        return;
    }
    // Must come before accept(), which ends exec() in start(): the caller reads the job right
    // after that.
    store_controls(job_);
    accept();
}

// Turns the two current combo positions into rule values and enables the controls that make sense
// for them. Only the enabled state changes, so a box that is greyed out keeps its choice and shows
// it again when the user switches back.
void sync_wizard::apply_enabling() {
    const sync_wizard_enabling e = sync_enabling(sync_combo_value(SYNC_COMBO_DIRECTION, cbDirection_->currentIndex()),
                                                 sync_combo_value(SYNC_COMBO_COPY, comboMissingOverwrite_->currentIndex()));
    comboLink_->setEnabled(e.link);
    lLink_->setEnabled(e.link);
    // A check left in a disabled box is dealt with on storing, where sync_stored_delete_missing()
    // weighs it against the rule.
    cbDeleteExtra_->setEnabled(e.delete_extra);
    for (QWidget* w : std::initializer_list<QWidget*>{comboTime_, comboSize_, lTime_, lSize_}) w->setEnabled(e.overwrite_rules);
    const bool type = automatic_type();
    comboTransfer_->setEnabled(type);
    lTransfer_->setEnabled(type);
}

// Called by the check box and by fill_controls(). The dates keep their values while disabled and
// are stored either way.
void sync_wizard::enable_time_controls(bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{dtStartDate_, dtStartTime_, dtEndDate_, dtEndTime_, lTimeStart_, lTimeEnd_})
        w->setEnabled(on);
}

void sync_wizard::enable_size_controls(bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{eSizeStart_, eSizeEnd_, lKb1_, lKb2_, lSizeFrom_, lSizeTo_})
        w->setEnabled(on);
}

// Sets both ends of the range to the present moment, as a starting point for the user to move one
// of them.
void sync_wizard::set_pickers_to_now() {
    // The trip through UTC seconds and back drops the milliseconds of currentTime(), so the
    // pickers hold whole seconds just as they do for a moment taken from a job.
    const local_moment now = utc_seconds_to_local(local_to_utc_seconds(QDate::currentDate(), QTime::currentTime()));
    for (QDateEdit* d : {dtStartDate_, dtEndDate_}) d->setDate(now.date);
    for (QTimeEdit* t : {dtStartTime_, dtEndTime_}) t->setTime(now.time);
}

// Asks for confirmation when the user checks the box. The box is already checked when this runs,
// so a refusal has to take the check back; No is the default answer. Unchecking needs no question.
void sync_wizard::delete_extra_clicked(bool checked) {
    if (!checked) return;
    const ui_answer answer = ask_question(ui_, this, phrase_or(language_, 233, QStringLiteral("Confirm Delete")),
                                          phrase_or(language_, 327, QString()), ui_question_buttons::yes_no_default_no);
    if (sync_delete_extra_after(true, answer == ui_answer::yes)) return;
    const QSignalBlocker blocker(cbDeleteExtra_);
    // setChecked() does not send clicked, so the question is not asked a second time.
    cbDeleteExtra_->setChecked(false);
}

// Shows a job in the widgets without changing it. The widgets' signals are blocked meanwhile, so
// no handler sees a mix of old and new values; the enabled states are worked out once at the end.
void sync_wizard::fill_controls(const dir_sync_settings_ex& job) {
    QWidget* all[] = {eRemoteFolder_, eLocalFolder_, cbDirection_, comboMissingOverwrite_, comboTime_, comboSize_,
                      comboTransfer_, comboLink_, cbRecursive_, cbDeleteExtra_, eInclude_, eSkip_, eDirInclude_,
                      eDirSkip_, cbTimeFilterEnabled_, dtStartDate_, dtStartTime_, dtEndDate_, dtEndTime_,
                      cbSizeFilterEnabled_, eSizeStart_, eSizeEnd_};
    // QSignalBlocker cannot be copied, so each one is held by pointer. A new control that
    // fill_controls() sets belongs in the list above.
    std::vector<std::unique_ptr<QSignalBlocker>> blockers;
    for (QWidget* w : all) blockers.push_back(std::make_unique<QSignalBlocker>(w));

    eRemoteFolder_->setText(text_of(job.remote_dir));
    eLocalFolder_->setText(text_of(job.local_dir));
    // All six combo boxes are decoded from this one rule value; store_controls() joins them into
    // one again.
    const uint32_t rule = job.rule();
    cbDirection_->setCurrentIndex(sync_combo_index(SYNC_COMBO_DIRECTION, rule));
    comboMissingOverwrite_->setCurrentIndex(sync_combo_index(SYNC_COMBO_COPY, rule));
    comboTime_->setCurrentIndex(sync_combo_index(SYNC_COMBO_TIME, rule));
    comboSize_->setCurrentIndex(sync_combo_index(SYNC_COMBO_SIZE, rule));
    comboTransfer_->setCurrentIndex(sync_combo_index(SYNC_COMBO_TRANSFER, rule));
    comboLink_->setCurrentIndex(sync_combo_index(SYNC_COMBO_LINK, rule));
    cbRecursive_->setChecked(job.recursively != 0);
    cbDeleteExtra_->setChecked(job.delete_missing != 0);
    eInclude_->setText(text_of(job.files_include));
    eSkip_->setText(text_of(job.files_skip));
    eDirInclude_->setText(text_of(job.folders_include));
    eDirSkip_->setText(text_of(job.folders_skip));

    cbTimeFilterEnabled_->setChecked(job.filter.time_filter != 0);
    // Kept beside the pickers so that store_controls() can tell an untouched pair from an edited
    // one.
    loaded_start_ = job.filter.time_start;
    loaded_end_ = job.filter.time_end;
    const local_moment start = utc_seconds_to_local(job.filter.time_start);
    const local_moment end = utc_seconds_to_local(job.filter.time_end);
    dtStartDate_->setDate(start.date);
    dtStartTime_->setTime(start.time);
    dtEndDate_->setDate(end.date);
    dtEndTime_->setTime(end.time);
    cbSizeFilterEnabled_->setChecked(job.filter.size_filter != 0);
    eSizeStart_->setText(QString::number(sync_kib_of_bytes(job.filter.size_start)));
    eSizeEnd_->setText(QString::number(sync_kib_of_bytes(job.filter.size_end)));

    // Blocked signals are lost, not delivered later. Blocking ends here, and the three calls below
    // do what the handlers would have done.
    blockers.clear();
    apply_enabling();
    enable_time_controls(job.filter.time_filter != 0);
    enable_size_controls(job.filter.size_filter != 0);
}

// Writes the widgets' state into job; fields without a control keep what they had, for example
// from a loaded file. The dialog itself is not changed, so it can run twice, as it does when
// save_file() goes on to finish().
void sync_wizard::store_controls(dir_sync_settings_ex& job) const {
    assign(job.remote_dir, eRemoteFolder_->text());
    assign(job.local_dir, eLocalFolder_->text());
    // The positions are indexed by the same sync_combo constants that fill_combo() used, so the
    // order of the assignments does not matter.
    sync_combo_choices choices;
    choices.index[SYNC_COMBO_DIRECTION] = cbDirection_->currentIndex();
    choices.index[SYNC_COMBO_COPY] = comboMissingOverwrite_->currentIndex();
    choices.index[SYNC_COMBO_TIME] = comboTime_->currentIndex();
    choices.index[SYNC_COMBO_SIZE] = comboSize_->currentIndex();
    choices.index[SYNC_COMBO_TRANSFER] = comboTransfer_->currentIndex();
    choices.index[SYNC_COMBO_LINK] = comboLink_->currentIndex();
    const uint32_t rule = sync_rule_from_choices(choices, automatic_type());
    job.set_rule(rule);
    // Stored as -1 for yes, while the other flags use 1. fill_controls() tests for non-zero, so
    // both forms read back as checked; keep to such tests.
    job.recursively = cbRecursive_->isChecked() ? -1 : 0;
    // Needs the finished rule, so it comes after sync_rule_from_choices(): the check alone does
    // not decide whether extra files are deleted.
    job.delete_missing = sync_stored_delete_missing(rule, cbDeleteExtra_->isChecked()) ? 1 : 0;
    assign(job.files_include, eInclude_->text());
    assign(job.files_skip, eSkip_->text());
    assign(job.folders_include, eDirInclude_->text());
    assign(job.folders_skip, eDirSkip_->text());
    // Called after the four mask strings are assigned, so that the split masks match the new texts
    // and not the earlier ones.
    job.split_masks();

    // A pair still showing the moment it was filled with keeps that moment exactly.
    auto picked = [](const QDateEdit* d, const QTimeEdit* t, int32_t loaded) {
        // Going back from local time can be ambiguous. When clocks are set back an hour, 02:30 may
        // occur twice, 3600 seconds apart, and converting the shown time could give the other one;
        // an unchanged pair avoids the conversion.
        const local_moment shown = utc_seconds_to_local(loaded);
        if (shown.date == d->date() && shown.time == t->time()) return loaded;
        return local_to_utc_seconds(d->date(), t->time());
    };
    job.filter.time_filter = cbTimeFilterEnabled_->isChecked() ? 1 : 0;
    job.filter.time_start = picked(dtStartDate_, dtStartTime_, loaded_start_);
    job.filter.time_end = picked(dtEndDate_, dtEndTime_, loaded_end_);
    job.filter.size_filter = cbSizeFilterEnabled_->isChecked() ? 1 : 0;
    // The field holds KiB and the job holds bytes: 10 is stored as 10240. What is stored is a
    // multiple of 1024, so a loaded limit of 1500 bytes does not come back as 1500.
    job.filter.size_start = static_cast<uint64_t>(sync_kib_of_text(eSizeStart_->text().toStdString()) * 1024);
    job.filter.size_end = static_cast<uint64_t>(sync_kib_of_text(eSizeEnd_->text().toStdString()) * 1024);
}

// Replaces the job by one read from a file and goes to the folders page. Cancelling changes
// nothing. After a good load the controls are refilled, so the folders passed to start() and any
// edits not yet stored give way to the file's values.
void sync_wizard::load_file() {
    file_dialog_request request;
    request.title = phrase_or(language_, 332, QStringLiteral("Load Synchronization Settings"));
    request.filters = dialog_filters(phrase_or(language_, 331, QStringLiteral("Synchronization settings (*.txt)|*.txt|All files (*)|*")));
    request.default_suffix = phrase_or(language_, 330, QStringLiteral("txt"));
    const QStringList chosen = ui_.choose_files(this, request);
    if (chosen.isEmpty()) return;
    const QString path = chosen.first();
    // Loaded into a copy: a file that fails half-way changes nothing the user sees.
    dir_sync_settings_ex loaded = job_;
    vxval file(path.toUtf8().constData());
    if (loaded.load_from_file(file) != SYNC_LOAD_OK) {
        show_error_box(ui_, language_, this,
                       phrase_or(language_, 334, QStringLiteral("Can't load settings from ")) + path +
                           phrase_or(language_, 335, QStringLiteral(": the file can't be read or is incomplete.")));
        return;
    }
    // job_ is replaced as a whole and shown at once, so the widgets and the job agree when the
    // next page opens.
    job_ = loaded;
    fill_controls(job_);
    show_page(1);
}

// Saves the settings and then starts, as the button says. A cancelled dialog or a failed save
// leaves the wizard open. The folders are checked in finish(), after the file is written, so
// settings without a folder can be saved but not started.
void sync_wizard::save_file() {
    file_dialog_request request;
    request.save = true;
    request.title = phrase_or(language_, 333, QStringLiteral("Save Synchronization Settings"));
    request.filters = dialog_filters(phrase_or(language_, 331, QStringLiteral("Synchronization settings (*.txt)|*.txt|All files (*)|*")));
    request.default_suffix = phrase_or(language_, 330, QStringLiteral("txt"));
    // Built from the translated suffix, so that name and suffix agree: "sync.txt" with the
    // fallback.
    request.initial_name = QStringLiteral("sync.") + request.default_suffix;
    const QStringList chosen = ui_.choose_files(this, request);
    if (chosen.isEmpty()) return;
    const QString path = chosen.first();
    // The file is written from job_, so the edits have to be stored first. They stay in job_ even
    // if the save fails, which matches what the widgets still show.
    store_controls(job_);
    vxval file(path.toUtf8().constData());
    if (job_.save_to_file(file) != 0) {
        show_error_box(ui_, language_, this, phrase_or(language_, 338, QStringLiteral("Can't save settings to ")) + path);
        return;
    }
    finish();
}

// Opens the folder dialog at the path now in the field. An empty result means no choice and leaves
// the field alone; job_ gets the new path when the controls are stored.
void sync_wizard::choose_local() {
    const QString chosen = ui_.choose_folder(this, phrase_or(language_, 230, QStringLiteral("Select Local Folder")),
                                             eLocalFolder_->text());
    if (!chosen.isEmpty()) eLocalFolder_->setText(chosen);
}

void sync_wizard::choose_remote() {
    // The button is disabled by reset() when no callback is set, but calling an empty
    // std::function would throw, so it is tested here too.
    if (!pick_remote_folder) return;
    const QString chosen = pick_remote_folder(this, eRemoteFolder_->text());
    if (!chosen.isEmpty()) eRemoteFolder_->setText(chosen);
}

// Looks for the help page under program_folder, or beside the executable when that is empty. If
// the desktop cannot open it, the message names the full path so the user can see where it was
// expected.
void sync_wizard::open_help() {
    const QString folder = program_folder.isEmpty() ? QCoreApplication::applicationDirPath() : program_folder;
    const QString path = folder + QStringLiteral("/help/0360.html");
    if (!ui_.open_with_desktop(path))
        show_error_box(ui_, language_, this, phrase_or(language_, 64, QStringLiteral("Can't open file ")) + path);
}
