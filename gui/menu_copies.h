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

class QAbstractScrollArea;
class QMenuBar;

// Gives every action of the list (one menu's items, or a menu bar's menus) a mnemonic: an "&"
// the text already has is kept, the others take the first free letter of their text, word
// starts first, so that no two items of one menu share a letter while letters remain.
void give_mnemonics(const QList<QAction*>& actions);
// The same for a menu's items and, one level at a time, its submenus.
void give_mnemonics(QMenu* menu);
// The menu bar's menus and everything in them.
void give_mnemonics(QMenuBar* bar);
// The letter an "&" marks in text (lower case), or a null character.
QChar mnemonic_of(const QString& text);

// Shift+F10 and the Menu key open view's context menu at its current item (or at the text
// cursor), as a right click there would; a keyboard context event from the platform goes to
// the same place.
void open_context_menu_by_keys(QAbstractScrollArea* view);
