#include "gui/menu_copies.h"

#include <QAbstractItemView>
#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QHash>
#include <QSet>
#include <QWidget>
#include <algorithm>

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

// ---------------------------------------------------------------- mnemonics

QChar mnemonic_of(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) continue;
        if (text[i + 1] == QLatin1Char('&')) {
            ++i;  // "&&" is an ampersand shown
            continue;
        }
        return text[i + 1].toLower();
    }
    return {};
}

namespace {

// The letters of a text an item may take, word starts first, each once (lower case).
QList<QChar> candidate_letters(const QString& text) {
    QList<QChar> out;
    for (int pass = 0; pass < 2; ++pass)
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            const bool word_start = i == 0 || !text[i - 1].isLetterOrNumber();
            if (!c.isLetterOrNumber() || (pass == 0) != word_start || out.contains(c.toLower())) continue;
            out << c.toLower();
        }
    return out;
}

// Finds a letter for item, moving letters of other items to their next choices where that
// frees one (items that brought their own "&" never move).
bool find_letter(int item, const QList<QList<QChar>>& candidates, QHash<QChar, int>& owner, QList<QChar>& letter,
                 QSet<QChar>& visited) {
    for (const QChar c : candidates[item]) {
        if (visited.contains(c)) continue;
        visited.insert(c);
        const int holder = owner.value(c, -1);
        if (holder == -2) continue;  // a letter the menu's text fixed
        if (holder == -1 || find_letter(holder, candidates, owner, letter, visited)) {
            owner[c] = item;
            letter[item] = c;
            return true;
        }
    }
    return false;
}

}  // namespace

void give_mnemonics(const QList<QAction*>& actions) {
    QList<QAction*> items;
    for (QAction* a : actions)
        if (a && !a->isSeparator() && !a->text().isEmpty() && !items.contains(a)) items << a;
    QHash<QChar, int> owner;  // letter -> item, -2 for a letter a text already marks
    for (QAction* a : items)
        if (const QChar c = mnemonic_of(a->text()); !c.isNull()) owner[c] = -2;
    QList<QList<QChar>> candidates;
    QList<QChar> letter;
    for (QAction* a : items) {
        candidates << (mnemonic_of(a->text()).isNull() ? candidate_letters(a->text()) : QList<QChar>{});
        letter << QChar();
    }
    // In menu order each item takes its first free letter; an item left without one may then
    // move others to their next choices, so that every item gets one while letters remain.
    for (int i = 0; i < items.size(); ++i)
        for (const QChar c : candidates[i])
            if (!owner.contains(c)) {
                owner[c] = i;
                letter[i] = c;
                break;
            }
    for (int i = 0; i < items.size(); ++i)
        if (letter[i].isNull() && !candidates[i].isEmpty()) {
            QSet<QChar> visited;
            find_letter(i, candidates, owner, letter, visited);
        }
    for (int i = 0; i < items.size(); ++i) {
        if (letter[i].isNull()) continue;  // every letter taken: the item is still reached by arrows
        const QString text = items[i]->text();
        qsizetype at = -1;
        for (qsizetype p = 0; p < text.size() && at < 0; ++p)  // the word start where there is one
            if (text[p].toLower() == letter[i] && (p == 0 || !text[p - 1].isLetterOrNumber())) at = p;
        for (qsizetype p = 0; p < text.size() && at < 0; ++p)
            if (text[p].toLower() == letter[i]) at = p;
        QString marked = text;
        marked.insert(at, QLatin1Char('&'));
        items[i]->setText(marked);
    }
}

void give_mnemonics(QMenu* menu) {
    if (!menu) return;
    give_mnemonics(menu->actions());
    for (QAction* a : menu->actions())
        if (a->menu() && a->menu() != menu) give_mnemonics(a->menu());
}

void give_mnemonics(QMenuBar* bar) {
    if (!bar) return;
    give_mnemonics(bar->actions());
    for (QAction* a : bar->actions()) give_mnemonics(a->menu());
}

// ---------------------------------------------------------------- context menu keys

namespace {

class context_menu_keys : public QObject {
public:
    explicit context_menu_keys(QAbstractScrollArea* view) : QObject(view), view_(view) {
        setObjectName(QStringLiteral("context_menu_keys"));
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != view_) return false;
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const auto mods = key->modifiers() & ~Qt::KeypadModifier;
            const bool menu_key = key->key() == Qt::Key_Menu && mods == Qt::NoModifier;
            const bool shift_f10 = key->key() == Qt::Key_F10 && mods == Qt::ShiftModifier;
            if (!menu_key && !shift_f10) return false;
            open();
            return true;
        }
        if (event->type() == QEvent::ContextMenu &&
            static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
            open();
            return true;
        }
        return false;
    }

private:
    // Where a right click would have been: the current item, else the text cursor, else the
    // top left corner; in the viewport's coordinates.
    QPoint anchor() const {
        const QRect area = view_->viewport()->rect();
        if (auto* items = qobject_cast<QAbstractItemView*>(view_)) {
            const QModelIndex current = items->currentIndex();
            const QRect r = current.isValid() ? items->visualRect(current) : QRect();
            if (r.isValid() && area.intersects(r)) {
                const int x = std::min(r.left() + r.height(), area.right());
                return QPoint(std::max(area.left(), x), std::min(r.bottom(), area.bottom()));
            }
        } else if (auto* text = qobject_cast<QPlainTextEdit*>(view_)) {
            const QRect r = text->cursorRect();
            if (area.contains(r.center())) return r.bottomLeft();
        }
        return area.topLeft() + QPoint(4, 4);
    }

    void open() {
        if (!view_->isEnabled()) return;
        const QPoint at = anchor();
        if (view_->contextMenuPolicy() == Qt::CustomContextMenu) {
            emit view_->customContextMenuRequested(at);
        } else if (view_->contextMenuPolicy() == Qt::DefaultContextMenu) {
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, view_->viewport()->mapToGlobal(at));
            QCoreApplication::sendEvent(view_->viewport(), &event);
        }
    }

    QAbstractScrollArea* view_;
};

}  // namespace

void open_context_menu_by_keys(QAbstractScrollArea* view) {
    if (!view || view->findChild<QObject*>(QStringLiteral("context_menu_keys"), Qt::FindDirectChildrenOnly)) return;
    view->installEventFilter(new context_menu_keys(view));
}
