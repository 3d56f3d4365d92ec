/*
 * Edits the global settings in a dialog whose pages are chosen in a side tree and stacked on top
 * of each other. The constructor builds the controls without texts, then take_captions() fills in
 * the texts, and only then is a page selected, because the page title is copied from the tree. At
 * each new showing load() reads the settings into a values struct, fill() puts them in the
 * controls, and loaded_ keeps them for comparison. OK goes the other way: collect() reads the
 * controls, and accept() checks, stores and saves them, taking the change back when saving fails.
 * Cancel stores nothing.
 */
#include "gui/settings_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>
#include <utility>

#include "config/global_ftp_settings.h"
#include "gui/gui_support.h"
#include "gui/ui_services.h"

namespace {

// One row holds what a page needs: the object name of its panel, the phrase number of its title,
// its help file, its theme icon, and the English title for when the phrase table has none.
struct page_info {
    const char* panel;
    int title;
    const char* help;
    const char* icon;
    const char* fallback_title;
};

// In tree order; the node's data is the page number.
constexpr page_info pages[settings_dialog::page_count] = {
    {"pConnection", 353, "0400.html", "applications-internet", "Connection"},
    {"pFirewalls", 471, "0420.html", "changes-prevent", "Firewall"},
    {"pFiles", 354, "0440.html", "folder", "Files"},
    {"pLogs", 355, "0460.html", "accessories-text-editor", "Logs"},
    {"pSounds", 441, "0480.html", "audio-volume-high", "Sounds"},
};

// English texts where the phrase table has none.
const char* const firewall_type_names[firewall_type_count] = {
    "USER user@host:port", "SITE host", "USER after firewall login", "OPEN host", "SOCKS 4", "SOCKS 5",
};
// Indexed by firewall type like the names above, with one command per line.
// firewall_type_changed() uses an entry when the phrase table has no text for that type; the two
// SOCKS types have an empty one.
const char* const firewall_default_commands[firewall_type_count] = {
    "USER %username%@%host%:%port%",
    "USER %firewall_username%\nPASS %firewall_password%\nSITE %host%",
    "USER %firewall_username%\nPASS %firewall_password%\nUSER %username%@%host%:%port%",
    "USER %firewall_username%\nPASS %firewall_password%\nOPEN %host%",
    "",
    "",
};

// Bytes that are not valid UTF-8 turn into replacement characters, so this cannot always be
// reversed; kept_text() exists for that case.
QString from_utf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::string to_utf8(const QString& s) {
    const QByteArray bytes = s.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Captions use the ampersand to mark a shortcut key. Spoken names and combo box entries have no
// such key, and the sign would only be noise there.
QString without_ampersand(QString text) {
    text.remove(QLatin1Char('&'));
    return text;
}

// An icon theme may lack the name, so a standard icon of the current style stands in.
QIcon page_icon(const char* name) {
    return QIcon::fromTheme(QString::fromLatin1(name), QApplication::style()->standardIcon(QStyle::SP_FileDialogInfoView));
}

// A line edit that shows a number: right-aligned, as wide as a few digits.
void number_field(QLineEdit* edit, QWidget* scale, int digits) {
    edit->setAlignment(Qt::AlignRight);
    edit->setMaxLength(10);
    // The digits set only the width, not the permitted length: 5 digits give 24 + 10 * 5 = 74
    // design pixels, while the field still takes up to ten characters.
    edit->setFixedWidth(design_px(scale, 24 + 10 * digits));
}

// The field's text, or the loaded bytes when the field still shows them: bytes that are not
// UTF-8 (a file written elsewhere) survive an OK that did not touch them.
std::string kept_text(const QString& shown, const std::string& loaded) {
    // A lone byte E9 from the file is shown as a replacement character. If the field still shows
    // that, the comparison holds and the byte E9 is returned; after an edit the whole text is
    // encoded anew from what is shown.
    return shown == from_utf8(loaded) ? loaded : to_utf8(shown);
}

// setText() does not emit textEdited but does emit textChanged, which the blocker silences. It
// also moves the cursor to the end, so callers avoid needless rewrites.
void set_text_blocked(QLineEdit* edit, const QString& text) {
    const QSignalBlocker blocker(edit);
    edit->setText(text);
}

}  // namespace

// Reads no settings yet: load() does that when the dialog is shown, so one dialog object can be
// shown repeatedly with current values.
settings_dialog::settings_dialog(global_ftp_settings& settings, ui_services& ui, const vxlang* language,
                                 QString program_folder, QWidget* parent)
    : QDialog(parent),
      settings_(settings),
      ui_(ui),
      language_(language),
      program_folder_(std::move(program_folder)),
      tree_(new QTreeWidget(this)),
      main_(new QWidget(this)),
      title_(new QLabel(main_)),
      pages_(new QStackedWidget(main_)),
      help_(new QPushButton(this)),
      ok_(new QPushButton(this)),
      cancel_(new QPushButton(this)) {
    setObjectName(QStringLiteral("TSettings"));
    use_dialog_frame(this);
    setModal(true);
    tree_->setObjectName(QStringLiteral("tvLeft"));
    main_->setObjectName(QStringLiteral("pMain"));
    title_->setObjectName(QStringLiteral("pTitle"));
    help_->setObjectName(QStringLiteral("butHelp"));
    ok_->setObjectName(QStringLiteral("butOK"));
    cancel_->setObjectName(QStringLiteral("butCancel"));

    // The tree: read-only, flat, one node per page.
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(false);
    tree_->setItemsExpandable(false);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setIconSize(QSize(design_px(this, 20), design_px(this, 20)));
    tree_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // The nodes must be added in page order, because select_page() and take_captions() find a node
    // by using the page number as its position. The texts follow in take_captions().
    for (int i = 0; i < page_count; ++i) {
        auto* item = new QTreeWidgetItem(tree_);
        item->setData(0, Qt::UserRole, i);
        item->setIcon(0, page_icon(pages[i].icon));
    }

    // The title bar: the highlight colours and a larger font.
    title_->setTextFormat(Qt::PlainText);
    title_->setAutoFillBackground(true);
    title_->setForegroundRole(QPalette::HighlightedText);
    title_->setBackgroundRole(QPalette::Highlight);
    QFont title_font = title_->font();
    title_font.setBold(true);
    // Relative to the inherited font, so the title follows the user's font size: 10 points become
    // 13.5.
    title_font.setPointSizeF(title_font.pointSizeF() * 1.35);
    title_->setFont(title_font);
    const int pad = design_px(this, 8);
    title_->setContentsMargins(pad, pad / 2, pad, pad / 2);

    build_pages();

    auto* main_layout = new QVBoxLayout(main_);
    main_layout->setContentsMargins(0, 0, 0, 0);
    main_layout->setSpacing(design_px(this, 8));
    main_layout->addWidget(title_);
    main_layout->addWidget(pages_, 1);

    const QSize button(design_px(this, 90), design_px(this, 25));
    for (QPushButton* b : {help_, ok_, cancel_}) {
        b->setMinimumSize(button);
        // An auto-default button takes over the Enter key while it has the focus. With that off,
        // Enter keeps pressing OK, the one default button.
        b->setAutoDefault(false);
    }
    ok_->setDefault(true);
    help_->setIcon(QIcon::fromTheme(QStringLiteral("help-browser")));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(help_);
    bottom->addStretch(1);
    bottom->addWidget(ok_);
    bottom->addWidget(cancel_);

    auto* body = new QHBoxLayout;
    body->setSpacing(design_px(this, 10));
    body->addWidget(tree_);
    body->addWidget(main_, 1);

    auto* form = new QVBoxLayout(this);
    const int margin = design_px(this, 10);
    form->setContentsMargins(margin, margin, margin, margin);
    form->setSpacing(design_px(this, 10));
    form->addLayout(body, 1);
    form->addLayout(bottom);
    setMinimumSize(design_px(this, 600), design_px(this, 400));

    // The item is null when the tree loses its current one; the page shown then stays.
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item) select_page(item->data(0, Qt::UserRole).toInt());
    });
    // A handler in on_help replaces the built-in way. Without one the page is opened from the
    // program folder, as help/0400.html for the connection page.
    connect(help_, &QPushButton::clicked, this, [this] {
        const QString page = help_page(current_page());
        if (on_help) on_help(page);
        else open_in_program_folder(QStringLiteral("help/") + page);
    });
    // OK may leave the dialog open when the check or the saving fails, whereas Cancel closes it
    // straight away.
    connect(ok_, &QPushButton::clicked, this, &settings_dialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    take_captions();
    select_page(connection_page);
    // Every page fits at once, so switching pages never resizes the window.
    resize(sizeHint().expandedTo(minimumSize()));
}

