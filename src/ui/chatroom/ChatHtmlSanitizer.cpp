/*
 * Turns untrusted HTML into a small fixed vocabulary by parsing it and writing new markup from the
 * fragments found. sanitize walks blocks and fragments, sends text through escapeRun and textStyle
 * and pictures through image, and merges neighbouring runs of equal style. The checks on data
 * images meet in readDataImage, which serves both the yes-or-no questions and loadResource, so
 * what is kept and what can be loaded follow the same limits. No state is kept between calls
 * except constant tables and patterns.
 */
#include "ChatHtmlSanitizer.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>

#include <algorithm>
#include <cmath>

namespace {

const char kEmoticonPrefix[] = ":/Resources/emoticon/";
const char kPngPrefix[] = "data:image/png;base64,";
const char kJpegPrefix[] = "data:image/jpeg;base64,";

// A document that loads nothing: the parser asks its document for style sheets (<link>,
// @import) and background images while it parses.
class InertDocument : public QTextDocument
{
protected:
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

// The payload of an allowed data URL and the image format it names; empty when not allowed.
QByteArray dataImagePayload(const QString &src, QByteArray *format)
{
    QString payload;
    if (src.startsWith(QLatin1String(kPngPrefix))) {
        // sizeof counts the terminating zero too, so one is taken off: the PNG prefix has 22
        // characters, sizeof gives 23, and the payload starts at index 22.
        payload = src.mid(int(sizeof kPngPrefix) - 1);
        *format = "png";
    } else if (src.startsWith(QLatin1String(kJpegPrefix))) {
        payload = src.mid(int(sizeof kJpegPrefix) - 1);
        *format = "jpeg";
    } else {
        return {};
    }
    // The cheap length checks come before the pattern, so an oversized payload is never scanned.
    // Padded Base64 comes in groups of four characters, hence the remainder test.
    if (payload.isEmpty() || payload.size() > ChatHtmlSanitizer::MaxImageBase64
        || payload.size() % 4 != 0)
        return {};
    // fromBase64 skips characters outside the alphabet instead of failing, so they have to be
    // refused before decoding.
    static const QRegularExpression base64(QStringLiteral("^[A-Za-z0-9+/]+={0,2}$"));
    if (!base64.match(payload).hasMatch())
        return {};
    return QByteArray::fromBase64(payload.toLatin1());
}

bool withinSides(const QSize &size)
{
    return size.isValid() && size.width() <= ChatHtmlSanitizer::MaxImageSide
           && size.height() <= ChatHtmlSanitizer::MaxImageSide;
}

// Decodes an allowed data URL; the pixels are read only after the header has given a size
// within bounds. |ok| tells whether it is allowed; with |headerOnly| nothing but the header is
// read and the image stays null.
QImage readDataImage(const QString &src, bool headerOnly, bool *ok)
{
    *ok = false;
    QByteArray format;
    QByteArray bytes = dataImagePayload(src, &format);
    if (bytes.isEmpty())
        return {};
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    if (!reader.canRead() || !withinSides(reader.size()))
        return {};
    if (headerOnly) {
        *ok = true;
        return {};
    }
    QImage image = reader.read();
    *ok = withinSides(image.size());
    return *ok ? image : QImage();
}

// Works on single UTF-16 units; both halves of a surrogate pair lie above the control range and
// pass unchanged. Control characters other than tab are dropped, and so is the object replacement
// character, which stands for an embedded object in Qt's text.
QString escapeRun(const QString &text)
{
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        // Qt's parser stores a line break inside a paragraph as U+2028, so it is turned back into
        // a break element here.
        case 0x2028: out += QLatin1String("<br/>"); break;
        case '\t': out += c; break;
        default:
            if (c.unicode() >= 0x20 && c.unicode() != QChar::ObjectReplacementCharacter
                && c.unicode() != 0x7f)
                out += c;
        }
    }
    return out;
}

