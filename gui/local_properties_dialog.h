// The properties of a local file, folder or link, read from the file system and shown read-only:
// path, type, size, times, owner and permissions (a link shows its target).
#pragma once

#include <QDateTime>
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class vxlang;

struct local_entry_properties {
    enum class kind { file, folder, link, other };

    QString path;             // absolute, as given
    QString name;
    kind what = kind::file;
    QString link_target;      // the link's text, as stored
    bool link_broken = false; // nothing is at the target
    QString mime_name;        // "text/plain"; for a link, of its target
    QString type_text;        // "Plain text document"
    quint64 size = 0;         // bytes of a file (of a link: of its target file)
    qint64 entries = -1;      // a folder's entries (or its target folder's); -1 when unreadable or not a folder
    QDateTime modified, accessed, changed, created;  // local times; created is invalid when unknown
    uint uid = 0, gid = 0;
    QString owner, group;     // names; empty when the system has none
    uint mode = 0;            // permission bits, 07777

    // "rwxr-xr-x" with s/S, t/T for the set-id and sticky bits.
    QString permission_letters() const;
};

// Reads the entry itself (a link is not followed, its target is described beside it). False
// with a message (phrase 587, the path and the reason) when the entry cannot be read.
bool read_local_properties(const QString& path, local_entry_properties& out, const vxlang* language,
                           QString* message);

// Sizes with the locale's digit grouping: "1,234,567 bytes (1.18 MiB)".
QString grouped_size_text(quint64 bytes, const vxlang* language);

class ui_services;

// Reads the entry and shows its properties modally over parent; an entry that cannot be read
// gets an error box instead. False in that case.
bool show_local_properties(const QString& path, ui_services& ui, const vxlang* language, QWidget* parent);

class local_properties_dialog : public QDialog {
    Q_OBJECT
public:
    explicit local_properties_dialog(const vxlang* language = nullptr, QWidget* parent = nullptr);

    void show_properties(const local_entry_properties& properties);
    // The value field of a row by its object name ("eLocation", "eType", "eSize", ...).
    QLineEdit* field(const QString& name) const;

private:
    QLineEdit* add_row(const QString& object_name, const QString& caption);
    void set_row(const QString& object_name, const QString& value);

    const vxlang* language_;
    QLabel* icon_;
    QLabel* name_;
    QWidget* rows_panel_;
    QPushButton* close_;
};
