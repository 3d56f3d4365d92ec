/*
 * Lets the user edit Unix permission bits in three linked forms: check boxes, an octal field and a
 * line of letters. working_ holds the mode being edited; box_clicked and octal_edited fold the
 * user's change into it, and the show methods write it back to the controls. run loads the
 * entries, shows the dialog and returns a choice only if it was accepted and applies finds
 * something to do. The permission rules themselves come from the perm_ functions; this code
 * carries values between them and the controls.
 */
#include "gui/file_permissions_dialog.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QValidator>
#include <QVBoxLayout>

#include "browsers/file_node.h"
#include "browsers/permission_rules.h"
#include "gui/gui_support.h"

namespace {

// The numeric field takes octal digits only, up to its length.
class octal_validator : public QValidator {
public:
    octal_validator(bool special_bits, QObject* parent) : QValidator(parent), special_bits_(special_bits) {}
    // There is no intermediate state: the line edit refuses a keystroke that makes the text
    // invalid, so octal_edited only gets texts the rule accepts.
    State validate(QString& input, int&) const override {
        return perm_octal_field_accepts(input.toStdString(), special_bits_) ? Acceptable : Invalid;
    }

private:
    bool special_bits_;
};

QString text_of(const std::string& s) { return QString::fromStdString(s); }

// A caption such as "Numeric value:" is used as a spoken name without its colon.
QString without_colon(QString text) {
    text = text.trimmed();
    if (text.endsWith(QLatin1Char(':'))) text.chop(1);
    return text;
}

// An entry's place in the table is its bit number: entry 8 is owner read, 1 << 8 = octal 0400. The
// phrases for read, write and execute are shared by the three groups, so only the object name is
// unique.
struct box_spec {
    const char* name;
    int phrase;
    const char* fallback;
};

// By bit, 0x001 first.
constexpr box_spec box_specs[12] = {
    {"uaOtherExe", 84, "Execute"},     {"uaOtherWrite", 83, "Write"},     {"uaOtherRead", 82, "Read"},
    {"uaGroupExe", 84, "Execute"},     {"uaGroupWrite", 83, "Write"},     {"uaGroupRead", 82, "Read"},
    {"uaOwnerExe", 84, "Execute"},     {"uaOwnerWrite", 83, "Write"},     {"uaOwnerRead", 82, "Read"},
    {"uaStickyBit", 85, "Sticky bit"}, {"uaGroupExeBit", 86, "Set group ID"}, {"uaOwnerExeBit", 87, "Set user ID"},
};

}  // namespace

