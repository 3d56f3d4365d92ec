// The file filter dialog of a browser: the include and skip masks, a modification-time range
// picked in local time and kept in UTC, and a size range in whole kilobytes; plus the look of
// the browser's filter button.
#pragma once

#include <QDate>
#include <QDialog>
#include <QIcon>
#include <QString>
#include <QTime>
#include <cstdint>
#include <initializer_list>

class QCheckBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimeEdit;
class vxlang;
struct file_filter_data;

// True when the filter may hide a file: a range is on, the skip text is not empty or the include
// text is not exactly "*".
bool filter_is_active(const file_filter_data& filter);

// The filter button's picture and hint: the marked funnel with phrase 198 while the filter is
// active, the plain funnel with phrase 145 otherwise.
struct filter_button_look {
    bool active = false;
    QIcon icon;
    QString hint;
};
filter_button_look filter_button_look_of(const file_filter_data& filter, const vxlang* language);
QIcon filter_button_icon(bool active);

// Local date and time of day to UTC Unix seconds by the system's local-time rules (TZ), clamped
// to the 32-bit range the filter keeps; and back.
struct local_moment {
    QDate date;
    QTime time;
};
int32_t local_to_utc_seconds(const QDate& date, const QTime& time);
local_moment utc_seconds_to_local(int32_t seconds);
// Sets up the date and time pickers of a time filter: the range a 32-bit UTC time can hold in
// every time zone, the locale's short date, its time with seconds, widths scaled for owner.
void set_up_time_pickers(QWidget* owner, std::initializer_list<QDateEdit*> dates, std::initializer_list<QTimeEdit*> times);

// Sizes are whole kilobytes whose byte count fits 32 bits (what the settings keep).
inline constexpr qint64 max_filter_kib = 4194303;
// The whole number a size field's text starts with (leading blanks skipped), clamped to
// max_filter_kib; 0 when the text does not start with a digit.
qint64 leading_kib(const QString& text);

class file_filter_form : public QDialog {
    Q_OBJECT
public:
    explicit file_filter_form(QWidget* parent = nullptr);

    // Captions from the phrase table (English defaults stay where a phrase is missing).
    void take_captions(const vxlang* language);

    // Sets the controls from the filter, runs the dialog modally and, on OK or Reset, writes
    // the filter back (texts, ranges and the two compiled file mask lists). True when the
    // filter was written: the caller then refreshes its filter button and shows its folder
    // again through the filter. Cancel or closing the window writes nothing.
    bool run(file_filter_data& filter);

    // The two halves of run, for owners that show the dialog themselves.
    void load(const file_filter_data& filter);
    void store(file_filter_data& filter) const;

    // Clears the masks and the two range switches as Reset does, without closing.
    void clear_for_reset();
    // All four pickers to the current local date and time.
    void set_pickers_to_now();

    QLineEdit* include_edit() const { return edit1_; }
    QLineEdit* skip_edit() const { return edit2_; }
    QCheckBox* time_check() const { return check1_; }
    QDateEdit* start_date() const { return picker1_; }
    QTimeEdit* start_time() const { return picker2_; }
    QDateEdit* end_date() const { return picker3_; }
    QTimeEdit* end_time() const { return picker4_; }
    QCheckBox* size_check() const { return check2_; }
    QLineEdit* size_start_edit() const { return edit5_; }
    QLineEdit* size_end_edit() const { return edit6_; }
    QPushButton* now_button() const { return button10_; }
    QPushButton* reset_button() const { return button3_; }
    QPushButton* ok_button() const { return button2_; }
    QPushButton* cancel_button() const { return button1_; }

private:
    void enable_time_controls(bool on);
    void enable_size_controls(bool on);
    void normalise_size_field(QLineEdit* edit);
    // The picker pair's moment in UTC; the loaded value when the pair still shows it (an hour
    // that repeats when the clocks go back must not move by itself).
    int32_t picked_utc(const QDateEdit* date, const QTimeEdit* time, int32_t loaded, const local_moment& shown) const;

    QGroupBox* group1_;
    QGroupBox* group3_;
    QGroupBox* group4_;
    QLabel* label1_;
    QLabel* label2_;
    QLabel* label5_;
    QLabel* label6_;
    QLabel* label7_;
    QLabel* label8_;
    QLabel* size_from_;
    QLabel* size_to_;
    QLineEdit* edit1_;
    QLineEdit* edit2_;
    QCheckBox* check1_;
    QDateEdit* picker1_;
    QTimeEdit* picker2_;
    QDateEdit* picker3_;
    QTimeEdit* picker4_;
    QPushButton* button10_;
    QCheckBox* check2_;
    QLineEdit* edit5_;
    QLineEdit* edit6_;
    QPushButton* button3_;
    QPushButton* button2_;
    QPushButton* button1_;

    int32_t loaded_start_ = 0;
    int32_t loaded_end_ = 0;
    // What the pickers showed for them: an untouched picker keeps the loaded value.
    local_moment shown_start_;
    local_moment shown_end_;
};