// Accepts any number: outside 0 to page_count - 1 the result is an empty string, so callers need
// no check of their own.
QString settings_dialog::help_page(int page) {
    return page >= 0 && page < page_count ? QString::fromLatin1(pages[page].help) : QString();
}

// Returns 0 for a number that is no page.
int settings_dialog::title_phrase(int page) {
    return page >= 0 && page < page_count ? pages[page].title : 0;
}

// Creates the controls of all pages once, with their object names, limits, layouts and handlers.
// They are children of their page or group, so Qt deletes them with the dialog.
void settings_dialog::build_pages() {
    for (int i = 0; i < page_count; ++i) {
        page_widgets_[i] = new QWidget(pages_);
        page_widgets_[i]->setObjectName(QString::fromLatin1(pages[i].panel));
        // Added in page order, so that the index in the stack equals the page number that
        // select_page() passes to setCurrentIndex().
        pages_->addWidget(page_widgets_[i]);
    }
    const int gap = design_px(this, 8);
    auto page_layout = [&](int page) {
        auto* l = new QVBoxLayout(page_widgets_[page]);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(gap);
        return l;
    };
    auto named = [](QWidget* w, const char* name) {
        w->setObjectName(QString::fromLatin1(name));
        // Labels are set to plain text so that a translated phrase containing "<" is shown as
        // written and not read as markup.
        if (auto* label = qobject_cast<QLabel*>(w)) label->setTextFormat(Qt::PlainText);
        return w;
    };

    // Connection
    QWidget* p = page_widgets_[connection_page];
    passive_ = new QCheckBox(p);
    passive_to_port_ = new QCheckBox(p);
    threads_group_ = new QGroupBox(p);
    threads_label_ = new QLabel(threads_group_);
    threads_ = new QSpinBox(threads_group_);
    tries_group_ = new QGroupBox(p);
    tries_label_ = new QLabel(tries_group_);
    tries_ = new QSpinBox(tries_group_);
    idle_group_ = new QGroupBox(p);
    idle_ = new QLineEdit(idle_group_);
    named(passive_, "cbPassive");
    named(passive_to_port_, "cbPasvToPort");
    named(threads_group_, "gbThreads");
    named(threads_label_, "lThreads");
    named(threads_, "eThreads");
    named(tries_group_, "gbTries");
    named(tries_label_, "lTries");
    named(tries_, "eTries");
    named(idle_group_, "gbIdle");
    named(idle_, "eIdle");
    queue_group_ = new QGroupBox(p);
    existing_label_ = new QLabel(queue_group_);
    existing_action_ = new QComboBox(queue_group_);
    download_limit_label_ = new QLabel(queue_group_);
    download_limit_ = new QLineEdit(queue_group_);
    upload_limit_label_ = new QLabel(queue_group_);
    upload_limit_ = new QLineEdit(queue_group_);
    named(queue_group_, "gbQueue");
    named(existing_label_, "lExistingTarget");
    named(existing_action_, "cbExistingTarget");
    named(download_limit_label_, "lDownloadLimit");
    named(download_limit_, "eDownloadLimit");
    named(upload_limit_label_, "lUploadLimit");
    named(upload_limit_, "eUploadLimit");
    // A buddy makes the shortcut key in the label's text move the focus to the field, which has no
    // caption of its own.
    existing_label_->setBuddy(existing_action_);
    download_limit_label_->setBuddy(download_limit_);
    upload_limit_label_->setBuddy(upload_limit_);
    number_field(download_limit_, this, 7);
    number_field(upload_limit_, this, 7);
    // The spin boxes keep to their range by themselves; the line edits with numbers need
    // clamp_as_typed(), port_edited() or the check in accept().
    threads_->setRange(threads_range.low, threads_range.high);
    tries_->setRange(tries_range.low, tries_range.high);
    for (QSpinBox* s : {threads_, tries_}) {
        s->setAlignment(Qt::AlignRight);
        s->setFixedWidth(design_px(this, 70));
    }
    threads_label_->setBuddy(threads_);
    tries_label_->setBuddy(tries_);
    number_field(idle_, this, 5);
    {
        auto* l = page_layout(connection_page);
        l->addWidget(passive_);
        l->addWidget(passive_to_port_);
        // Both groups get the same row: a wrapping label that takes the spare width, and the
        // number field at its right.
        for (auto [group, label, field] : {std::tuple<QGroupBox*, QLabel*, QWidget*>{threads_group_, threads_label_, threads_},
                                           {tries_group_, tries_label_, tries_}}) {
            auto* g = new QHBoxLayout(group);
            label->setWordWrap(true);
            g->addWidget(label, 1);
            g->addWidget(field);
            l->addWidget(group);
        }
        auto* g = new QHBoxLayout(idle_group_);
        g->addWidget(idle_);
        g->addStretch(1);
        // The queue group is laid out below this one in a grid, so that its three labels and three
        // fields line up.
        l->addWidget(idle_group_);
        auto* q = new QGridLayout(queue_group_);
        q->addWidget(existing_label_, 0, 0);
        q->addWidget(existing_action_, 0, 1, Qt::AlignLeft);
        q->addWidget(download_limit_label_, 1, 0);
        q->addWidget(download_limit_, 1, 1, Qt::AlignLeft);
        q->addWidget(upload_limit_label_, 2, 0);
        q->addWidget(upload_limit_, 2, 1, Qt::AlignLeft);
        q->setColumnStretch(1, 1);
        l->addWidget(queue_group_);
        // The stretch takes the height left over, so the groups stay together at the top when the
        // window grows.
        l->addStretch(1);
    }

    // Firewall
    p = page_widgets_[firewall_page];
    fw_enabled_ = new QCheckBox(p);
    fw_type_label_ = new QLabel(p);
    fw_type_ = new QComboBox(p);
    host_label_ = new QLabel(p);
    host_ = new QLineEdit(p);
    port_label_ = new QLabel(p);
    port_ = new QLineEdit(p);
    user_label_ = new QLabel(p);
    user_ = new QLineEdit(p);
    password_label_ = new QLabel(p);
    password_ = new QLineEdit(p);
    commands_label_ = new QLabel(p);
    commands_ = new QPlainTextEdit(p);
    named(fw_enabled_, "cbFWEnabled");
    named(fw_type_label_, "lFWType");
    named(fw_type_, "cbFWType");
    named(host_label_, "lHost");
    named(host_, "eHost");
    named(port_label_, "lPort");
    named(port_, "ePort");
    named(user_label_, "lUser");
    named(user_, "eUser");
    named(password_label_, "lPassword");
    named(password_, "ePassword");
    named(commands_label_, "lCommands");
    named(commands_, "mCommands");
    // The box is still empty here. take_captions() fills it with phrases of varying length, and
    // the width then follows the contents.
    fw_type_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    number_field(port_, this, 5);
    password_->setEchoMode(QLineEdit::Password);
    // Each line is one command, so a long one must not wrap and look like two; it scrolls sideways
    // instead.
    commands_->setLineWrapMode(QPlainTextEdit::NoWrap);
    commands_->setWordWrapMode(QTextOption::NoWrap);
    commands_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    commands_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Otherwise Tab would insert a tab character and keyboard users could not move on from this
    // field with it.
    commands_->setTabChangesFocus(true);
    commands_->setMinimumHeight(design_px(this, 90));
    fw_type_label_->setBuddy(fw_type_);
    host_label_->setBuddy(host_);
    port_label_->setBuddy(port_);
    user_label_->setBuddy(user_);
    password_label_->setBuddy(password_);
    commands_label_->setBuddy(commands_);
    {
        auto* l = page_layout(firewall_page);
        l->addWidget(fw_enabled_);
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(gap);
        grid->setVerticalSpacing(design_px(this, 6));
        grid->addWidget(fw_type_label_, 0, 0);
        // Spans columns 1 to 3, so a long type name is spread over the host and port columns of
        // the next row instead of widening just one of them.
        grid->addWidget(fw_type_, 0, 1, 1, 3, Qt::AlignLeft);
        grid->addWidget(host_label_, 1, 0);
        grid->addWidget(host_, 1, 1);
        grid->addWidget(port_label_, 1, 2);
        grid->addWidget(port_, 1, 3);
        grid->addWidget(user_label_, 2, 0);
        grid->addWidget(user_, 2, 1);
        grid->addWidget(password_label_, 3, 0);
        grid->addWidget(password_, 3, 1);
        grid->setColumnStretch(1, 1);
        l->addLayout(grid);
        l->addWidget(commands_label_);
        // The only widget on this page with a vertical stretch, so extra height goes to the
        // command text.
        l->addWidget(commands_, 1);
    }

    // Files
    p = page_widgets_[files_page];
    delete_confirmation_ = new QCheckBox(p);
    delete_recycle_ = new QCheckBox(p);
    sensitive_sort_ = new QCheckBox(p);
    set_file_time_ = new QCheckBox(p);
    sync_group_ = new QGroupBox(p);
    sync_label_ = new QLabel(sync_group_);
    sync_interval_ = new QLineEdit(sync_group_);
    file_types_group_ = new QGroupBox(p);
    file_types_label_ = new QLabel(file_types_group_);
    file_types_ = new QPushButton(file_types_group_);
    named(delete_confirmation_, "cbDeleteConfirmation");
    named(delete_recycle_, "cbDeleteRecycle");
    named(sensitive_sort_, "cbSensitiveSort");
    named(set_file_time_, "cbSetFT");
    named(sync_group_, "gbSync");
    named(sync_label_, "lSyncTimeInterval");
    named(sync_interval_, "eSyncTimeInterval");
    named(file_types_group_, "gbFileTypes");
    named(file_types_label_, "lFileType");
    named(file_types_, "bFileTypes");
    number_field(sync_interval_, this, 6);
    sync_label_->setBuddy(sync_interval_);
    file_types_label_->setWordWrap(true);
    // As with the buttons at the bottom, Enter must still mean OK while the focus is here.
    file_types_->setAutoDefault(false);
    file_types_->setIcon(QIcon::fromTheme(QStringLiteral("document-open")));
    {
        auto* l = page_layout(files_page);
        for (QWidget* w : {static_cast<QWidget*>(delete_confirmation_), static_cast<QWidget*>(delete_recycle_),
                           static_cast<QWidget*>(sensitive_sort_), static_cast<QWidget*>(set_file_time_)})
            l->addWidget(w);
        auto* g = new QHBoxLayout(sync_group_);
        g->addWidget(sync_label_);
        g->addWidget(sync_interval_);
        g->addStretch(1);
        l->addWidget(sync_group_);
        auto* t = new QVBoxLayout(file_types_group_);
        t->addWidget(file_types_label_);
        t->addWidget(file_types_, 0, Qt::AlignLeft);
        l->addWidget(file_types_group_);
        l->addStretch(1);
    }

    // Logs
    p = page_widgets_[logs_page];
    download_log_ = new QCheckBox(p);
    download_log_label_ = new QLabel(p);
    download_log_file_ = new QLineEdit(p);
    log_format_label_ = new QLabel(p);
    log_format_ = new QLineEdit(p);
    command_log_ = new QCheckBox(p);
    command_log_label_ = new QLabel(p);
    command_log_file_ = new QLineEdit(p);
    failure_popups_ = new QCheckBox(p);
    named(download_log_, "cbDownloadLog");
    named(download_log_label_, "lDownloadLog");
    named(download_log_file_, "eDownloadLog");
    named(log_format_label_, "lLogFormat");
    named(log_format_, "eLogFormat");
    named(command_log_, "cbCommandLog");
    named(command_log_label_, "lCommandLog");
    named(command_log_file_, "eCommandLog");
    named(failure_popups_, "cbDownloadPopupError");
    download_log_label_->setBuddy(download_log_file_);
    log_format_label_->setBuddy(log_format_);
    command_log_label_->setBuddy(command_log_file_);
    {
        auto* l = page_layout(logs_page);
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(gap);
        grid->setVerticalSpacing(design_px(this, 6));
        const int indent = design_px(this, 20);
        grid->addWidget(download_log_, 0, 0, 1, 2);
        grid->addWidget(download_log_label_, 1, 0);
        grid->addWidget(download_log_file_, 1, 1);
        grid->addWidget(log_format_label_, 2, 0);
        grid->addWidget(log_format_, 2, 1);
        // Sets the command log rows apart from the transfer log rows above them.
        grid->addItem(new QSpacerItem(1, gap), 3, 0);
        grid->addWidget(command_log_, 4, 0, 1, 2);
        grid->addWidget(command_log_label_, 5, 0);
        grid->addWidget(command_log_file_, 5, 1);
        grid->setColumnStretch(1, 1);
        for (QLabel* label : {download_log_label_, log_format_label_, command_log_label_})
            label->setContentsMargins(indent, 0, 0, 0);
        l->addLayout(grid);
        l->addSpacing(gap);
        l->addWidget(failure_popups_);
        l->addStretch(1);
    }

    // Sounds
    p = page_widgets_[sounds_page];
    // The position in this table ties a check box to its text in take_captions() and to its entry
    // in the values' sounds array, so all of them must keep the same order.
    const char* const sound_names[4] = {"cbConnect", "cbDisconnect", "cbTransfer", "cbComplete"};
    {
        auto* l = page_layout(sounds_page);
        for (int i = 0; i < 4; ++i) {
            sounds_[i] = new QCheckBox(p);
            named(sounds_[i], sound_names[i]);
            l->addWidget(sounds_[i]);
        }
        l->addStretch(1);
    }

    // textEdited reports typing by the user but not setText(), so neither loading a value nor
    // rewriting a clamped one starts these handlers again.
    connect(sync_interval_, &QLineEdit::textEdited, this, [this] { clamp_as_typed(sync_interval_, sync_interval_range); });
    connect(download_limit_, &QLineEdit::textEdited, this, [this] { clamp_as_typed(download_limit_, speed_limit_range); });
    connect(upload_limit_, &QLineEdit::textEdited, this, [this] { clamp_as_typed(upload_limit_, speed_limit_range); });
    connect(port_, &QLineEdit::textEdited, this, [this] { port_edited(); });
    // Filling the field from the settings does not set the flag, for the same reason; it records
    // typing only, and collect() passes it on with the values.
    connect(password_, &QLineEdit::textEdited, this, [this] { password_edited_ = true; });
    // Unlike textEdited, currentIndexChanged also reports changes made by code. Whoever sets the
    // index or refills the box must block it, or the stored port and commands would be replaced by
    // the defaults of the type.
    connect(fw_type_, &QComboBox::currentIndexChanged, this, [this](int index) { firewall_type_changed(index); });
    connect(file_types_, &QPushButton::clicked, this, [this] { open_in_program_folder(QStringLiteral("ext.txt")); });

    // Tab order: the tree, the visible page's controls in reading order, the bottom row.
    QWidget* order[] = {tree_,
                        passive_, passive_to_port_, threads_, tries_, idle_,
                        fw_enabled_, fw_type_, host_, port_, user_, password_, commands_,
                        delete_confirmation_, delete_recycle_, sensitive_sort_, set_file_time_, sync_interval_, file_types_,
                        download_log_, download_log_file_, log_format_, command_log_, command_log_file_, failure_popups_,
                        sounds_[0], sounds_[1], sounds_[2], sounds_[3],
                        help_, ok_, cancel_};
    for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
}