// Returns 0 when no usable size is given, and the caller then writes none. Points are converted at
// 96 dots per inch: 12 pt gives 16 px, while 72 pt gives 96 px and is cut to 22.
int pixelSize(const QTextCharFormat &format)
{
    double pixels = 0;
    if (format.hasProperty(QTextFormat::FontPixelSize))
        pixels = format.intProperty(QTextFormat::FontPixelSize);
    else if (format.hasProperty(QTextFormat::FontPointSize))
        pixels = format.doubleProperty(QTextFormat::FontPointSize) * 96.0 / 72.0;
    if (!(pixels > 0)) // also NaN
        return 0;
    return int(std::lround(std::min<double>(std::max<double>(pixels,
                                                               ChatHtmlSanitizer::MinFontPixels),
                                              ChatHtmlSanitizer::MaxFontPixels)));
}

// The parts are written in a fixed order, so equal formats give equal strings; sanitize() compares
// these strings to decide whether two runs can be joined. A format with nothing to keep gives an
// empty string.
QString textStyle(const QTextCharFormat &format)
{
    QString style;
    const QString family = format.fontFamily();
    if (ChatHtmlSanitizer::fontFamilies().contains(family))
        style += QStringLiteral("font-family:'%1'; ").arg(family);
    if (const int pixels = pixelSize(format))
        style += QStringLiteral("font-size:%1px; ").arg(pixels);
    // The colour's name has the form #rrggbb, so transparency is not carried over.
    if (format.hasProperty(QTextFormat::ForegroundBrush)
        && format.foreground().style() != Qt::NoBrush)
        style += QStringLiteral("color:%1; ").arg(format.foreground().color().name());
    if (format.hasProperty(QTextFormat::FontWeight) && format.fontWeight() > QFont::Normal)
        style += QLatin1String("font-weight:bold; ");
    if (format.fontItalic())
        style += QLatin1String("font-style:italic; ");
    if (format.fontUnderline())
        style += QLatin1String("text-decoration:underline; ");
    return style.trimmed();
}

// Returns 0 for a missing side, one below 1 or NaN, and the attribute is then left out. A side of
// 5000 becomes 4096.
int imageSide(const QTextImageFormat &format, QTextFormat::Property which)
{
    if (!format.hasProperty(which))
        return 0;
    const double side = format.doubleProperty(which);
    if (!(side >= 1))
        return 0;
    return int(std::min<double>(side, ChatHtmlSanitizer::MaxImageSide));
}

// The image as HTML, or nothing when it is not allowed (or the data budget is spent).
QString image(const QTextImageFormat &format, int *dataBudget)
{
    const QString src = format.name();
    if (!ChatHtmlSanitizer::isEmoticonPath(src)) {
        // The whole URL counts against the budget, prefix included, and is compared before any
        // decoding. Starting from 258048, an image of 200000 characters leaves 58048; one of 60000
        // is then dropped without using up anything, and a later one of 50000 still fits.
        if (src.size() > *dataBudget || !ChatHtmlSanitizer::isAllowedDataImage(src))
            return {};
        *dataBudget -= src.size();
    }
    // The source needs no escaping: it is either an emoticon path or a prefix followed by Base64,
    // and neither can contain a quotation mark.
    QString out = QStringLiteral("<img src=\"%1\"").arg(src);
    if (const int width = imageSide(format, QTextFormat::ImageWidth))
        out += QStringLiteral(" width=\"%1\"").arg(width);
    if (const int height = imageSide(format, QTextFormat::ImageHeight))
        out += QStringLiteral(" height=\"%1\"").arg(height);
    return out + QLatin1String(" />");
}

} // namespace

const QStringList &ChatHtmlSanitizer::fontFamilies()
{
    static const QStringList families{QStringLiteral("宋体"), QStringLiteral("微软雅黑"),
                                      QStringLiteral("黑体")};
    return families;
}

// Does not check the index; a number outside the emoticon range gives a path that isEmoticonPath()
// refuses.
QString ChatHtmlSanitizer::emoticonPath(int index)
{
    return QLatin1String(kEmoticonPrefix) + QString::number(index) + QLatin1String(".gif");
}