file_permissions_dialog::file_permissions_dialog(const vxlang* language, bool special_bits, QWidget* parent)
    : QDialog(parent), language_(language), special_bits_(special_bits) {
    setObjectName(QStringLiteral("TFilePropsForm"));
    use_dialog_frame(this);
    setWindowTitle(phrase_or(language, 95, QStringLiteral("File Permissions")));

    auto* top = new QVBoxLayout(this);
    top->setSizeConstraint(QLayout::SetFixedSize);

    multi_label_ = new QLabel(this);
    multi_label_->setObjectName(QStringLiteral("MultiFileLabel"));
    multi_label_->setTextFormat(Qt::PlainText);
    multi_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(multi_label_);

    panel_ = new QGroupBox(phrase_or(language, 91, QStringLiteral("Permissions")), this);
    panel_->setObjectName(QStringLiteral("uaPanel"));
    auto* groups = new QHBoxLayout(panel_);
    struct group_spec {
        const char* name;
        int phrase;
        const char* fallback;
        // Bit numbers, used as indexes into box_specs and boxes_. The three groups together name
        // each bit from 0 to 11 exactly once; show_boxes relies on this, as it uses every box
        // without a null check.
        int read, write, exe, special;
    };
    const group_spec group_specs[3] = {{"uaOwnerGB", 92, "Owner", 8, 7, 6, 11},
                                       {"uaGroupGB", 93, "Group", 5, 4, 3, 10},
                                       {"uaOtherGB", 94, "Others", 2, 1, 0, 9}};
    QWidget* previous = nullptr;
    for (const group_spec& g : group_specs) {
        const QString group_title = phrase_or(language, g.phrase, QString::fromLatin1(g.fallback));
        auto* gb = new QGroupBox(group_title, panel_);
        gb->setObjectName(QString::fromLatin1(g.name));
        auto* column = new QVBoxLayout(gb);
        for (int bit : {g.read, g.write, g.exe, g.special}) {
            const box_spec& spec = box_specs[bit];
            const QString caption = phrase_or(language, spec.phrase, QString::fromLatin1(spec.fallback));
            auto* box = new QCheckBox(caption, gb);
            box->setObjectName(QString::fromLatin1(spec.name));
            // Three boxes share each caption: the group names them apart for a screen reader.
            box->setAccessibleName(group_title + QStringLiteral(": ") + caption);
            // The three special bits stay visible but cannot be clicked when they are not
            // supported.
            if (bit >= 9) box->setEnabled(special_bits);
            // clicked comes from the user and not from setChecked, so show_boxes can set the boxes
            // without starting another round.
            connect(box, &QCheckBox::clicked, this, [this] { box_clicked(); });
            column->addWidget(box);
            boxes_[static_cast<size_t>(bit)] = box;
            if (previous) setTabOrder(previous, box);
            previous = box;
        }
        groups->addWidget(gb);
    }
    top->addWidget(panel_);

    auto* row = new QHBoxLayout;
    label2_ = new QLabel(phrase_or(language, 88, QStringLiteral("Numeric value:")), this);
    label2_->setObjectName(QStringLiteral("uaLabel2"));
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("uaEdit"));
    // Three octal digits cover owner, group and others; a fourth, in front, holds the special
    // bits.
    edit_->setMaxLength(special_bits ? 4 : 3);
    // The field is the validator's parent and deletes it.
    edit_->setValidator(new octal_validator(special_bits, edit_));
    edit_->setAccessibleName(without_colon(label2_->text()));
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    edit_->setFont(fixed);
    edit_->setFixedWidth(edit_->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + design_px(this, 14));
    label2_->setBuddy(edit_);
    connect(edit_, &QLineEdit::textEdited, this, [this](const QString& t) { octal_edited(t); });
    label3_ = new QLabel(phrase_or(language, 89, QStringLiteral("As text:")), this);
    label3_->setObjectName(QStringLiteral("uaLabel3"));
    label_text_ = new QLabel(this);
    label_text_->setObjectName(QStringLiteral("uaLabelText"));
    label_text_->setFont(fixed);
    label_text_->setTextFormat(Qt::PlainText);
    label_text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Read out by its text (the permissions as letters), described by its caption.
    label_text_->setAccessibleDescription(without_colon(label3_->text()));
    row->addWidget(label2_);
    row->addWidget(edit_);
    row->addSpacing(design_px(this, 16));
    row->addWidget(label3_);
    row->addWidget(label_text_);
    row->addStretch(1);
    top->addLayout(row);
    // previous is now the last box of the last group, so the tab order goes on from there to the
    // octal field.
    setTabOrder(previous, edit_);

    recursive_panel_ = new QWidget(this);
    recursive_panel_->setObjectName(QStringLiteral("RecursivePanel"));
    auto* rec = new QHBoxLayout(recursive_panel_);
    rec->setContentsMargins(0, 0, 0, 0);
    recursive_box_ = new QCheckBox(phrase_or(language, 81, QStringLiteral("Apply to all subfolders and files")),
                                   recursive_panel_);
    recursive_box_->setObjectName(QStringLiteral("RecursiveCheckBox"));
    rec->addWidget(recursive_box_);
    top->addWidget(recursive_panel_);
    setTabOrder(edit_, recursive_box_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ok_ = new QPushButton(phrase_or(language, 13, QStringLiteral("OK")), this);
    ok_->setObjectName(QStringLiteral("OKButton"));
    ok_->setDefault(true);
    ok_->setAutoDefault(true);
    cancel_ = new QPushButton(phrase_or(language, 47, QStringLiteral("Cancel")), this);
    cancel_->setObjectName(QStringLiteral("CancelButton"));
    cancel_->setAutoDefault(false);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    top->addLayout(buttons);
    setTabOrder(recursive_box_, ok_);
    setTabOrder(ok_, cancel_);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    // An empty load brings the controls and the state into step before the first real one. With no
    // entries, applies returns false.
    load({});
}

