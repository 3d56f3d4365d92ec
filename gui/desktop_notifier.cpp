#include "gui/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

desktop_notifier::desktop_notifier(QObject* parent) : QObject(parent) {}

bool desktop_notifier::notify(const QString& summary, const QString& body) {
    if (sink) {
        sink(summary, body);
        return true;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the
    // server's default).
    call << application << static_cast<uint>(0) << icon << summary << body << QStringList() << QVariantMap()
         << static_cast<int>(-1);
    // Not waited for: a slow or missing service never holds the window up.
    return bus.send(call);
}
