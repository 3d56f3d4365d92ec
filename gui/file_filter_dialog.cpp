/*
 * Lets the user edit a file filter in a modal dialog and draws the filter button in its plain or
 * active look. run fills the controls through load, shows the dialog and calls store only when it
 * was accepted, so a cancelled dialog leaves the filter as it was. Times cross between the
 * filter's UTC seconds and the pickers' local dates and times, sizes between bytes and whole
 * kilobytes, with leading_kib reading the typed text. load also remembers the loaded times and
 * what the pickers showed for them; store compares against both, so load has to come first for the
 * same filter.
 */
#include "gui/file_filter_dialog.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <cerrno>
#include <ctime>
#include <limits>

#include "browsers/file_filter.h"
#include "gui/gui_support.h"
#include "gui/icons.h"

namespace {

// The value's text (the record's values refresh their text form on reading).
QString text_of(const vxval& value) {
    // Reading needs a value that may change, and the caller's is const, so a copy is read. The
    // view is only used while the copy lives; fromUtf8 has made its own characters by the time the
    // function returns.
    vxval copy(value);
    const std::string_view bytes = copy.view();
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

// The include text is compared as it stands, not by what it would match: "*.*" or an empty text
// counts as active. A range counts as soon as its switch is on, whatever its limits are.
bool filter_is_active(const file_filter_data& filter) {
    return filter.time_filter || filter.size_filter || !text_of(filter.files_skip).isEmpty() ||
           text_of(filter.files_include) != QStringLiteral("*");
}

QIcon filter_button_icon(bool active) {
    QIcon icon;
    // One picture is drawn for each size, so the icon can offer a sharp one instead of scaling a
    // single drawing.
    for (int side : icon_sizes) {
        QPixmap canvas(side, side);
        canvas.fill(Qt::transparent);
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing);
        // All coordinates are fractions of the side, which keeps the shape the same at every size:
        // at 16 pixels the rim runs from x = 1.28 to 14.72 at y = 2.24.
        const double s = side;
        // A funnel: a wide rim narrowing to a short spout.
        QPainterPath funnel;
        funnel.moveTo(s * 0.08, s * 0.14);
        funnel.lineTo(s * 0.92, s * 0.14);
        funnel.lineTo(s * 0.58, s * 0.52);
        funnel.lineTo(s * 0.58, s * 0.84);
        funnel.lineTo(s * 0.42, s * 0.92);
        funnel.lineTo(s * 0.42, s * 0.52);
        funnel.closeSubpath();
        const QColor outline = active ? QColor(150, 70, 0) : QColor(70, 76, 84);
        const QColor fill = active ? QColor(245, 160, 30) : QColor(230, 232, 236);
        // The outline grows with the picture but never gets thinner than one pixel: 1 at a side of
        // 16, 2 at 32.
        p.setPen(QPen(outline, std::max(1.0, s / 16), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(fill);
        p.drawPath(funnel);
        if (active) {
            // A dot: some entries may be hidden.
            const double r = s * 0.17;
            // The dot reaches to 0.80 + 0.17 = 0.97 of the side, which leaves a narrow strip for
            // the outer half of its white outline.
            p.setPen(QPen(Qt::white, std::max(1.0, s / 20)));
            p.setBrush(QColor(200, 30, 30));
            p.drawEllipse(QPointF(s * 0.80, s * 0.78), r, r);
        }
        // The painter has to let go of the pixmap before the icon takes it.
        p.end();
        icon.addPixmap(canvas);
    }
    return icon;
}

// The active state is worked out once and picks both the picture and the hint, so the two cannot
// disagree.
filter_button_look filter_button_look_of(const file_filter_data& filter, const vxlang* language) {
    filter_button_look look;
    look.active = filter_is_active(filter);
    look.icon = filter_button_icon(look.active);
    look.hint = look.active ? phrase_or(language, 198, QStringLiteral("Filter (active)"))
                            : phrase_or(language, 145, QStringLiteral("Filter"));
    return look;
}

// An invalid date gives 0, which is also the first second of 1970, so a caller that must tell the
// two apart has to check the date itself. An invalid time counts as midnight, and milliseconds are
// dropped.
int32_t local_to_utc_seconds(const QDate& date, const QTime& time) {
    if (!date.isValid()) return 0;
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0: 15 March 2024 becomes 124, 2, 15.
    tm.tm_year = date.year() - 1900;
    tm.tm_mon = date.month() - 1;
    tm.tm_mday = date.day();
    const QTime t = time.isValid() ? time : QTime(0, 0);
    tm.tm_hour = t.hour();
    tm.tm_min = t.minute();
    tm.tm_sec = t.second();
    tm.tm_isdst = -1;  // the local rules decide whether summer time applies
    // mktime returns -1 on failure, but -1 is also a real result, the last second of 1969 in UTC.
    // errno tells them apart, and has to be cleared first because a successful call need not reset
    // it.
    errno = 0;
    const std::time_t utc = std::mktime(&tm);
    if (utc == static_cast<std::time_t>(-1) && errno != 0) {
        // Outside what the system can represent: the nearer end of the range.
        return date.year() < 1970 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    }
    // time_t may be wider than 32 bits, so the limits are checked before the cast; a plain cast
    // could turn a date after January 2038 into one long past.
    if (utc < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (utc > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(utc);
}

local_moment utc_seconds_to_local(int32_t seconds) {
    const std::time_t utc = seconds;
    std::tm tm{};
    // When the system cannot convert the value, the result is a fixed, valid moment, so the
    // callers can hand it to a picker without a check.
    if (!localtime_r(&utc, &tm)) return {QDate(1970, 1, 1), QTime(0, 0)};
    return {QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), QTime(tm.tm_hour, tm.tm_min, tm.tm_sec)};
}

// Reads ASCII digits up to the first other character: " 007 KB" gives 7, "12,5" gives 12, and "-5"
// or an empty text gives 0.
qint64 leading_kib(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace()) ++i;
    qint64 value = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
        value = value * 10 + (text[i].unicode() - '0');
        // Checked after each digit, so the value cannot overflow however long the text is. Ten
        // nines stop at the seventh digit, when 9999999 exceeds the limit.
        if (value > max_filter_kib) return max_filter_kib;
    }
    return value;
}

namespace {

// An ampersand in a caption marks the shortcut letter. A screen reader's name must not contain it,
// so "&From:" becomes "From:".
QString without_ampersand(QString text) {
    text.remove(QLatin1Char('&'));
    return text;
}

// Declared ahead of its definition because set_up_time_pickers, outside the unnamed namespace,
// calls it first.
QString time_format_with_seconds();

}  // namespace

void set_up_time_pickers(QWidget* owner, std::initializer_list<QDateEdit*> dates, std::initializer_list<QTimeEdit*> times) {
    const QString time_format = time_format_with_seconds();
    for (QDateEdit* d : dates) {
        d->setCalendarPopup(true);
        // Signed 32-bit seconds run from 13 December 1901, 20:45:52, to 19 January 2038, 03:14:07
        // UTC. The picker range stays inside these dates by whole days because the pickers work in
        // local time; local_to_utc_seconds clamps what still falls outside.
        d->setDateRange(QDate(1901, 12, 15), QDate(2038, 1, 18));
        d->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
        d->setMinimumWidth(design_px(owner, 120));
    }
    for (QTimeEdit* t : times) {
        t->setDisplayFormat(time_format);
        t->setMinimumWidth(design_px(owner, 100));
    }
}

namespace {

// The short locale format often lacks seconds, which would hide part of the stored time. They are
// put right after the minutes, so a trailing day-half mark stays last: "h:mm AP" becomes "h:mm:ss
// AP". A format that already has seconds is kept, and one without "mm" gives way to a plain
// 24-hour format.
QString time_format_with_seconds() {
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1Char('s'))) {
        const qsizetype minutes = format.indexOf(QStringLiteral("mm"));
        if (minutes >= 0) format.insert(minutes + 2, QStringLiteral(":ss"));
        else format = QStringLiteral("HH:mm:ss");
    }
    return format;
}

}  // namespace