// Takes each text from the phrase table, with an English one as fallback. The two combo boxes are
// refilled and get their index back, so a later run keeps the choice made in them. Widths and
// spoken names are derived from the new texts and therefore come after them.
void settings_dialog::take_captions() {
    const vxlang* l = language_;
    setWindowTitle(phrase_or(l, 361, QStringLiteral("Settings")));
    ok_->setText(phrase_or(l, 157, QStringLiteral("OK")));
    cancel_->setText(phrase_or(l, 156, QStringLiteral("Cancel")));
    help_->setText(phrase_or(l, 364, QStringLiteral("Help")));
    int widest = 0;
    for (int i = 0; i < page_count; ++i) {
        QTreeWidgetItem* item = tree_->topLevelItem(i);
        item->setText(0, phrase_or(l, pages[i].title, QString::fromLatin1(pages[i].fallback_title)));
        page_widgets_[i]->setAccessibleName(without_ampersand(item->text(0)));
        // Measured in the tree's own font for the width set below. At a scale of 1, a widest title
        // of 110 pixels gives 110 + 20 + 40 = 170; one of 60 gives 120, and the minimum of 140
        // applies.
        widest = std::max(widest, tree_->fontMetrics().horizontalAdvance(item->text(0)));
    }
    // As wide as the longest title with its icon, and not narrower than a usual side list.
    tree_->setFixedWidth(std::max(design_px(this, 140), widest + tree_->iconSize().width() + design_px(this, 40)));
    passive_->setText(phrase_or(l, 341, QStringLiteral("Use passive mode (PASV)")));
    passive_to_port_->setText(phrase_or(l, 342, QStringLiteral("Fall back to active mode (PORT) if passive mode is refused")));
    threads_group_->setTitle(phrase_or(l, 343, QStringLiteral("Transfer Connections")));
    threads_label_->setText(phrase_or(l, 362, QStringLiteral("Simultaneous transfers:")));
    tries_group_->setTitle(phrase_or(l, 344, QStringLiteral("Transfer Attempts")));
    tries_label_->setText(phrase_or(l, 363, QStringLiteral("Attempts per transfer:")));
    idle_group_->setTitle(phrase_or(l, 501, QStringLiteral("Idle Time (Seconds)")));
    queue_group_->setTitle(phrase_or(l, 985, QStringLiteral("Transfer Queue")));
    existing_label_->setText(phrase_or(l, 962, QStringLiteral("When the &target exists:")));
    download_limit_label_->setText(phrase_or(l, 964, QStringLiteral("&Download limit (KiB/s, 0 = none):")));
    upload_limit_label_->setText(phrase_or(l, 965, QStringLiteral("&Upload limit (KiB/s, 0 = none):")));
    {
        const QSignalBlocker blocker(existing_action_);
        // On the first run the box is empty and this is -1. Adding the first entry makes Qt select
        // it, so putting -1 back restores the state without a choice until fill() sets one.
        const int shown = existing_action_->currentIndex();
        existing_action_->clear();
        static const char* const actions[6] = {"Ask", "Overwrite", "Overwrite if the source is newer", "Resume",
                                               "Rename", "Skip"};
        // The phrase numbers do not run in sequence, hence a table. An entry's position is the
        // value kept as existing_action (0 is Ask, 3 is Resume), so reordering the entries would
        // change the meaning of stored settings.
        static const int action_phrases[6] = {963, 953, 954, 955, 956, 957};
        for (int a = 0; a < 6; ++a)
            existing_action_->addItem(
                without_ampersand(phrase_or(l, action_phrases[a], QString::fromLatin1(actions[a]))));
        existing_action_->setCurrentIndex(shown);
    }
    failure_popups_->setText(phrase_or(l, 345, QStringLiteral("Show a message when a transfer fails")));
    set_file_time_->setText(phrase_or(l, 346, QStringLiteral("Keep the server's modification time on downloaded files")));
    sync_group_->setTitle(phrase_or(l, 356, QStringLiteral("Synchronization")));
    sync_label_->setText(phrase_or(l, 347, QStringLiteral("Treat times as equal within (seconds):")));
    download_log_->setText(phrase_or(l, 348, QStringLiteral("Write transfer log")));
    download_log_label_->setText(phrase_or(l, 349, QStringLiteral("Transfer log file:")));
    log_format_label_->setText(phrase_or(l, 350, QStringLiteral("Log line format:")));
    command_log_->setText(phrase_or(l, 351, QStringLiteral("Write command log")));
    command_log_label_->setText(phrase_or(l, 352, QStringLiteral("Command log file:")));
    file_types_group_->setTitle(phrase_or(l, 357, QStringLiteral("File Types")));
    file_types_->setText(phrase_or(l, 358, QStringLiteral("Edit file types...")));
    file_types_label_->setText(phrase_or(l, 359, QStringLiteral("Transfer types, permissions, icons and type names are set in ext.txt.")));
    delete_confirmation_->setText(phrase_or(l, 372, QStringLiteral("Confirm before deleting")));
    delete_recycle_->setText(phrase_or(l, 373, QStringLiteral("Move deleted local files to the trash")));
    sensitive_sort_->setText(phrase_or(l, 440, QStringLiteral("Ignore case when sorting names")));
    const char* const sound_texts[4] = {"Play a sound when connected", "Play a sound when disconnected",
                                        "Play a sound when all transfers are done",
                                        "Beep when a server operation is complete"};
    // The four phrases follow each other, so the check box at index 3 takes phrase 445.
    for (int i = 0; i < 4; ++i) sounds_[i]->setText(phrase_or(l, 442 + i, QString::fromLatin1(sound_texts[i])));
    fw_enabled_->setText(phrase_or(l, 472, QStringLiteral("Use a firewall or proxy for all sites")));
    fw_type_label_->setText(phrase_or(l, 473, QStringLiteral("Type:")));
    host_label_->setText(phrase_or(l, 474, QStringLiteral("Host:")));
    port_label_->setText(phrase_or(l, 475, QStringLiteral("Port:")));
    user_label_->setText(phrase_or(l, 476, QStringLiteral("User:")));
    password_label_->setText(phrase_or(l, 477, QStringLiteral("Password:")));
    commands_label_->setText(phrase_or(l, 478, QStringLiteral("Login commands:")));
    {
        // Clearing and refilling changes the index several times. Unblocked, each change would
        // reach firewall_type_changed() and overwrite the port and the commands.
        const QSignalBlocker blocker(fw_type_);
        const int shown = fw_type_->currentIndex();
        fw_type_->clear();
        for (int t = 0; t < firewall_type_count; ++t)
            fw_type_->addItem(phrase_or(l, firewall_type_first_phrase + t, QString::fromLatin1(firewall_type_names[t])));
        fw_type_->setCurrentIndex(shown);
    }
    // Before any proxy exists the page offers the first type with its port and commands,
    // never an empty type box.
    if (fw_type_->currentIndex() < 0) {
        {
            // Blocked so that firewall_type_changed() runs once, by the direct call below, and not
            // a second time through the signal.
            const QSignalBlocker blocker(fw_type_);
            fw_type_->setCurrentIndex(0);
        }
        // fill() leaves these fields alone when the settings hold no proxy, so the port and
        // commands set here are what the user then sees.
        firewall_type_changed(0);
    }

    // Accessible names: a field is called by its label, or by its group when it has none.
    const std::pair<QWidget*, QString> spoken[] = {
        {threads_, threads_label_->text()},       {tries_, tries_label_->text()},
        {idle_, idle_group_->title()},            {sync_interval_, sync_label_->text()},
        {existing_action_, existing_label_->text()}, {download_limit_, download_limit_label_->text()},
        {upload_limit_, upload_limit_label_->text()},
        {fw_type_, fw_type_label_->text()},       {host_, host_label_->text()},
        {port_, port_label_->text()},             {user_, user_label_->text()},
        {password_, password_label_->text()},     {commands_, commands_label_->text()},
        {download_log_file_, download_log_label_->text()}, {log_format_, log_format_label_->text()},
        {command_log_file_, command_log_label_->text()},   {tree_, windowTitle()},
        {title_, QString()},
    };
    // These are the fields that have no text of their own. Buttons, groups and labels are named
    // after their own text by the loops that follow.
    for (const auto& [widget, name] : spoken) widget->setAccessibleName(without_ampersand(name));
    for (QAbstractButton* b : findChildren<QAbstractButton*>()) b->setAccessibleName(without_ampersand(b->text()));
    for (QGroupBox* g : findChildren<QGroupBox*>()) g->setAccessibleName(without_ampersand(g->title()));
    // The title is left out because select_page() names it after the page being shown.
    for (QLabel* label : findChildren<QLabel*>())
        if (label != title_) label->setAccessibleName(without_ampersand(label->text()));
    // Given as a description and not as the name, so a screen reader still announces the button by
    // its caption.
    file_types_->setAccessibleDescription(file_types_label_->text());
}

