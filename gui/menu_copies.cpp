#include "gui/menu_copies.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

QList<QAction*> add_menu_copies(QWidget* target, const QList<QAction*>& actions) {
    QList<QAction*> placed;
    if (!target) return placed;
    for (QAction* action : actions) {
        if (!action) continue;
        target->addAction(action);
        placed.append(action);
    }
    return placed;
}

QList<QAction*> add_menu_copies(QWidget* target, const QMenu* source) {
    return source ? add_menu_copies(target, source->actions()) : QList<QAction*>{};
}