// The group boxes are created first because they are the parents of the controls inside them; Qt
// deletes the children with their parents, so no destructor work is needed for them. The form ends
// up usable without load: mask "*", both ranges off, pickers at the current moment and default
// captions.
file_filter_form::file_filter_form(QWidget* parent)
    : QDialog(parent),
      group1_(new QGroupBox(this)),
      group3_(new QGroupBox(this)),
      group4_(new QGroupBox(this)),
      label1_(new QLabel(group1_)),
      label2_(new QLabel(group1_)),
      label5_(new QLabel(group3_)),
      label6_(new QLabel(group3_)),
      label7_(new QLabel(group4_)),
      label8_(new QLabel(group4_)),
      size_from_(new QLabel(group4_)),
      size_to_(new QLabel(group4_)),
      edit1_(new QLineEdit(group1_)),
      edit2_(new QLineEdit(group1_)),
      check1_(new QCheckBox(group3_)),
      picker1_(new QDateEdit(group3_)),
      picker2_(new QTimeEdit(group3_)),
      picker3_(new QDateEdit(group3_)),
      picker4_(new QTimeEdit(group3_)),
      button10_(new QPushButton(group3_)),
      check2_(new QCheckBox(group4_)),
      edit5_(new QLineEdit(group4_)),
      edit6_(new QLineEdit(group4_)),
      button3_(new QPushButton(this)),
      button2_(new QPushButton(this)),
      button1_(new QPushButton(this)) {
    setObjectName(QStringLiteral("TFileFilterForm"));
    use_dialog_frame(this);
    setModal(true);
    const std::pair<QObject*, const char*> names[] = {
        {group1_, "GroupBox1"},   {group3_, "GroupBox3"},   {group4_, "GroupBox4"},   {label1_, "Label1"},
        {label2_, "Label2"},      {label5_, "Label5"},      {label6_, "Label6"},      {label7_, "Label7"},
        {label8_, "Label8"},      {size_from_, "lSizeFrom"}, {size_to_, "lSizeTo"},    {edit1_, "Edit1"},
        {edit2_, "Edit2"},        {check1_, "CheckBox1"},   {picker1_, "DateTimePicker1"},
        {picker2_, "DateTimePicker2"}, {picker3_, "DateTimePicker3"}, {picker4_, "DateTimePicker4"},
        {button10_, "Button10"},  {check2_, "CheckBox2"},   {edit5_, "Edit5"},        {edit6_, "Edit6"},
        {button3_, "Button3"},    {button2_, "Button2"},    {button1_, "Button1"},
    };
    for (const auto& [object, name] : names) object->setObjectName(QString::fromLatin1(name));

    // Captions come from a phrase table; as plain text, a phrase with markup characters is shown
    // literally.
    for (QLabel* l : {label1_, label2_, label5_, label6_, label7_, label8_, size_from_, size_to_})
        l->setTextFormat(Qt::PlainText);
    // The buddy is the field that gets the focus when the shortcut letter in the label is pressed.
    // The two unit labels have none.
    label1_->setBuddy(edit1_);
    label2_->setBuddy(edit2_);
    label5_->setBuddy(picker1_);
    label6_->setBuddy(picker3_);
    size_from_->setBuddy(edit5_);
    size_to_->setBuddy(edit6_);

    set_up_time_pickers(this, {picker1_, picker3_}, {picker2_, picker4_});
    for (QLineEdit* e : {edit5_, edit6_}) {
        e->setAlignment(Qt::AlignRight);
        e->setMaxLength(10);
        e->setFixedWidth(design_px(this, 90));
        // textEdited is sent for typing but not for setText, so the correction made by
        // normalise_size_field does not call it again.
        connect(e, &QLineEdit::textEdited, this, [this, e] { normalise_size_field(e); });
    }
    edit1_->setMinimumWidth(design_px(this, 360));

    auto* names_layout = new QVBoxLayout(group1_);
    names_layout->setSpacing(design_px(this, 4));
    names_layout->addWidget(label1_);
    names_layout->addWidget(edit1_);
    names_layout->addSpacing(design_px(this, 4));
    names_layout->addWidget(label2_);
    names_layout->addWidget(edit2_);

    auto* time_layout = new QGridLayout(group3_);
    time_layout->setHorizontalSpacing(design_px(this, 8));
    time_layout->setVerticalSpacing(design_px(this, 6));
    time_layout->addWidget(check1_, 0, 0, 1, 4);
    time_layout->addWidget(label5_, 1, 0);
    time_layout->addWidget(picker1_, 1, 1);
    time_layout->addWidget(picker2_, 1, 2);
    time_layout->addWidget(label6_, 2, 0);
    time_layout->addWidget(picker3_, 2, 1);
    time_layout->addWidget(picker4_, 2, 2);
    time_layout->addWidget(button10_, 2, 4, Qt::AlignRight);
    // Column 3 takes the spare width and so pushes the Now button in column 4 to the right edge.
    time_layout->setColumnStretch(3, 1);

    auto* size_layout = new QGridLayout(group4_);
    size_layout->setHorizontalSpacing(design_px(this, 8));
    size_layout->setVerticalSpacing(design_px(this, 6));
    size_layout->addWidget(check2_, 0, 0, 1, 7);
    size_layout->addWidget(size_from_, 1, 0);
    size_layout->addWidget(edit5_, 1, 1);
    size_layout->addWidget(label7_, 1, 2);
    size_layout->addItem(new QSpacerItem(design_px(this, 16), 1), 1, 3);
    size_layout->addWidget(size_to_, 1, 4);
    size_layout->addWidget(edit6_, 1, 5);
    size_layout->addWidget(label8_, 1, 6);
    // No control is in column 7; it takes the spare width and keeps both size fields together at
    // the left.
    size_layout->setColumnStretch(7, 1);

    const QSize button(design_px(this, 90), design_px(this, 25));
    for (QPushButton* b : {button3_, button2_, button1_}) {
        b->setMinimumSize(button);
        // Qt would otherwise hand the default role to Reset or Cancel when one of them has the
        // focus, and Enter would no longer mean OK there.
        b->setAutoDefault(false);
    }
    button2_->setDefault(true);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(button3_);
    bottom->addStretch(1);
    bottom->addWidget(button2_);
    bottom->addWidget(button1_);

    auto* form = new QVBoxLayout(this);
    const int margin = design_px(this, 10);
    form->setContentsMargins(margin, margin, margin, margin);
    form->setSpacing(design_px(this, 8));
    form->addWidget(group1_);
    form->addWidget(group3_);
    form->addWidget(group4_);
    form->addSpacing(design_px(this, 4));
    form->addLayout(bottom);
    // The dialog keeps to the size its layout asks for, so it follows longer captions set later by
    // take_captions and cannot be resized by hand.
    form->setSizeConstraint(QLayout::SetFixedSize);

    // Tab order follows the layout: masks, time range, size range, then the bottom row.
    QWidget* order[] = {edit1_,  edit2_,  check1_, picker1_, picker2_, picker3_, picker4_, button10_,
                        check2_, edit5_, edit6_,  button3_, button2_, button1_};
    // Each call links one neighbouring pair; the 14 controls need 13 calls, made in order so that
    // they form one chain.
    for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

    // Enabling hangs on toggled, which is also sent when code changes the state, so
    // clear_for_reset greys out the controls without calling these methods.
    connect(check1_, &QCheckBox::toggled, this, [this](bool on) { enable_time_controls(on); });
    connect(check2_, &QCheckBox::toggled, this, [this](bool on) { enable_size_controls(on); });
    connect(button10_, &QPushButton::clicked, this, [this] { set_pickers_to_now(); });
    // Reset clears the form and leaves the dialog open: OK applies it, Cancel keeps the filter.
    connect(button3_, &QPushButton::clicked, this, [this] { clear_for_reset(); });
    connect(button2_, &QPushButton::clicked, this, &QDialog::accept);
    connect(button1_, &QPushButton::clicked, this, &QDialog::reject);

    // At creation: no target, ranges off, pickers at the current moment.
    {
        const QSignalBlocker b1(edit1_), b2(edit5_), b3(edit6_);
        edit1_->setText(QStringLiteral("*"));
        edit5_->setText(QStringLiteral("0"));
        edit6_->setText(QStringLiteral("0"));
    }
    set_pickers_to_now();
    // The check boxes start unchecked and have sent no toggled signal yet, so the controls are
    // disabled by hand here.
    enable_time_controls(false);
    enable_size_controls(false);
    take_captions(nullptr);
}

