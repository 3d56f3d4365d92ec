// The settings dialog: five pages (connection, firewall, files, logs, sounds) over the program's
// one settings object. Created once at start-up and shown again and again; every showing fills
// the controls from the settings. OK stores them, writes the settings file and then announces
// settings_applied; Cancel stores nothing.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

#include "config/settings_dialog_rules.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QShowEvent;
class QSpinBox;
class QStackedWidget;
class QTreeWidget;
class QWidget;
class global_ftp_settings;
class ui_services;
class vxlang;

class settings_dialog : public QDialog {
    Q_OBJECT
public:
    enum page { connection_page = 0, firewall_page = 1, files_page = 2, logs_page = 3, sounds_page = 4 };
    static constexpr int page_count = 5;

    // program_folder holds "ext.txt" (the file-types button opens it).
    settings_dialog(global_ftp_settings& settings, ui_services& ui, const vxlang* language, QString program_folder,
                    QWidget* parent = nullptr);

    // The help page of a page ("0400.html" ...); empty outside 0 to 4.
    static QString help_page(int page);
    // The title phrase of a page.
    static int title_phrase(int page);

    // Shows a page: its panel, its title and its tree node.
    void select_page(int page);
    int current_page() const;

    // Sets every control from the settings (signals held back). Showing the dialog does it.
    void load();

    // Asked with the help page of the visible page when Help is pressed. Unset, the page is
    // opened from the folder "help" of the program folder with the desktop.
    std::function<void(const QString& page)> on_help;

signals:
    // OK stored the controls and wrote the settings file: time to hand the settings to the
    // queue, the remote connection and the browsers.
    void settings_applied();

public slots:
    // OK: stores, writes the file, closes and announces; stays open with a message when the
    // firewall page is incomplete or the file cannot be written (the settings are then as
    // they were before OK).
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build_pages();
    void take_captions();
    void fill(const settings_dialog_values& values, bool firewall_fields);
    settings_dialog_values collect() const;
    void clamp_as_typed(QLineEdit* edit, int_range range);
    void firewall_type_changed(int type);
    void enable_firewall_fields(int type);
    void port_edited();
    // Opens a file of the program folder with the desktop; phrase 64 and the path when that fails.
    void open_in_program_folder(const QString& name);

    global_ftp_settings& settings_;
    ui_services& ui_;
    const vxlang* language_;
    QString program_folder_;
    bool password_edited_ = false;
    settings_dialog_values loaded_;  // what the last showing filled in

    QTreeWidget* tree_;
    QWidget* main_;
    QLabel* title_;
    QStackedWidget* pages_;
    QWidget* page_widgets_[page_count] = {};
    QPushButton* help_;
    QPushButton* ok_;
    QPushButton* cancel_;

    // Connection
    QCheckBox* passive_;
    QCheckBox* passive_to_port_;
    QGroupBox* threads_group_;
    QLabel* threads_label_;
    QSpinBox* threads_;
    QGroupBox* tries_group_;
    QLabel* tries_label_;
    QSpinBox* tries_;
    QGroupBox* idle_group_;
    QLineEdit* idle_;
    QGroupBox* queue_group_;
    QLabel* existing_label_;
    QComboBox* existing_action_;
    QLabel* download_limit_label_;
    QLineEdit* download_limit_;
    QLabel* upload_limit_label_;
    QLineEdit* upload_limit_;
    // Firewall
    QCheckBox* fw_enabled_;
    QLabel* fw_type_label_;
    QComboBox* fw_type_;
    QLabel* host_label_;
    QLineEdit* host_;
    QLabel* port_label_;
    QLineEdit* port_;
    QLabel* user_label_;
    QLineEdit* user_;
    QLabel* password_label_;
    QLineEdit* password_;
    QLabel* commands_label_;
    QPlainTextEdit* commands_;
    // Files
    QCheckBox* delete_confirmation_;
    QCheckBox* delete_recycle_;
    QCheckBox* sensitive_sort_;
    QCheckBox* set_file_time_;
    QGroupBox* sync_group_;
    QLabel* sync_label_;
    QLineEdit* sync_interval_;
    QGroupBox* file_types_group_;
    QLabel* file_types_label_;
    QPushButton* file_types_;
    // Logs
    QCheckBox* download_log_;
    QLabel* download_log_label_;
    QLineEdit* download_log_file_;
    QLabel* log_format_label_;
    QLineEdit* log_format_;
    QCheckBox* command_log_;
    QLabel* command_log_label_;
    QLineEdit* command_log_file_;
    QCheckBox* failure_popups_;
    // Sounds
    QCheckBox* sounds_[4];
};
