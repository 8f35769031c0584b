/*
 * Copies parsed HTML into the live document piece by piece: appendHtml parses into a temporary
 * document of the same class, then writes its paragraphs through a cursor at the end, skipping
 * refused images. resetHtml empties the document and takes the same path. Both rely on m_hasLines,
 * which tells whether the first paragraph is already in use.
 */
#include "ChatDocument.h"

#include "ChatHtmlSanitizer.h"

#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextImageFormat>
#include <QTextCursor>
#include <QTextFragment>

ChatDocument::ChatDocument(QObject *parent) : QTextDocument(parent) {}

void ChatDocument::appendHtml(const QString &html)
{
    if (html.isEmpty())
        return;
    ChatDocument part;
    part.setHtml(html);
    QTextCursor out(this);
    out.movePosition(QTextCursor::End);
    out.beginEditBlock();
    for (QTextBlock block = part.begin(); block.isValid(); block = block.next()) {
        // A fresh or cleared document already has one empty block. The first line takes that block
        // over, since inserting another would leave a blank line on top.
        if (m_hasLines) {
            out.insertBlock(block.blockFormat(), block.charFormat());
        } else {
            out.setBlockFormat(block.blockFormat());
            out.setBlockCharFormat(block.charFormat());
            m_hasLines = true;
        }
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()
                && !ChatHtmlSanitizer::isShownImage(format.toImageFormat().name()))
                continue;
            out.insertText(fragment.text(), format);
        }
    }
    out.endEditBlock();
}

void ChatDocument::resetHtml(const QString &html)
{
    clear();
    m_hasLines = false;
    appendHtml(html);
}

QVariant ChatDocument::loadResource(int type, const QUrl &name)
{
    return ChatHtmlSanitizer::loadResource(type, name);
}