// The single place where pages are switched, for clicks in the tree as well as for calls from
// code, so that stack, title and tree agree. A number that is no page is ignored.
void settings_dialog::select_page(int page) {
    if (page < 0 || page >= page_count) return;
    pages_->setCurrentIndex(page);
    title_->setText(tree_->topLevelItem(page)->text(0));
    title_->setAccessibleName(title_->text());
    QTreeWidgetItem* item = tree_->topLevelItem(page);
    // After a click the item is already current and nothing is left to do. After a call from code
    // it is set here, blocked, because the signal would lead back into this method.
    if (tree_->currentItem() != item) {
        const QSignalBlocker blocker(tree_);
        tree_->setCurrentItem(item);
    }
}

int settings_dialog::current_page() const {
    return pages_->currentIndex();
}

// Opening the dialog again after Cancel therefore drops the abandoned edits and reads the settings
// afresh, while a window that was only minimised keeps what was typed.
void settings_dialog::showEvent(QShowEvent* event) {
    // A window-system show (restoring from the task bar) is not a new showing.
    if (!event->spontaneous()) load();
    QDialog::showEvent(event);
}

// Begins with what the controls show, so any value that read_dialog_values() leaves alone keeps
// its present content instead of a blank default.
void settings_dialog::load() {
    settings_dialog_values values = collect();
    read_dialog_values(settings_, values);
    fill(values, values.have_proxy);
    // Keeps the bytes as they were read, not as the fields show them; kept_text() needs exactly
    // these to return untouched text unchanged.
    loaded_ = values;
    // Typing from an earlier showing must not mark the freshly loaded password as edited.
    password_edited_ = false;
}