// Sets texts only, so it can be called again at any time, for example after a language change,
// without touching what the user entered.
void file_filter_form::take_captions(const vxlang* language) {
    setWindowTitle(phrase_or(language, 199, QStringLiteral("Filter")));
    group1_->setTitle(phrase_or(language, 146, QStringLiteral("File Names")));
    label1_->setText(phrase_or(language, 147, QStringLiteral("Show (masks separated by semicolons):")));
    label2_->setText(phrase_or(language, 148, QStringLiteral("Hide (masks separated by semicolons):")));
    group3_->setTitle(phrase_or(language, 149, QStringLiteral("Modification Time")));
    check1_->setText(phrase_or(language, 150, QStringLiteral("Filter by modification time")));
    button10_->setText(phrase_or(language, 151, QStringLiteral("Now")));
    label5_->setText(phrase_or(language, 152, QStringLiteral("From:")));
    label6_->setText(phrase_or(language, 153, QStringLiteral("To:")));
    group4_->setTitle(phrase_or(language, 154, QStringLiteral("Size")));
    check2_->setText(phrase_or(language, 155, QStringLiteral("Filter by size")));
    button1_->setText(phrase_or(language, 156, QStringLiteral("Cancel")));
    button2_->setText(phrase_or(language, 157, QStringLiteral("OK")));
    const QString unit = phrase_or(language, 158, QStringLiteral("KB"));
    label7_->setText(unit);
    label8_->setText(unit);
    // The size labels reuse the time range's captions, so these lines have to follow the ones that
    // set label5_ and label6_.
    size_from_->setText(label5_->text());
    size_to_->setText(label6_->text());
    button3_->setText(phrase_or(language, 189, QStringLiteral("Reset")));

    const QString date = phrase_or(language, 570, QStringLiteral("date"));
    const QString time = phrase_or(language, 571, QStringLiteral("time"));
    // Joins a caption with what its field holds, since one label serves two pickers: "From: date"
    // and "From: time". The size fields put the group title in front, as in "Size From: KB", to
    // set them apart from the time range.
    auto spoken = [](const QString& label, const QString& what) {
        return without_ampersand(label) + QLatin1Char(' ') + what;
    };
    edit1_->setAccessibleName(without_ampersand(label1_->text()));
    edit2_->setAccessibleName(without_ampersand(label2_->text()));
    picker1_->setAccessibleName(spoken(label5_->text(), date));
    picker2_->setAccessibleName(spoken(label5_->text(), time));
    picker3_->setAccessibleName(spoken(label6_->text(), date));
    picker4_->setAccessibleName(spoken(label6_->text(), time));
    edit5_->setAccessibleName(spoken(group4_->title() + QLatin1Char(' ') + size_from_->text(), unit));
    edit6_->setAccessibleName(spoken(group4_->title() + QLatin1Char(' ') + size_to_->text(), unit));
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{check1_, check2_, button10_, button3_,
                                                                       button2_, button1_})
        b->setAccessibleName(without_ampersand(b->text()));
    for (QGroupBox* g : {group1_, group3_, group4_}) g->setAccessibleName(without_ampersand(g->title()));
    for (QLabel* l : {label1_, label2_, label5_, label6_, label7_, label8_, size_from_, size_to_})
        l->setAccessibleName(without_ampersand(l->text()));
}

