// The file permissions dialog of the remote browser: twelve mode boxes, the octal field and the
// listing-style text kept in step, and the recursive choice for folders.
#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class vxlang;
struct vxfile_node;

// What OK hands to the caller: the mode for the server ("0755", or "04755" with the special
// bits), its bits, and whether folders are to be descended into.
struct permissions_choice {
    QString mode_text;
    uint32_t mode = 0;
    bool recursive = false;
};

class file_permissions_dialog : public QDialog {
    Q_OBJECT
public:
    // special_bits is the owner_exe_bit_enabled setting: it enables the three special-bit boxes
    // and makes the numeric field four digits long.
    file_permissions_dialog(const vxlang* language, bool special_bits, QWidget* parent = nullptr);

    // Fills the dialog from the entries, the primary one first (at least one; null entries are
    // ignored). The entries need to live only for this call.
    void load(const std::vector<const vxfile_node*>& entries);

    // load, then runs the dialog modally. A choice when OK was pressed and something is to be
    // applied; nothing on Cancel, or on OK when nothing would change.
    std::optional<permissions_choice> run(const std::vector<const vxfile_node*>& entries);

    // After OK: whether the choice is to be applied, and the choice.
    bool applies() const;
    permissions_choice choice() const;

    uint32_t working_mode() const { return working_; }
    bool changed() const { return changed_; }

    // The twelve boxes by bit: index 0 is 0x001 (others execute) up to 11, 0x800 (set user ID).
    QCheckBox* box(int bit_index) const { return boxes_[static_cast<size_t>(bit_index)]; }
    QLineEdit* octal_edit() const { return edit_; }
    QLabel* text_label() const { return label_text_; }
    QLabel* entries_label() const { return multi_label_; }
    QWidget* recursive_panel() const { return recursive_panel_; }
    QCheckBox* recursive_box() const { return recursive_box_; }
    QPushButton* ok_button() const { return ok_; }
    QPushButton* cancel_button() const { return cancel_; }

private:
    void box_clicked();
    void octal_edited(const QString& text);
    // Boxes from the working mode (signals held back), and the two texts.
    void show_boxes();
    void show_octal();
    void show_text();

    const vxlang* language_;
    bool special_bits_;
    QLabel* multi_label_;
    QGroupBox* panel_;
    std::array<QCheckBox*, 12> boxes_{};
    QLabel* label2_;
    QLineEdit* edit_;
    QLabel* label3_;
    QLabel* label_text_;
    QWidget* recursive_panel_;
    QCheckBox* recursive_box_;
    QPushButton* ok_;
    QPushButton* cancel_;

    size_t entry_count_ = 0;
    bool primary_is_dir_ = false;
    uint32_t primary_attributes_ = 0;
    uint32_t working_ = 0;
    bool changed_ = false;
};
