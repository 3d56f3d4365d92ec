/*
 * Restores and records window geometry through one event filter on the application. A show event
 * of a qualifying window looks up its name in a text of entries and moves the window there; a hide
 * event writes its current rectangle back into that text. The text lives in the settings object
 * given at installation, or in a static string of this process when that is null. The settings are
 * held by raw pointer, so their owner must stop the filter before destroying them.
 */
#include "gui/dialog_geometry.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QStringList>

#include "config/global_ftp_settings.h"

// Rebuilds the whole text: entries for other names are kept if they still parse, and the new one
// goes last. Each entry is checked by passing it to stored_geometry as a one-entry text under its
// own name. Storing b at 5,6 sized 7x8 into "a=1,2,3,4" gives "a=1,2,3,4;b=5,6,7,8"; an invalid
// rectangle just removes the name.
QString set_stored_geometry(const QString& stored, const QString& name, const QRect& g) {
    QStringList out;
    for (const QString& entry : stored.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (entry.section(QLatin1Char('='), 0, 0) != name && stored_geometry(entry, entry.section(QLatin1Char('='), 0, 0)).isValid())
            out << entry;
    if (!name.isEmpty() && g.isValid())
        out << QStringLiteral("%1=%2,%3,%4,%5").arg(name).arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
    return out.join(QLatin1Char(';'));
}

QRect stored_geometry(const QString& stored, const QString& name) {
    for (const QString& entry : stored.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        if (eq <= 0 || entry.left(eq) != name) continue;
        const QStringList parts = entry.mid(eq + 1).split(QLatin1Char(','));
        if (parts.size() != 4) return {};
        int v[4];
        for (int i = 0; i < 4; ++i) {
            bool ok = false;
            v[i] = parts[i].toInt(&ok);
            // The bound also keeps the sums inside QRect far from integer overflow: an edge is at
            // most 100000 + 100000 - 1.
            if (!ok || v[i] < -100000 || v[i] > 100000) return {};
        }
        const QRect r(v[0], v[1], v[2], v[3]);
        return r.width() > 0 && r.height() > 0 ? r : QRect();
    }
    return {};
}

namespace {

// The settings in use (UI thread only), or this run's own text without them.
QPointer<QObject> keeper;
global_ftp_settings* store = nullptr;
QString& own_text() {
    static QString text;
    return text;
}

QString stored_text() { return store ? QString::fromUtf8(store->dialog_geometry.c_str()) : own_text(); }

void put_stored_text(const QString& text) {
    if (store) store->dialog_geometry.assign(text.toUtf8().constData());
    else own_text() = text;
}

bool kept(const QWidget* w) {
    if (!w || !w->isWindow() || w->objectName().isEmpty()) return false;
    // The property wins over the class tests below, so a marked window needs no QDialog base, but
    // it must still be a named top-level window.
    if (w->property("kqv_keep_geometry").toBool()) return true;
    return qobject_cast<const QDialog*>(w) && !qobject_cast<const QMessageBox*>(w) &&
           !qobject_cast<const QFileDialog*>(w);
}

void restore(QWidget* w) {
    const QRect r = stored_geometry(stored_text(), w->objectName());
    if (!r.isValid()) return;
    // Only onto a screen that is still there, and never smaller than the dialog can be.
    bool on_screen = false;
    for (const QScreen* s : QGuiApplication::screens())
        if (s->availableGeometry().intersects(r)) on_screen = true;
    if (!on_screen) return;
    const bool fixed = w->minimumSize() == w->maximumSize();
    if (fixed) {
        w->setGeometry(QRect(r.topLeft(), w->size()));
        return;
    }
    // The maximum is applied last and so wins if the limits conflict.
    const QSize size = r.size().expandedTo(w->minimumSizeHint()).expandedTo(w->minimumSize()).boundedTo(w->maximumSize());
    w->setGeometry(QRect(r.topLeft(), size));
}

void remember(QWidget* w) {
    const QRect g = w->geometry();
    if (g.isValid()) put_stored_text(set_stored_geometry(stored_text(), w->objectName(), g));
}

class geometry_keeper : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type t = event->type();
        if ((t == QEvent::Show || t == QEvent::Hide) && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            // Spontaneous events come from the window system, for example on minimising, and are
            // not an opening or closing by the program.
            if (kept(w) && !event->spontaneous()) {
                if (t == QEvent::Show) restore(w);
                else remember(w);
            }
        }
        return false;
    }
};

}  // namespace

void keep_dialog_geometries(global_ftp_settings* settings) {
    store = settings;
    if (!keeper) {
        keeper = new geometry_keeper;
        qApp->installEventFilter(keeper);
    }
}

void stop_keeping_dialog_geometries(global_ftp_settings* settings) {
    if (settings != store) return;
    if (keeper) {
        qApp->removeEventFilter(keeper);
        delete keeper.data();
    }
    store = nullptr;
}

void keep_dialog_geometry(QWidget* dialog) {
    if (dialog) dialog->setProperty("kqv_keep_geometry", true);
}