// Puts the values into the controls without starting their handlers. With firewall_fields false,
// only the check box for using the firewall is set on that page and the other fields keep what
// they show.
void settings_dialog::fill(const settings_dialog_values& v, bool firewall_fields) {
    // The blockers last until the method returns. The one on fw_type_ matters most: its handler
    // would replace the stored port and commands by defaults.
    const QSignalBlocker blockers[] = {
        QSignalBlocker(threads_), QSignalBlocker(tries_), QSignalBlocker(idle_), QSignalBlocker(sync_interval_),
        QSignalBlocker(fw_type_), QSignalBlocker(port_), QSignalBlocker(host_), QSignalBlocker(user_),
        QSignalBlocker(password_), QSignalBlocker(commands_), QSignalBlocker(existing_action_),
        QSignalBlocker(download_limit_), QSignalBlocker(upload_limit_),
    };
    passive_->setChecked(v.passive);
    passive_to_port_->setChecked(v.passive_to_port);
    threads_->setValue(v.threads);
    tries_->setValue(v.tries);
    idle_->setText(from_utf8(v.idle));
    delete_confirmation_->setChecked(v.delete_confirmation);
    delete_recycle_->setChecked(v.delete_to_trash);
    sensitive_sort_->setChecked(v.insensitive_sort);
    set_file_time_->setChecked(v.set_file_time);
    sync_interval_->setText(from_utf8(v.sync_interval));
    download_log_->setChecked(v.download_log);
    download_log_file_->setText(from_utf8(v.download_log_file));
    log_format_->setText(from_utf8(v.log_format));
    command_log_->setChecked(v.command_log);
    command_log_file_->setText(from_utf8(v.command_log_file));
    failure_popups_->setChecked(v.failure_popups);
    for (int i = 0; i < 4; ++i) sounds_[i]->setChecked(v.sounds[i]);
    existing_action_->setCurrentIndex(v.existing_action);
    download_limit_->setText(from_utf8(v.download_limit));
    upload_limit_->setText(from_utf8(v.upload_limit));
    fw_enabled_->setChecked(v.firewall_enabled);
    if (!firewall_fields) return;
    const bool known_type = v.firewall_type >= 0 && v.firewall_type < firewall_type_count;
    // A stored type outside the list, such as a negative one, selects no entry instead of a wrong
    // one.
    fw_type_->setCurrentIndex(known_type ? v.firewall_type : -1);
    host_->setText(from_utf8(v.host));
    port_->setText(from_utf8(v.port));
    user_->setText(from_utf8(v.user));
    password_->setText(from_utf8(v.password));
    commands_->setPlainText(from_utf8(v.commands));
    // Called by hand, because the blocked index change does not get to firewall_type_changed(),
    // which would do it otherwise.
    enable_firewall_fields(v.firewall_type);
}