// Only the enabling changes. The pickers keep their values while greyed out and store writes them
// all the same, so switching a range off and on again does not lose its limits.
void file_filter_form::enable_time_controls(bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{picker1_, picker2_, picker3_, picker4_, label5_, label6_})
        w->setEnabled(on);
}

void file_filter_form::enable_size_controls(bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{edit5_, edit6_, label7_, label8_, size_from_, size_to_})
        w->setEnabled(on);
}

// Rewrites the field to the number it stands for while the user types: "" becomes "0", "05"
// becomes "5", "12a" becomes "12" and "5000000" becomes "4194303".
void file_filter_form::normalise_size_field(QLineEdit* edit) {
    const QString whole = QString::number(leading_kib(edit->text()));
    // setText moves the cursor to the end, so a text that is already in its final form is left
    // alone and can be edited in the middle.
    if (edit->text() == whole) return;
    const QSignalBlocker blocker(edit);
    edit->setText(whole);
}

// The way through UTC seconds and back drops the milliseconds of the current time, so the pickers
// hold a moment the filter can store exactly.
void file_filter_form::set_pickers_to_now() {
    const local_moment now = utc_seconds_to_local(local_to_utc_seconds(QDate::currentDate(), QTime::currentTime()));
    for (QDateEdit* d : {picker1_, picker3_}) d->setDate(now.date);
    for (QTimeEdit* t : {picker2_, picker4_}) t->setTime(now.time);
}

