/*
 * Turns Return and Enter into either a send signal or a line break, by one flag that
 * slotChangeShortcuts sets, and leaves other keys to QTextEdit. Pasted or dropped HTML takes the
 * same sanitising path as HTML inserted by callers, while plain text goes in as text.
 */
#include "ChatPanelMessageEdit.h"

#include "ChatDocument.h"
#include "ChatHtmlSanitizer.h"

#include <QKeyEvent>
#include <QMimeData>

ChatPanelMessageEdit::ChatPanelMessageEdit(QWidget *parent) : QTextEdit(parent)
{
    // A document of its own: QTextEdit's default one reads any file an image names.
    setDocument(new ChatDocument(this));
    // An object filtering itself sees each key press before its own event handling does.
    installEventFilter(this);
    ensureCursorVisible();
}

void ChatPanelMessageEdit::slotChangeShortcuts(bool enterSends)
{
    m_enterSends = enterSends;
}

void ChatPanelMessageEdit::insertChatHtml(const QString &html)
{
    textCursor().insertHtml(ChatHtmlSanitizer::sanitize(html, ChatHtmlSanitizer::Inline));
}

bool ChatPanelMessageEdit::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != this || event->type() != QEvent::KeyPress)
        return QTextEdit::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (!enter)
        return QTextEdit::eventFilter(watched, event);
    // Exactly these modifiers, nothing more (the key pad's Enter carries one of its own).
    const Qt::KeyboardModifiers modifiers = key->modifiers();
    // With m_enterSends set, Ctrl+Enter breaks the line but Ctrl+Shift+Enter sends, since the
    // combination equals neither single modifier.
    const bool sends = m_enterSends
                           ? modifiers != Qt::ControlModifier && modifiers != Qt::ShiftModifier
                           : modifiers == Qt::ControlModifier;
    if (sends)
        emit sigKeyEvent();
    else
        textCursor().insertText(QStringLiteral("\n"));
    // Consumes the key, otherwise QTextEdit would add its own paragraph too.
    return true;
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
