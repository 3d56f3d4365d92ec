// The site manager: the tree of groups, sites and bookmarks, one entry edited at a time,
// saved to the site file, and connecting to a site or bookmark. It works on the program's
// profile tree itself: every new, deleted or moved entry is at once the program's state.
#pragma once

#include <QDialog>
#include <QHash>
#include <QSet>
#include <QIcon>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "config/ftp_profile.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class ui_services;
class vxlang;
class vxval;

class site_manager_dialog : public QDialog {
    Q_OBJECT
public:
    // sites: the program's profile tree (its top group must exist); site_file: the path of
    // "site_profiles.xml"; master_key: the key text stored passwords are enciphered with (read
    // at every save, so it may be set after the dialog is made). All three outlive the dialog.
    site_manager_dialog(ftp_profile_tree& sites, QString site_file, const vxval& master_key, ui_services& ui,
                        const vxlang* language, QWidget* parent = nullptr);
    ~site_manager_dialog() override;

    // Called after the dialog has closed for a connection, with the entry to connect (a
    // bookmark already carries its site's connection fields). The window starts the remote
    // browser's connect_profile on its worker and makes the entry the queue's site.
    std::function<void(ftp_profile&)> on_connect;
    // Called after on_connect with the entry's local folder when it is not empty.
    std::function<void(const QString&)> on_local_folder;
    // Opens a help page ("0200.html"); false when it could not be opened (the hook reports it).
    std::function<bool(const char*)> on_help;

    // Fills the tree again from the profile tree (start-up does it once in the constructor).
    void fill_tree();
    // Shows the dialog modally; the result is Accepted after a connect.
    int run();
    // Creates an entry of a kind (PROFILE_GROUP, ...) at the current entry, as the new-entry
    // commands do; false when the kind has no place there or the user kept the edits.
    bool new_entry(int kind);

    // Selects an entry as the user would (the unsaved-changes question included); false when
    // the selection stayed.
    bool select_entry(ftp_profile* entry);
    // Moves dragged onto target as a drop in the tree does; false when the rules refuse.
    bool drop_entry_onto(ftp_profile* dragged, ftp_profile* target);

    ftp_profile* current_entry() const { return current_; }
    // The entry last connected from the dialog that still exists; null when none.
    ftp_profile* last_connected() const { return connected_.isEmpty() ? nullptr : connected_.last(); }
    // Edits the user chose not to save (No to the save question before connecting) leave the
    // tree again: a changed entry gets the fields it had in the file, an entry never saved goes.
    // Called before the tree is written at shut-down; the tree view is filled again.
    void drop_declined_changes();
    bool has_declined_changes() const { return !declined_.empty(); }
    bool modified() const { return modified_; }
    bool follows_label() const { return follow_label_; }
    QString status_text() const;
    QTreeWidgetItem* item_of(const ftp_profile* entry) const { return items_.value(entry); }
    // Entries nested too deeply to be shown in the tree.
    int hidden_entries() const { return hidden_entries_; }
    ftp_profile* entry_of(const QTreeWidgetItem* item) const;

    // The commands, for tests and the window (objectName miNewGroup, ..., miClose, tbHelp).
    QAction* action(const char* object_name) const;

protected:
    void showEvent(QShowEvent* event) override;
    // Delete and Enter in the tree.
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    // Escape, the close box and the close command: the unsaved-changes question decides.
    void reject() override;

private:
    void build_actions();
    void build_layout();
    void take_captions();

    QTreeWidgetItem* add_items(ftp_profile* entry, QTreeWidgetItem* parent, int index);
    void update_icon(QTreeWidgetItem* item);
    void select_item_quietly(QTreeWidgetItem* item);
    void current_item_changed(QTreeWidgetItem* item, QTreeWidgetItem* previous);
    // The unsaved-changes question: true when the action may go on (the flag is then cleared).
    bool may_leave_entry();

    void show_entry(ftp_profile* entry);
    // Stores the enabled controls into the entry; false (nothing stored) when the label is refused.
    bool store_entry(ftp_profile* entry);
    void update_commands();
    void set_status(int phrase);
    void set_login_fields_enabled(bool on);
    void set_modified() { modified_ = true; }

    void on_delete();
    bool on_save();
    void on_undo();
    void on_connect_command();
    void on_close();
    void on_help_command();
    void on_browse();
    void on_anonymous_clicked(bool checked);
    void on_port_changed();
    void on_encryption_chosen(int index);
    bool save_file();

    ftp_profile_tree& sites_;
    QString site_file_;
    const vxval& master_key_;
    ui_services& ui_;
    const vxlang* language_;

    // Nesting the tree view can lay out and free; entries below it stay in the file, unseen, and
    // the user is told once.
    static constexpr int max_shown_depth = 1000;
    int hidden_entries_ = 0;
    bool told_hidden_ = false;

    ftp_profile* current_ = nullptr;
    bool modified_ = false;
    bool follow_label_ = false;
    bool detect_asked_ = false;  // the user ticked the time-difference box since the entry was shown
    QList<ftp_profile*> connected_;  // entries connected from the dialog, the latest last
    // Entries made since the file was last written, and the entries whose edits the user chose
    // not to save, with the fields the file has for them (none for an entry never saved).
    QSet<const ftp_profile*> never_saved_;
    struct declined_entry {
        bool never_saved = false;
        std::shared_ptr<ftp_profile> saved;
    };
    QHash<const ftp_profile*, declined_entry> declined_;
    // Forgets pointers into a subtree that is about to be freed.
    void forget_subtree(const ftp_profile* top);
    QHash<const ftp_profile*, QTreeWidgetItem*> items_;

    QIcon group_icon_;
    QIcon group_open_icon_;
    QIcon site_icon_;
    QIcon bookmark_icon_;

    QWidget* tool_strip_;
    QMenuBar* menu_bar_;
    QMenu* site_menu_;
    QToolBar* tool_bar_;
    QAction* new_group_;
    QAction* new_site_;
    QAction* new_bookmark_;
    QAction* delete_;
    QAction* connect_;
    QAction* save_;
    QAction* undo_;
    QAction* close_;
    QAction* help_;

    QTreeWidget* tree_;
    QTabWidget* pages_;
    QWidget* basic_;
    QWidget* advanced_;
    QLabel* label_caption_;
    QLabel* host_caption_;
    QLabel* port_caption_;
    QLabel* user_caption_;
    QLabel* password_caption_;
    QLabel* directory_caption_;
    QLabel* local_caption_;
    QLabel* list_caption_;
    QLabel* list_mode_caption_;
    QComboBox* list_mode_;   // items carry their LIST_MODE_* value
    QLabel* charset_caption_;
    QComboBox* charset_;     // items carry the character set name ("" automatic)
    QLabel* commands_caption_;
    QLabel* encryption_caption_;
    QLineEdit* label_;
    QLineEdit* host_;
    QLineEdit* port_;
    QComboBox* encryption_;  // items carry their tls_mode
    int encryption_shown_ = 0;  // the tls_mode the box showed before the user's choice
    QCheckBox* anonymous_;
    QLineEdit* user_;
    QLineEdit* password_;
    QCheckBox* save_password_;
    QLineEdit* directory_;
    QLineEdit* local_dir_;
    QToolButton* browse_;
    QCheckBox* detect_time_;
    QLineEdit* list_;
    QPlainTextEdit* commands_;
    QPushButton* connect_button_;
    QPushButton* ok_button_;
    QPushButton* cancel_button_;
    QLabel* status_;
};