void file_filter_form::load(const file_filter_data& filter) {
    // Keeps text changes made by loading from reaching listeners as if they were edits. The check
    // boxes are left out on purpose: their toggled signal drives the enabling.
    const QSignalBlocker blockers[] = {QSignalBlocker(edit1_), QSignalBlocker(edit2_), QSignalBlocker(edit5_),
                                       QSignalBlocker(edit6_)};
    edit1_->setText(text_of(filter.files_include));
    edit2_->setText(text_of(filter.files_skip));
    loaded_start_ = filter.time_start;
    loaded_end_ = filter.time_end;
    // Times never set (0, the first start) are offered as today, from its start to now,
    // not as 1 January 1970.
    const local_moment now = utc_seconds_to_local(local_to_utc_seconds(QDate::currentDate(), QTime::currentTime()));
    // Both times must be 0. A single 0 is taken as a real limit and shown as that moment in local
    // time.
    const bool never_set = filter.time_start == 0 && filter.time_end == 0;
    const local_moment start = never_set ? local_moment{now.date, QTime(0, 0)} : utc_seconds_to_local(filter.time_start);
    const local_moment end = never_set ? now : utc_seconds_to_local(filter.time_end);
    shown_start_ = start;
    shown_end_ = end;
    picker1_->setDate(start.date);
    picker2_->setTime(start.time);
    picker3_->setDate(end.date);
    picker4_->setTime(end.time);
    // The toggled handlers set the enabling; set it also when the state does not change.
    check1_->setChecked(filter.time_filter != 0);
    enable_time_controls(filter.time_filter != 0);
    check2_->setChecked(filter.size_filter != 0);
    enable_size_controls(filter.size_filter != 0);
    // Whole kilobytes, rounded down.
    edit5_->setText(QString::number(static_cast<qint64>(std::min<uint64_t>(filter.size_start / 1024, max_filter_kib))));
    // The limit is applied before the cast to a signed type. A size that is not a whole number of
    // kilobytes loses the rest once stored: 1536 bytes are shown as 1 and written back as 1024.
    edit6_->setText(QString::number(static_cast<qint64>(std::min<uint64_t>(filter.size_end / 1024, max_filter_kib))));
}

