// The about box: name and version, copyright line, a short free text and the support contact.
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;
class vxlang;

class vx_about_box : public QDialog {
    Q_OBJECT
public:
    // With a phrase table the caption, the third line and the button come from it.
    explicit vx_about_box(const vxlang* language = nullptr, QWidget* parent = nullptr);

    void set_texts(const QString& name_and_version, const QString& copyright, const QString& text,
                   const QString& support);

    QLabel* label(int i) const { return labels_[i]; }   // 0 to 3
    QPushButton* button() const { return button_; }

    static QString program_name_and_version();
    static QString copyright_line();
    static QString support_contact();

private:
    QFrame* panel_;
    QLabel* labels_[4];
    QPushButton* button_;
};