// Only enables or disables; the texts stay in the fields, so a password typed before switching to
// SOCKS 4 is there again after switching back.
void settings_dialog::enable_firewall_fields(int type) {
    // Login commands belong to the FTP firewall types; SOCKS 4 carries a user but no password.
    commands_->setEnabled(commands_apply_to_type(type));
    commands_label_->setEnabled(commands_->isEnabled());
    // Counted from 0 in firewall_type_names, type 4 is SOCKS 4.
    const bool password = type != 4;
    password_->setEnabled(password);
    password_label_->setEnabled(password);
}

// Reads the controls as they stand, without checking or clamping; accept() does both afterwards.
// load() uses it too, as a starting point for the values it reads.
settings_dialog_values settings_dialog::collect() const {
    settings_dialog_values v;
    v.passive = passive_->isChecked();
    v.passive_to_port = passive_to_port_->isChecked();
    v.threads = threads_->value();
    v.tries = tries_->value();
    v.idle = to_utf8(idle_->text());
    v.delete_confirmation = delete_confirmation_->isChecked();
    v.delete_to_trash = delete_recycle_->isChecked();
    v.insensitive_sort = sensitive_sort_->isChecked();
    v.set_file_time = set_file_time_->isChecked();
    v.sync_interval = to_utf8(sync_interval_->text());
    v.download_log = download_log_->isChecked();
    // Free text goes through kept_text(), so that a path or format with bytes outside UTF-8 is not
    // damaged by an OK given for some other setting.
    v.download_log_file = kept_text(download_log_file_->text(), loaded_.download_log_file);
    v.log_format = kept_text(log_format_->text(), loaded_.log_format);
    v.command_log = command_log_->isChecked();
    v.command_log_file = kept_text(command_log_file_->text(), loaded_.command_log_file);
    v.failure_popups = failure_popups_->isChecked();
    for (int i = 0; i < 4; ++i) v.sounds[i] = sounds_[i]->isChecked();
    // A box without a choice has index -1, which becomes 0, the entry for asking.
    v.existing_action = std::max(0, existing_action_->currentIndex());
    v.download_limit = to_utf8(download_limit_->text());
    v.upload_limit = to_utf8(upload_limit_->text());
    // The firewall values are marked as present because the controls supply them, whatever the
    // settings held before.
    v.have_proxy = true;
    v.firewall_enabled = fw_enabled_->isChecked();
    // This is -1 when fill() met a type that is not in the list and the user has not picked
    // another.
    v.firewall_type = fw_type_->currentIndex();
    v.host = kept_text(host_->text(), loaded_.host);
    v.port = to_utf8(port_->text());
    v.user = kept_text(user_->text(), loaded_.user);
    v.password = kept_text(password_->text(), loaded_.password);
    v.password_edited = password_edited_;
    v.commands = kept_text(commands_->toPlainText(), loaded_.commands);
    return v;
}