int32_t file_filter_form::picked_utc(const QDateEdit* date, const QTimeEdit* time, int32_t loaded,
                                     const local_moment& shown) const {
    // Local time alone can be ambiguous: in the night the clocks go back, 02:30 may stand for two
    // moments an hour apart, and converting it could pick the other one. Before any load the
    // remembered date is invalid and matches no picker, so the pickers are converted.
    if (shown.date == date->date() && shown.time == time->time()) return loaded;
    return local_to_utc_seconds(date->date(), time->time());
}

void file_filter_form::store(file_filter_data& filter) const {
    const QByteArray include = edit1_->text().toUtf8();
    const QByteArray skip = edit2_->text().toUtf8();
    filter.files_include.assign_bytes(include.constData(), static_cast<int>(include.size()));
    filter.files_skip.assign_bytes(skip.constData(), static_cast<int>(skip.size()));
    // The compiled lists are optional. They are built from the texts assigned just above, so this
    // has to come after the assignments or the lists would still match by the old masks.
    if (filter.files_include_list) file_filter_data::compile_mask_list(filter.files_include, *filter.files_include_list);
    if (filter.files_skip_list) file_filter_data::compile_mask_list(filter.files_skip, *filter.files_skip_list);
    filter.time_filter = check1_->isChecked() ? 1 : 0;
    filter.time_start = picked_utc(picker1_, picker2_, loaded_start_, shown_start_);
    filter.time_end = picked_utc(picker3_, picker4_, loaded_end_, shown_end_);
    filter.size_filter = check2_->isChecked() ? 1 : 0;
    // Widened to 64 bits before multiplying. The largest entry gives 4194303 * 1024 = 4294966272
    // bytes, which still fits 32 unsigned bits.
    filter.size_start = static_cast<uint64_t>(leading_kib(edit5_->text())) * 1024;
    filter.size_end = static_cast<uint64_t>(leading_kib(edit6_->text())) * 1024;
}

// Afterwards filter_is_active would find nothing active in the stored filter. The pickers and the
// size fields keep their values; only their switches go off.
void file_filter_form::clear_for_reset() {
    const QSignalBlocker b1(edit1_), b2(edit2_);
    edit1_->setText(QStringLiteral("*"));
    edit2_->clear();
    check1_->setChecked(false);
    check2_->setChecked(false);
}

// Each run starts from the given filter, so a form can be used again and entries from an earlier
// cancelled run do not come back.
bool file_filter_form::run(file_filter_data& filter) {
    load(filter);
    if (parentWidget()) centre_over_window(this, parentWidget()->window());
    else centre_on_screen(this);
    edit1_->setFocus(Qt::OtherFocusReason);
    if (exec() != QDialog::Accepted) return false;
    store(filter);
    return true;
}
