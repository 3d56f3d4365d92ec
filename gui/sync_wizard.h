// The synchronization wizard: four pages (load a job file, folders and rules, filters, save
// and start) over one job that lives as long as the window. Created once and shown again for
// every synchronization; every opening starts from the defaults with the browsers' folders.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>

#include "sync/dir_sync_settings.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimeEdit;
class ui_services;
class vxlang;

class sync_wizard : public QDialog {
    Q_OBJECT
public:
    sync_wizard(ui_services& ui, const vxlang* language, QWidget* parent = nullptr);

    // The remote "Browse" button: the chosen remote folder, empty when cancelled. The button is
    // disabled while this is not set.
    std::function<QString(QWidget* parent, const QString& current)> pick_remote_folder;
    // The queue engine's transfer type (2 automatic): the run's own type is offered only then.
    std::function<int()> queue_transfer_type;
    // Where "help/0360.html" is found (the program folder).
    QString program_folder;

    // The window's Synchronize command: without a logged-in connection a warning (phrase 284)
    // and nothing else; otherwise start. True when the user finished the wizard.
    bool open_for(bool logged_in, const QString& local_folder, const QString& remote_folder);
    // Resets to the defaults with these folders, centres over the parent and shows the wizard
    // modally. True when the user finished it: job() then holds the run's settings.
    bool start(const QString& local_folder, const QString& remote_folder);
    // The reset that start does, without showing.
    void reset(const QString& local_folder, const QString& remote_folder);
    const dir_sync_settings_ex& job() const { return job_; }

    int page() const { return page_; }
    void show_page(int page);

    // The wizard's controls into a job, and a job into the controls (under signal blockers).
    void store_controls(dir_sync_settings_ex& job) const;
    void fill_controls(const dir_sync_settings_ex& job);

private:
    void take_captions();
    void next();
    void back();
    void finish();
    void load_file();
    void save_file();
    void choose_local();
    void choose_remote();
    void open_help();
    void delete_extra_clicked(bool checked);
    void apply_enabling();
    void enable_time_controls(bool on);
    void enable_size_controls(bool on);
    void set_pickers_to_now();
    bool automatic_type() const;

    ui_services& ui_;
    const vxlang* language_;
    dir_sync_settings_ex job_;
    int page_ = 0;
    // The moments the pickers were filled with: a pair still showing one keeps it exactly (an
    // hour that repeats when the clocks go back must not move by itself).
    int32_t loaded_start_ = 0;
    int32_t loaded_end_ = 0;

    QLabel* title_;
    QStackedWidget* pages_;
    // Page 0
    QLabel* lLoadFile_;
    QPushButton* bLoadFile_;
    // Page 1
    QGroupBox* gbLocalSelect_;
    QLineEdit* eLocalFolder_;
    QPushButton* bLocalSelect_;
    QGroupBox* gbRemoteSelect_;
    QLineEdit* eRemoteFolder_;
    QPushButton* bRemoteSelect_;
    QGroupBox* gbDirection_;
    QComboBox* cbDirection_;
    QCheckBox* cbRecursive_;
    QGroupBox* gbOverwrite_;
    QComboBox* comboMissingOverwrite_;
    QGroupBox* gbOverwriteRules_;
    QLabel* lTime_;
    QLabel* lSize_;
    QComboBox* comboTime_;
    QComboBox* comboSize_;
    QCheckBox* cbDeleteExtra_;
    // Page 2
    QGroupBox* gbNameFilter_;
    QLabel* lInclude_;
    QLabel* lSkip_;
    QLineEdit* eInclude_;
    QLineEdit* eSkip_;
    QGroupBox* gbDirectoryFilter_;
    QLabel* lDirInclude_;
    QLabel* lDirSkip_;
    QLineEdit* eDirInclude_;
    QLineEdit* eDirSkip_;
    QGroupBox* gbTimeFilter_;
    QCheckBox* cbTimeFilterEnabled_;
    QPushButton* bPutCurrDate_;
    QLabel* lTimeStart_;
    QLabel* lTimeEnd_;
    QDateEdit* dtStartDate_;
    QDateEdit* dtEndDate_;
    QTimeEdit* dtStartTime_;
    QTimeEdit* dtEndTime_;
    QGroupBox* gbSizeFilter_;
    QCheckBox* cbSizeFilterEnabled_;
    QLabel* lSizeFrom_;
    QLabel* lSizeTo_;
    QLineEdit* eSizeStart_;
    QLineEdit* eSizeEnd_;
    QLabel* lKb1_;
    QLabel* lKb2_;
    QGroupBox* gbMiscFilter_;
    QLabel* lTransfer_;
    QLabel* lLink_;
    QComboBox* comboTransfer_;
    QComboBox* comboLink_;
    // Page 3
    QLabel* lSaveFile_;
    QPushButton* bSaveFile_;
    // Bottom bar
    QPushButton* butHelp_;
    QPushButton* bBack_;
    QPushButton* bNext_;
    QPushButton* bClose_;
};