// Rewrites the field only when clamp_field() asks for it. Doing so at each keystroke would throw
// the cursor to the end while the user is editing in the middle of the number.
void settings_dialog::clamp_as_typed(QLineEdit* edit, int_range range) {
    const clamped_field f = clamp_field(to_utf8(edit->text()), range);
    if (f.rewrite) set_text_blocked(edit, from_utf8(f.text));
}

// The counterpart of clamp_as_typed() for the port, with its own rule in normalise_port() in place
// of a range.
void settings_dialog::port_edited() {
    const clamped_field f = normalise_port(to_utf8(port_->text()));
    if (f.rewrite) set_text_blocked(port_, from_utf8(f.text));
}

// Runs when another type is picked: it replaces the port and the commands by those of the new
// type, edits by the user included, and leaves host, user and password as they are.
void settings_dialog::firewall_type_changed(int type) {
    const int32_t port = default_port_for_type(type);
    // A default of 0 means that the type has none, and the port already entered stays.
    if (port) set_text_blocked(port_, QString::number(port));
    enable_firewall_fields(type);
    // The index is -1 when no type is selected, which would reach outside the command table.
    if (type >= 0 && type < firewall_type_count) {
        const QSignalBlocker blocker(commands_);
        // The phrase number is counted from the first one: type 2 reads
        // firewall_commands_first_phrase + 2 and falls back on the commands for a USER after the
        // firewall login.
        commands_->setPlainText(phrase_or(language_, firewall_commands_first_phrase + type,
                                          QString::fromLatin1(firewall_default_commands[type])));
    }
}

