/*
 * Reads one file system entry into a plain record and lays that record out as rows of selectable,
 * read-only text. show_local_properties ties the two halves together: read_local_properties fills
 * the record first, and the dialog is built only when that succeeds, otherwise an error box
 * appears. The dialog creates its full set of rows once, each found again by its object name, and
 * show_properties then fills or hides them. Unset values in the record, such as a null string, a
 * negative entry count or an invalid time, decide which rows disappear and which read "unknown".
 */
#include "gui/local_properties_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeDatabase>
#include <QPushButton>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

#include "gui/gui_support.h"
#include "gui/icons.h"
#include "gui/ui_services.h"

namespace {

// Whole milliseconds are kept and the rest of the nanoseconds is cut off: 1 s and 500,000,000 ns
// give 1500. The seconds are widened to 64 bits before the multiplication.
QDateTime time_of(const struct statx_timestamp& t) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
}

// The strings of the entry point into buffer, so the name is copied into a QString before buffer
// goes away. An id without an account is not an error for getpwuid_r: it returns 0 and leaves
// found null, hence both tests. The empty result makes the dialog show the bare number.
QString user_name(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    return QString::fromLocal8Bit(found->pw_name);
}

// Works as user_name does, on the group database.
QString group_name(gid_t gid) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    return QString::fromLocal8Bit(found->gr_name);
}

// Counts direct children only, without "." and "..". The Hidden and System filters bring in dot
// files, sockets and dangling links, which would otherwise be missing from the count. An empty
// folder gives 0, which is shown, while -1 hides the row.
qint64 count_entries(const QString& folder) {
    QDir dir(folder);
    if (!dir.isReadable()) return -1;
    return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size();
}

}  // namespace

// Walks the nine permission bits from 0400 down to 0001, so position i of the text matches bit
// 0400 >> i. Mode 0640 gives "rw-r-----".
QString local_entry_properties::permission_letters() const {
    QString s(9, QLatin1Char('-'));
    const char* letters = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        if (mode & (0400u >> i)) s[i] = QLatin1Char(letters[i]);
    // Must run after the plain letters are in place, since it reads the execute letter it is about
    // to replace. Mode 04755 turns "rwxr-xr-x" into "rwsr-xr-x"; mode 01644 has no execute bit for
    // others and gives "rw-r--r-T".
    auto special = [&](int at, uint bit, char on_exec, char off_exec) {
        if (mode & bit) s[at] = QLatin1Char(s[at] == QLatin1Char('x') ? on_exec : off_exec);
    };
    special(2, 04000, 's', 'S');
    special(5, 02000, 's', 'S');
    special(8, 01000, 't', 'T');
    return s;
}