bool ChatHtmlSanitizer::isEmoticonPath(const QString &src)
{
    // The pattern allows one spelling per number and at most three digits, so toInt() cannot
    // overflow. 134.gif passes, while 135.gif fails the count and 007.gif fails the pattern.
    static const QRegularExpression pattern(
        QStringLiteral("^:/Resources/emoticon/(0|[1-9][0-9]{0,2})\\.gif$"));
    const QRegularExpressionMatch match = pattern.match(src);
    return match.hasMatch() && match.captured(1).toInt() < EmoticonCount;
}

bool ChatHtmlSanitizer::isAllowedDataImage(const QString &src)
{
    bool ok = false;
    readDataImage(src, true, &ok);
    return ok;
}

bool ChatHtmlSanitizer::isShownImage(const QString &src)
{
    // Wider than what sanitize() keeps: the panel's own lines use other resource images, such as
    // the system mark. Names with two dots in a row are refused, so a path cannot climb out of the
    // Resources folder.
    return (src.startsWith(QLatin1String(":/Resources/")) && !src.contains(QLatin1String("..")))
           || isAllowedDataImage(src);
}

QString ChatHtmlSanitizer::sanitize(const QString &html, Form form)
{
    InertDocument document;
    document.setHtml(html);
    const QString paragraph =
        QStringLiteral("<p style=\"margin-top:0px; margin-bottom:0px; margin-left:%1px; "
                       "margin-right:%1px; white-space:pre-wrap;\">")
            .arg(ParagraphMargin);
    QString out;
    // One budget for the whole input, so many small images cannot add up to more than one large
    // one.
    int dataBudget = MaxImageBase64;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Neighbouring runs of the same kept style become one, so that the result is its
        // own sanitized form.
        QString line, style, run;
        // Closes the current run with the style it was collected under, so it has to be called
        // before style changes, before an image is added and at the end of the block.
        const auto flush = [&] {
            if (!run.isEmpty())
                line += style.isEmpty()
                            ? run
                            : QStringLiteral("<span style=\"%1\">%2</span>").arg(style, run);
            run.clear();
        };
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) {
                // One image per replacement character of the fragment.
                for (int i = 0; i < fragment.length(); ++i) {
                    const QString kept = image(format.toImageFormat(), &dataBudget);
                    if (kept.isEmpty())
                        continue;
                    flush();
                    line += kept;
                }
                continue;
            }
            const QString text = escapeRun(fragment.text());
            // A fragment of which nothing is left must not change the style, or it would split two
            // equal runs around it.
            if (text.isEmpty())
                continue;
            const QString next = textStyle(format);
            if (next != style) {
                flush();
                style = next;
            }
            run += text;
        }
        flush();
        // The test is on the block and not on the output being empty, so an empty first paragraph
        // still gets its line break.
        if (form == Inline)
            out += (block == document.begin() ? QString() : QStringLiteral("<br/>")) + line;
        else
            out += paragraph + (line.isEmpty() ? QStringLiteral("<br/>") : line)
                   + QLatin1String("</p>");
    }
    return out;
}

QString ChatHtmlSanitizer::escape(const QString &text)
{
    return text.toHtmlEscaped();
}

QVariant ChatHtmlSanitizer::loadResource(int type, const QUrl &name)
{
    if (type != QTextDocument::ImageResource)
        return {};
    if (name.scheme() == QLatin1String("qrc")) {
        // Maps a URL such as qrc:/Resources/a.png to the resource path :/Resources/a.png, then
        // applies the same limits as isShownImage().
        const QString path = QLatin1Char(':') + name.path();
        if (!path.startsWith(QLatin1String(":/Resources/")) || path.contains(QLatin1String("..")))
            return {};
        const QImage image(path);
        return image.isNull() ? QVariant() : QVariant(image);
    }
    if (name.scheme() == QLatin1String("data")) {
        bool ok = false;
        // The URL is checked again at load time, by the same rules, before its pixels are decoded.
        const QImage image = readDataImage(name.toString(QUrl::FullyEncoded), false, &ok);
        return ok ? QVariant(image) : QVariant();
    }
    return {};
}
