// Chat HTML from others, reduced to the whitelist: the result must parse again into the
// whitelisted forms only (fixed paragraph margins, text runs with the offered formatting,
// allowed images), ask for no resource while it is parsed, and be its own fixed point.
#include "ui/chatroom/ChatHtmlSanitizer.h"

#include "tests/src/ui/chatroom/chat/CountingDocument.h"

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>
#include <QTextImageFormat>
#include <QTextTable>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

bool allowedCharProperty(int property)
{
    switch (property) {
    case QTextFormat::ObjectIndex: // an image's own object
    case QTextFormat::ObjectType:
    case QTextFormat::FontFamily:
    case QTextFormat::FontFamilies:
    case QTextFormat::FontPixelSize:
    case QTextFormat::ForegroundBrush:
    case QTextFormat::FontWeight:
    case QTextFormat::FontItalic:
    case QTextFormat::FontUnderline:
    case QTextFormat::TextUnderlineStyle:
    case QTextFormat::ImageName:
    case QTextFormat::ImageWidth:
    case QTextFormat::ImageHeight:
        return true;
    default:
        return false;
    }
}

void check(const QString &html, bool paragraphs)
{
    CountingDocument document;
    document.setHtml(html);
    if (document.requests != 0)
        std::abort(); // the parser asked for a resource
    for (QTextFrame *frame : document.rootFrame()->childFrames())
        if (qobject_cast<QTextTable *>(frame))
            std::abort();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat blockFormat = block.blockFormat();
        if (paragraphs && (blockFormat.leftMargin() != ChatHtmlSanitizer::ParagraphMargin
                           || blockFormat.rightMargin() != ChatHtmlSanitizer::ParagraphMargin
                           || blockFormat.topMargin() != 0 || blockFormat.bottomMargin() != 0))
            std::abort();
        if (blockFormat.hasProperty(QTextFormat::BackgroundBrush)
            || blockFormat.hasProperty(QTextFormat::BlockIndent)
            || blockFormat.hasProperty(QTextFormat::TextIndent) || block.textList())
            std::abort();
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            const QMap<int, QVariant> properties = format.properties();
            for (auto p = properties.cbegin(); p != properties.cend(); ++p)
                if (!allowedCharProperty(p.key())) {
                    fprintf(stderr, "property 0x%x\n", p.key());
                    std::abort();
                }
            if (format.hasProperty(QTextFormat::FontPixelSize)) {
                const int size = format.intProperty(QTextFormat::FontPixelSize);
                if (size < ChatHtmlSanitizer::MinFontPixels
                    || size > ChatHtmlSanitizer::MaxFontPixels)
                    std::abort();
            }
            if (format.hasProperty(QTextFormat::FontFamily)
                && !ChatHtmlSanitizer::fontFamilies().contains(format.fontFamily()))
                std::abort();
            if (format.isImageFormat()) {
                const QString src = format.toImageFormat().name();
                if (!ChatHtmlSanitizer::isEmoticonPath(src)
                    && !ChatHtmlSanitizer::isAllowedDataImage(src))
                    std::abort();
            } else if (it.fragment().text().contains(QChar::ObjectReplacementCharacter)) {
                std::abort(); // an object that is not an image
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The minimal platform: no fonts from fontconfig, whose configuration is never freed.
    qputenv("QT_QPA_PLATFORM", "minimal");
    // Kept to the end: a platform leaves its screen behind when it is destroyed.
    static QGuiApplication *application = new QGuiApplication(*argc, *argv);
    (void)application;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString html =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const QString out = ChatHtmlSanitizer::sanitize(html);
    check(out, true);
    if (ChatHtmlSanitizer::sanitize(out) != out)
        std::abort(); // not a fixed point: the whitelist's own form was not kept
    check(ChatHtmlSanitizer::sanitize(html, ChatHtmlSanitizer::Inline), false);
    return 0;
}
