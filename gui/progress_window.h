// The progress window a browser shows while a worker thread runs an operation: a small
// animation, the message, a detail line the worker updates, and a Stop button.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QTimer;

// The animation of the window, drawn in code: a sheet moving from a folder to another folder
// (copying) or into a bin (deleting).
class progress_animation : public QWidget {
    Q_OBJECT
public:
    enum class scene { copying, deleting };
    explicit progress_animation(QWidget* parent = nullptr);
    void set_scene(scene s);
    void start();
    void stop();
    bool running() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    scene scene_ = scene::copying;
    int frame_ = 0;
    QTimer* timer_;
};

class vx_notification_pop_up : public QDialog {
    Q_OBJECT
public:
    enum kind_value { deleting = 1, copying = 2, no_animation = 3 };
    using callback_fn = void (*)(vx_notification_pop_up& window, void* user_value);

    explicit vx_notification_pop_up(QWidget* parent = nullptr);

    // The texts prepare() puts on the window; the form caption repeats the message.
    void set_message(const QString& text) { message_text_ = text; }
    void set_button_caption(const QString& text) { button_caption_ = text; }
    void set_modal_flag(bool modal) { modal_ = modal; }
    // What Stop calls (on the UI thread) before the window hides; browsers set their
    // cancel flag here.
    void set_callback(callback_fn callback, void* user_value);

    // Kind 1 deleting, 2 copying, anything else no animation.
    void prepare(int kind);
    // Shows the window, modally when the modal flag is set (then returns when it hides).
    // UI thread only. When the operation already ended (a hide arrived after prepare and
    // before this), the window is not shown at all.
    void show_window();
    // Hides the window when it is running. From another thread the hiding is queued to the
    // UI thread.
    void hide_window();
    // Sets the detail line from any thread: the text travels by a queued call and only the UI
    // thread touches the label. A call still queued when the window is destroyed is dropped;
    // the owner joins its worker before it destroys the window.
    void set_detail(const QString& text);

    bool is_running() const { return running_; }
    int kind() const { return kind_; }
    QString detail_text() const { return detail_full_; }
    QPushButton* button() const { return button_; }
    progress_animation* animation() const { return animation_; }

protected:
    void reject() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void stop_clicked();
    void show_detail(const QString& text);

    QPushButton* button_;
    QLabel* message_label_;
    progress_animation* animation_;
    int kind_ = no_animation;
    bool running_ = false;
    bool ended_before_shown_ = false;
    QLabel* detail_label_;
    QString detail_full_;
    QString message_text_;
    QString button_caption_;
    bool modal_ = true;
    callback_fn callback_ = nullptr;
    void* user_value_ = nullptr;
};