// Path and name are set before anything can fail, so out is partly filled even when the result is
// false. message may be null.
bool read_local_properties(const QString& path, local_entry_properties& out, const vxlang* language,
                           QString* message) {
    // Clears what an earlier call left behind and restores the defaults that later code relies on:
    // kind file, and entries at -1.
    out = {};
    out.path = path;
    out.name = QFileInfo(path).fileName();
    // A path ending in a slash has no file name, so "/" is named by the path itself.
    if (out.name.isEmpty()) out.name = path;
    const QByteArray native = QFile::encodeName(path);
    struct statx st {};
    if (path.isEmpty() ||
        statx(AT_FDCWD, native.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
        // Saved at once, because the calls that build the message may change errno. For an empty
        // path statx is never reached and errno means nothing, so ENOENT is used below.
        const int error = errno;
        if (message)
            *message = phrase_or(language, 587, QStringLiteral("Can't read the properties of ")) + path +
                       QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(path.isEmpty() ? ENOENT : error));
        return false;
    }
    // Drops the file type bits, which are tested separately further down.
    out.mode = st.stx_mode & 07777;
    out.uid = st.stx_uid;
    out.gid = st.stx_gid;
    out.owner = user_name(st.stx_uid);
    out.group = group_name(st.stx_gid);
    out.modified = time_of(st.stx_mtime);
    out.accessed = time_of(st.stx_atime);
    out.changed = time_of(st.stx_ctime);
    // Some file systems report a zero birth time instead of none.
    if ((st.stx_mask & STATX_BTIME) && (st.stx_btime.tv_sec != 0 || st.stx_btime.tv_nsec != 0))
        out.created = time_of(st.stx_btime);

    QMimeDatabase mime;
    const QFileInfo info(path);
    // A link is finished in this branch and returns early: its own times, owner and mode are
    // already stored, and only type, size and entries come from the target.
    if (S_ISLNK(st.stx_mode)) {
        out.what = local_entry_properties::kind::link;
        std::vector<char> target(4096);
        const ssize_t n = ::readlink(native.constData(), target.data(), target.size());
        // readlink does not end the text with a zero byte, so the length comes from n. On failure
        // link_target stays null.
        if (n >= 0) out.link_target = QFile::decodeName(QByteArray(target.data(), static_cast<qsizetype>(n)));
        struct stat to {};
        // stat follows the whole chain, so a link to another link is judged by the final target.
        out.link_broken = ::stat(native.constData(), &to) != 0;
        if (!out.link_broken) {
            if (S_ISDIR(to.st_mode)) out.entries = count_entries(path);
            else if (S_ISREG(to.st_mode)) out.size = static_cast<quint64>(to.st_size);
        }
        // mimeTypeForFile looks through the link to its target; with no target to look at, the
        // link's own type is named instead.
        const QMimeType type = out.link_broken ? mime.mimeTypeForName(QStringLiteral("inode/symlink"))
                                               : mime.mimeTypeForFile(info);
        out.mime_name = type.name();
        out.type_text = type.comment();
        return true;
    }
    if (S_ISDIR(st.stx_mode)) {
        out.what = local_entry_properties::kind::folder;
        out.entries = count_entries(path);
    } else if (S_ISREG(st.stx_mode)) {
        out.size = st.stx_size;
    } else {
        out.what = local_entry_properties::kind::other;
    }
    const QMimeType type = mime.mimeTypeForFile(info);
    out.mime_name = type.name();
    out.type_text = type.comment();
    return true;
}

// The rounded size is added only from 1024 bytes on, where it says something new: 1000 gives
// "1,000 bytes" and 1536 gives "1,536 bytes (1.50 KiB)" in an English locale. The phrase brings
// its own leading space.
QString grouped_size_text(quint64 bytes, const vxlang* language) {
    const QLocale locale;
    QString text = locale.toString(bytes) + phrase_or(language, 583, QStringLiteral(" bytes"));
    if (bytes >= 1024) text += QStringLiteral(" (") + locale.formattedDataSize(static_cast<qint64>(bytes)) + QLatin1Char(')');
    return text;
}