// Serves both the help pages and ext.txt. filePath() only joins the names and does not look
// whether the file exists, so a failure shows up in the result of open_with_desktop() and is
// reported with the full path.
void settings_dialog::open_in_program_folder(const QString& name) {
    const QString path = QDir(program_folder_).filePath(name);
    if (ui_.open_with_desktop(path)) return;
    show_error_box(ui_, language_, this, phrase_or(language_, 64, QStringLiteral("Can't open file ")) + path);
}

// Each way out before QDialog::accept() leaves the dialog open with the user's entries, so they
// can be corrected and OK pressed again.
void settings_dialog::accept() {
    settings_dialog_values values = collect();
    // The idle time is clamped on OK, and the field shows what is stored.
    const clamped_field idle = clamp_field(values.idle, idle_range);
    // The idle time has no clamping while typing. The field is updated even if the check below
    // fails, so it always agrees with the value used here.
    set_text_blocked(idle_, from_utf8(idle.text));
    values.idle = idle.text;

    if (!firewall_page_complete(values)) {
        // The faulty field may be on a hidden page, and a hidden widget cannot show the focus it
        // is given below. A blank host gets the focus first; with a host entered it goes to the
        // port.
        select_page(firewall_page);
        ui_.show_warning(this, windowTitle(),
                         phrase_or(language_, 712,
                                   QStringLiteral("Please enter the host name of the firewall or proxy and a port "
                                                  "from 1 to 65535, or switch off its use.")));
        (host_->text().trimmed().isEmpty() ? static_cast<QWidget*>(host_) : port_)->setFocus();
        return;
    }

    // Must be created before the new values are stored, since it holds the old ones that a failed
    // save needs.
    const settings_dialog_undo undo(settings_);
    // The values have to be in settings_ before saving, because save_file() is a method of that
    // object and gets no values passed.
    store_dialog_values(values, settings_);
    if (settings_.save_file() != 0) {
        // Nothing half-done: the settings go back to what the file still holds.
        undo.restore(settings_);
        vxval path(settings_.file_path);
        show_error_box(ui_, language_, this,
                       phrase_or(language_, 710, QStringLiteral("Can't write the settings file ")) +
                           from_utf8(path.str()) +
                           phrase_or(language_, 711, QStringLiteral("\nThe settings have not been changed.")));
        // password_edited_ is still set at this point, so a second OK after a failed save treats
        // the password as edited again.
        return;
    }
    password_edited_ = false;
    QDialog::accept();
    // Sent last, when the file is written and the dialog has been accepted, so a receiver can read
    // the new values from the settings. A failed save does not get this far.
    emit settings_applied();
}
