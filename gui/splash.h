// The start-up splash: a borderless window showing one picture. It does not stay on top, so
// a question asked during start-up (the master password) is never hidden behind it.
#pragma once

#include <QByteArray>
#include <QPixmap>
#include <QWidget>

class vexo_splash_form : public QWidget {
    Q_OBJECT
public:
    explicit vexo_splash_form(QWidget* parent = nullptr);

    // Loads a picture from bytes in any format Qt reads; the window takes its size and is
    // centred on the screen. False when the bytes are not a picture.
    bool load_picture(const QByteArray& bytes);
    void show_splash();
    void repaint_now();
    void hide_splash();

    const QPixmap& picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap picture_;
};

// The program's own splash picture, drawn in code (320 by 320 at 120 dpi, times the scale),
// as PNG bytes.
QByteArray splash_picture_bytes(double scale = 1.0);
