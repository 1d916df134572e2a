#include "widgets/tabkeys.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>

namespace tabkeys {

namespace {

// Turns Ctrl+Tab into the Tab that moves the focus, while the editor lets Tab move it.
class CtrlTabFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (e->type() != QEvent::KeyPress && e->type() != QEvent::ShortcutOverride)
            return false;
        auto *k = static_cast<QKeyEvent *>(e);
        const bool tab = k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab;
        if (!tab || !(k->modifiers() & Qt::ControlModifier))
            return false;
        if (e->type() == QEvent::ShortcutOverride) {
            // Ours, not a shortcut's (a tab control around the editor would switch its pages).
            e->accept();
            return true;
        }
        auto *edit = static_cast<QPlainTextEdit *>(watched);
        const bool back = k->key() == Qt::Key_Backtab || (k->modifiers() & Qt::ShiftModifier);
        edit->setTabChangesFocus(true);
        QKeyEvent plain(QEvent::KeyPress, back ? Qt::Key_Backtab : Qt::Key_Tab,
                        back ? Qt::ShiftModifier : Qt::NoModifier);
        QCoreApplication::sendEvent(edit, &plain);
        edit->setTabChangesFocus(false);
        return true;
    }
};

} // namespace

void tabMovesFocus(QPlainTextEdit *description)
{
    description->setTabChangesFocus(true);
}

void ctrlTabLeaves(QPlainTextEdit *codeEditor)
{
    codeEditor->setTabChangesFocus(false);
    codeEditor->installEventFilter(new CtrlTabFilter(codeEditor));
}

} // namespace tabkeys
