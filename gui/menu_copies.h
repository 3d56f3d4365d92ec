// Menu-item copies: a command is one QAction; a "copy" is the same action placed in another
// menu, so caption, shortcut, checked and enabled state and the handler stay in step
// everywhere the command appears.
#pragma once

#include <QList>

class QAction;
class QMenu;
class QWidget;

// Places the given actions (separators included) at the end of target, in order; returns
// the actions placed.
QList<QAction*> add_menu_copies(QWidget* target, const QList<QAction*>& actions);
// The same for all actions of a menu.
QList<QAction*> add_menu_copies(QWidget* target, const QMenu* source);
