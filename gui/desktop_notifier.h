// Desktop notifications (the freedesktop notification service on the session bus) for what
// the user should hear of while the window is in the background: the queue finished, an item
// failed for good. Without a session bus or the service nothing happens and nothing fails: the
// window then keeps its own sound and messages.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class desktop_notifier : public QObject {
    Q_OBJECT
public:
    explicit desktop_notifier(QObject* parent = nullptr);

    // Sends the notification without waiting for the service; false when there is no session
    // bus (nothing was sent).
    bool notify(const QString& summary, const QString& body);

    // Tests: receives the notification instead of the bus.
    std::function<void(const QString& summary, const QString& body)> sink;
    // The application name and icon the service shows.
    QString application = QStringLiteral("KQV");
    QString icon = QStringLiteral("network-server");
};