// Builds the widgets and empty rows; values arrive later through show_properties. The order of the
// add_row calls is the order on screen.
local_properties_dialog::local_properties_dialog(const vxlang* language, QWidget* parent)
    : QDialog(parent), language_(language), icon_(new QLabel(this)), name_(new QLabel(this)),
      rows_panel_(new QWidget(this)), close_(new QPushButton(this)) {
    setObjectName(QStringLiteral("local_properties_dialog"));
    use_dialog_frame(this);
    setWindowTitle(phrase_or(language, 90, QStringLiteral("Properties")));
    icon_->setObjectName(QStringLiteral("iIcon"));
    name_->setObjectName(QStringLiteral("lName"));
    // Keeps a file name that looks like markup from being rendered as rich text.
    name_->setTextFormat(Qt::PlainText);
    name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    name_->setWordWrap(true);
    QFont bold = name_->font();
    bold.setBold(true);
    name_->setFont(bold);
    close_->setObjectName(QStringLiteral("bClose"));
    close_->setText(phrase_or(language, 269, QStringLiteral("Close")));
    close_->setAccessibleName(close_->text());
    close_->setDefault(true);
    close_->setMinimumSize(design_px(this, 90), design_px(this, 25));
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);

    // The layout has to be installed on rows_panel_ before the first add_row, which fetches it
    // from there.
    auto* rows = new QFormLayout(rows_panel_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setLabelAlignment(Qt::AlignRight);
    rows->setHorizontalSpacing(design_px(this, 10));
    rows->setVerticalSpacing(design_px(this, 4));
    // Phrases may come with or without a colon or outer spaces; the result ends in exactly one
    // colon, which add_row counts on.
    const auto caption = [language](int n, const char* fallback) {
        QString text = phrase_or(language, n, QString::fromUtf8(fallback)).trimmed();
        if (text.endsWith(QLatin1Char(':'))) text.chop(1);
        return text + QLatin1Char(':');
    };
    add_row(QStringLiteral("eLocation"), caption(578, "Location"));
    add_row(QStringLiteral("eType"), caption(20, "Type"));
    add_row(QStringLiteral("eTarget"), caption(579, "Link target"));
    add_row(QStringLiteral("eSize"), caption(17, "Size"));
    add_row(QStringLiteral("eContents"), caption(588, "Contents"));
    add_row(QStringLiteral("eModified"), caption(18, "Modified"));
    add_row(QStringLiteral("eAccessed"), caption(580, "Accessed"));
    add_row(QStringLiteral("eChanged"), caption(582, "Status changed"));
    add_row(QStringLiteral("eCreated"), caption(581, "Created"));
    add_row(QStringLiteral("eOwner"), caption(92, "Owner"));
    add_row(QStringLiteral("eGroup"), caption(93, "Group"));
    add_row(QStringLiteral("ePermissions"), caption(91, "Permissions"));

    auto* head = new QHBoxLayout;
    head->setSpacing(design_px(this, 10));
    head->addWidget(icon_, 0, Qt::AlignTop);
    head->addWidget(name_, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(close_);
    auto* form = new QVBoxLayout(this);
    const int margin = design_px(this, 12);
    form->setContentsMargins(margin, margin, margin, margin);
    form->setSpacing(design_px(this, 10));
    form->addLayout(head);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    form->addWidget(line);
    form->addWidget(rows_panel_);
    form->addLayout(bottom);
    setMinimumWidth(design_px(this, 460));
}

// The caption must end in one character to drop, its colon, so that the accessible name is "Size"
// and not "Size:".
QLineEdit* local_properties_dialog::add_row(const QString& object_name, const QString& caption) {
    auto* value = new QLineEdit(rows_panel_);
    value->setObjectName(object_name);
    value->setReadOnly(true);
    value->setFrame(false);
    // Read-only text the user can select and copy, on the dialog's own background.
    value->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    QString spoken = caption;
    spoken.chop(1);
    value->setAccessibleName(spoken);
    auto* label = new QLabel(caption, rows_panel_);
    // The label takes the field's name with the first letter swapped: "eSize" gets "lSize".
    label->setObjectName(QLatin1Char('l') + object_name.mid(1));
    label->setBuddy(value);
    static_cast<QFormLayout*>(rows_panel_->layout())->addRow(label, value);
    return value;
}

QLineEdit* local_properties_dialog::field(const QString& name) const {
    return rows_panel_->findChild<QLineEdit*>(name, Qt::FindDirectChildrenOnly);
}

// A null value hides the whole row, label included, whereas an empty but non-null one leaves it
// visible. An unknown object name is ignored.
void local_properties_dialog::set_row(const QString& object_name, const QString& value) {
    QLineEdit* edit = field(object_name);
    if (!edit) return;
    auto* rows = static_cast<QFormLayout*>(rows_panel_->layout());
    rows->setRowVisible(edit, !value.isNull());
    // Line breaks in names are shown as symbols, not lost.
    QString shown = value;
    shown.replace(QLatin1Char('\n'), QChar(0x240A)).replace(QLatin1Char('\r'), QChar(0x240D));
    edit->setText(shown);
    // Setting the text leaves the cursor at the end, which would scroll a long path to its tail;
    // this shows the beginning.
    edit->setCursorPosition(0);
    edit->setToolTip(shown);
}

// Every row is set on each call, so a row hidden for one entry comes back for another that needs
// it.
void local_properties_dialog::show_properties(const local_entry_properties& p) {
    const QLocale locale;
    file_icon_list icons;
    const bool folder = p.what == local_entry_properties::kind::folder;
    QIcon icon = folder ? icons.folder_icon() : icons.icon_for_mime(p.mime_name);
    if (p.what == local_entry_properties::kind::link) icon = icons.linked(p.mime_name, icon);
    icon_->setPixmap(icon.pixmap(design_px(this, 40)));
    QString name = p.name;
    name.replace(QLatin1Char('\n'), QChar(0x240A)).replace(QLatin1Char('\r'), QChar(0x240D));
    name_->setText(name);
    name_->setAccessibleName(name);
    setWindowTitle(phrase_or(language_, 90, QStringLiteral("Properties")) + QStringLiteral(" - ") + name);

    set_row(QStringLiteral("eLocation"), p.path);
    QString type = p.type_text.isEmpty() ? p.mime_name : p.type_text + QStringLiteral(" (") + p.mime_name + QLatin1Char(')');
    if (p.what == local_entry_properties::kind::link)
        type = phrase_or(language_, 70, QStringLiteral("Link to ")) + type;
    set_row(QStringLiteral("eType"), type);
    if (p.what == local_entry_properties::kind::link) {
        QString target = p.link_target;
        if (p.link_broken) target += phrase_or(language_, 585, QStringLiteral(" (missing)"));
        set_row(QStringLiteral("eTarget"), target);
    } else {
        set_row(QStringLiteral("eTarget"), QString());
    }
    // A link whose entries are 0 or more leads to a folder and gets the contents row in place of a
    // size.
    const bool has_size = p.what == local_entry_properties::kind::file ||
                          (p.what == local_entry_properties::kind::link && !p.link_broken && p.entries < 0);
    set_row(QStringLiteral("eSize"), has_size ? grouped_size_text(p.size, language_) : QString());
    set_row(QStringLiteral("eContents"), p.entries >= 0 ? locale.toString(p.entries) +
                                                             phrase_or(language_, 584, QStringLiteral(" items"))
                                                       : QString());
    const QString unknown = phrase_or(language_, 586, QStringLiteral("unknown"));
    // Times stay visible when invalid, as a creation time the file system does not report is shown
    // as "unknown".
    auto when = [&](const QDateTime& t) {
        return t.isValid() ? locale.toString(t.toLocalTime(), QLocale::LongFormat) : unknown;
    };
    set_row(QStringLiteral("eModified"), when(p.modified));
    set_row(QStringLiteral("eAccessed"), when(p.accessed));
    set_row(QStringLiteral("eChanged"), when(p.changed));
    set_row(QStringLiteral("eCreated"), when(p.created));
    // Gives "root (0)", or just "(1234)" when the id has no name.
    auto who = [](const QString& name, uint id) {
        return (name.isEmpty() ? QString() : name + QLatin1Char(' ')) + QLatin1Char('(') + QString::number(id) + QLatin1Char(')');
    };
    set_row(QStringLiteral("eOwner"), who(p.owner, p.uid));
    set_row(QStringLiteral("eGroup"), who(p.group, p.gid));
    // The octal form is padded to four digits, so 0644 reads "rw-r--r-- (0644)".
    set_row(QStringLiteral("ePermissions"), p.permission_letters() + QStringLiteral(" (") +
                                                QString::number(p.mode, 8).rightJustified(4, QLatin1Char('0')) +
                                                QLatin1Char(')'));
    // Wide enough for the longest value (a deep path), within reason; longer ones scroll.
    int widest = 0;
    // The first pass finds the widest text with some padding, the second gives all fields that
    // same width, capped at 640 design pixels.
    for (QLineEdit* e : rows_panel_->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly))
        widest = std::max(widest, e->fontMetrics().horizontalAdvance(e->text()) + design_px(this, 12));
    for (QLineEdit* e : rows_panel_->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly))
        e->setMinimumWidth(std::min(widest, design_px(this, 640)));
    adjustSize();
}

bool show_local_properties(const QString& path, ui_services& ui, const vxlang* language, QWidget* parent) {
    local_entry_properties properties;
    QString message;
    if (!read_local_properties(path, properties, language, &message)) {
        show_error_box(ui, language, parent, message);
        return false;
    }
    // The properties go in before centring, because show_properties resizes the dialog to fit
    // them. exec blocks until it is closed, so a local object is enough.
    local_properties_dialog dialog(language, parent);
    dialog.show_properties(properties);
    if (parent) centre_over_window(&dialog, parent->window());
    else centre_on_screen(&dialog);
    dialog.exec();
    return true;
}
