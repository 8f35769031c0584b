#include "ChatPanelMessageEdit.h"

#include "ChatDocument.h"
#include "ChatHtmlSanitizer.h"

#include <QKeyEvent>
#include <QMimeData>

ChatPanelMessageEdit::ChatPanelMessageEdit(QWidget *parent) : QTextEdit(parent)
{
    // A document of its own: QTextEdit's default one reads any file an image names.
    setDocument(new ChatDocument(this));
    installEventFilter(this);
    ensureCursorVisible();
}

void ChatPanelMessageEdit::slotChangeShortcuts(bool enterSends)
{
    m_enterSends = enterSends;
}

void ChatPanelMessageEdit::insertChatHtml(const QString &html)
{
    textCursor().insertHtml(ChatHtmlSanitizer::sanitize(html));
}

bool ChatPanelMessageEdit::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != this || event->type() != QEvent::KeyPress)
        return QTextEdit::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (!enter)
        return QTextEdit::eventFilter(watched, event);
    const Qt::KeyboardModifiers modifiers = key->modifiers();
    if (m_enterSends) {
        if (modifiers == Qt::ControlModifier || modifiers == Qt::ShiftModifier) {
            textCursor().insertText(QStringLiteral("\n"));
            return true;
        }
        emit sigKeyEvent();
        return true;
    }
    if (modifiers == Qt::ControlModifier) {
        emit sigKeyEvent();
        return true;
    }
    return QTextEdit::eventFilter(watched, event);
}

void ChatPanelMessageEdit::focusInEvent(QFocusEvent *event)
{
    emit sigFocusInEvent();
    QTextEdit::focusInEvent(event);
}

void ChatPanelMessageEdit::insertFromMimeData(const QMimeData *source)
{
    if (source->hasHtml())
        insertChatHtml(source->html());
    else if (source->hasText())
        textCursor().insertText(source->text());
}
