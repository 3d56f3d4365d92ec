// The list of deletions a synchronization has planned, shown before anything is done: the user
// runs it with the deletions, without them, or not at all. A wrong folder choice must never
// delete a tree unseen.
#pragma once

#include <QDialog>
#include <QString>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;
class vxlang;

class sync_deletion_preview : public QDialog {
    Q_OBJECT
public:
    // done() codes; Cancel, Escape and closing the window are cancel.
    enum choice { cancel = 0, run_all = 1, run_without_deleting = 2 };

    struct entry {
        QString path;  // full path on its side
        bool is_dir = false;
    };

    explicit sync_deletion_preview(const vxlang* language, QWidget* parent = nullptr);

    // Fills the list (control and direction characters show as "?"); remote: the entries are on the server
    // (else on the local disk).
    void set_entries(const std::vector<entry>& entries, bool remote);
    int entry_count() const;
    // The copies the run makes besides the deletions: files to upload and to download.
    void set_copies(int uploads, int downloads);
    QLabel* copies_label() const { return copies_; }

    QTreeWidget* list() const { return list_; }
    QPushButton* delete_button() const { return delete_; }
    QPushButton* keep_button() const { return keep_; }
    QPushButton* cancel_button() const { return cancel_; }

private:
    const vxlang* language_;
    QLabel* text_;
    QLabel* copies_;
    QTreeWidget* list_;
    QPushButton* delete_;
    QPushButton* keep_;
    QPushButton* cancel_;
};