// Copies what it needs from the entries and keeps no pointer to them. Null entries are skipped and
// not counted. With several entries, the first one supplies the starting mode and the file or
// folder kind.
void file_permissions_dialog::load(const std::vector<const vxfile_node*>& entries) {
    std::vector<const vxfile_node*> listed;
    for (const vxfile_node* e : entries)
        if (e) listed.push_back(e);
    entry_count_ = listed.size();
    const vxfile_node* primary = listed.empty() ? nullptr : listed.front();
    primary_is_dir_ = primary && primary->is_dir;
    primary_attributes_ = primary ? primary->attributes : 0;
    working_ = perm_start_mode(primary_attributes_, special_bits_);
    changed_ = false;

    if (listed.size() == 1) {
        vxval name(primary->name);
        const std::string_view bytes = name.view();
        multi_label_->setText(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
    } else {
        // The phrase follows the number directly and brings its own leading space, as in "3
        // entries selected".
        multi_label_->setText(QString::number(listed.size()) + phrase_or(language_, 96, QStringLiteral(" entries selected")));
    }
    recursive_panel_->setVisible(perm_shows_recursive(listed));
    // Cleared on each load, so a recursive change chosen for one folder is not carried over to the
    // next.
    recursive_box_->setChecked(false);
    // These read working_, and show_text also primary_is_dir_, so they come after both are set.
    show_boxes();
    show_octal();
    show_text();
    edit_->setFocus();
    edit_->selectAll();
}

// An empty result means either that the dialog was cancelled or that OK had nothing to apply; the
// caller need not tell them apart.
std::optional<permissions_choice> file_permissions_dialog::run(const std::vector<const vxfile_node*>& entries) {
    load(entries);
    if (exec() != QDialog::Accepted || !applies()) return std::nullopt;
    return choice();
}

// The count is checked first, so an empty selection never applies. changed_ records that the user
// touched a control, even if the mode ended up as it began.
bool file_permissions_dialog::applies() const {
    return entry_count_ > 0 && perm_ok_applies(entry_count_, recursive_box_->isChecked(), changed_, working_,
                                               primary_attributes_, special_bits_);
}

permissions_choice file_permissions_dialog::choice() const {
    permissions_choice c;
    // working_ may carry bits outside the editable ones; the mask keeps them out of the numeric
    // mode.
    c.mode = working_ & perm_mask(special_bits_);
    c.mode_text = text_of(perm_apply_text(working_, special_bits_));
    c.recursive = recursive_box_->isChecked();
    return c;
}

// Collects the whole mode anew from all the boxes: with bits 8, 7, 5 and 2 checked, bits is 0x1A4,
// octal 0644. The old working_ goes into the rule as well, and the boxes are shown again in case
// its result differs from what was clicked.
void file_permissions_dialog::box_clicked() {
    changed_ = true;
    uint32_t bits = 0;
    for (size_t i = 0; i < boxes_.size(); ++i)
        if (boxes_[i]->isChecked()) bits |= 1u << i;
    working_ = perm_mode_from_boxes(working_, bits, special_bits_);
    show_boxes();
    show_octal();
    show_text();
}

void file_permissions_dialog::octal_edited(const QString& text) {
    changed_ = true;
    working_ = perm_mode_from_octal_field(working_, text.toStdString(), special_bits_);
    // The field stays as typed: rewriting it would fight the user's cursor.
    show_boxes();
    show_text();
}

// Bit i of working_ sets box i: octal 0755 checks boxes 8, 7, 6, 5, 3, 2 and 0.
void file_permissions_dialog::show_boxes() {
    for (size_t i = 0; i < boxes_.size(); ++i) {
        const QSignalBlocker hold(boxes_[i]);
        boxes_[i]->setChecked((working_ >> i) & 1u);
    }
}

void file_permissions_dialog::show_octal() {
    const QSignalBlocker hold(edit_);
    edit_->setText(text_of(perm_octal_field_text(working_, special_bits_)));
}

// The letters depend on whether the first entry is a folder, not on the mode alone.
void file_permissions_dialog::show_text() {
    label_text_->setText(text_of(perm_listing_text(working_, primary_is_dir_)));
}
