/*
 * Checks that chat HTML is reduced to a whitelist and that untrusted markup makes nothing load.
 * Inputs go through ChatHtmlSanitizer::sanitize(), and the result is parsed into a document that
 * counts resource requests, whose blocks, fragments and images are then inspected. Separate tests
 * cover the formatting that is kept, the size budget that data images share, and file access,
 * watched through a FIFO. The view's ChatDocument is also given the raw inputs, because it has to
 * refuse foreign resources by itself.
 */
#include "ui/chatroom/ChatDocument.h"
#include "ui/chatroom/ChatHtmlSanitizer.h"

#include "ChatTestSupport.h"
#include "CountingDocument.h"
#include "src/ui/WidgetTestSupport.h"

#include <QTextCharFormat>
#include <QTextFrame>
#include <QTextTable>

#include <zlib.h>

namespace {

// One row of the input table. An empty list in present or absent checks nothing, but an empty
// images list demands that no image is left.
struct Case {
    const char *name;
    QString input;
    QStringList present;  // in the plain text of the result
    QStringList absent;   // neither in the plain text nor in the markup of the result
    QStringList images;   // the result's images, in order
};

class ChatHtmlSanitizerTest : public WidgetTest
{
protected:
    // The whitelist's forms hold for |html|: fixed margins, no frames, sizes in bounds, only
    // offered families, allowed images; and parsing it asks for nothing.
    static void expectWhitelisted(const QString &html)
    {
        // Parsing already makes a document ask for linked style sheets, so the count is read
        // straight after setHtml().
        CountingDocument document;
        document.setHtml(html);
        EXPECT_EQ(document.requests, 0);
        // A table is a kind of QTextFrame in Qt, so the cast tells whether one survived.
        for (QTextFrame *frame : document.rootFrame()->childFrames())
            EXPECT_EQ(qobject_cast<QTextTable *>(frame), nullptr);
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            EXPECT_EQ(block.blockFormat().leftMargin(), ChatHtmlSanitizer::ParagraphMargin);
            EXPECT_EQ(block.blockFormat().rightMargin(), ChatHtmlSanitizer::ParagraphMargin);
            // Asks whether the property is set at all; background() would return a default brush
            // either way.
            EXPECT_FALSE(block.blockFormat().hasProperty(QTextFormat::BackgroundBrush));
            for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                EXPECT_FALSE(format.isAnchor());
                EXPECT_FALSE(format.hasProperty(QTextFormat::BackgroundBrush));
                // Text without a size of its own passes; a size that is set must lie within 9 to
                // 22 pixels, both included.
                if (format.hasProperty(QTextFormat::FontPixelSize)) {
                    EXPECT_GE(format.intProperty(QTextFormat::FontPixelSize), 9);
                    EXPECT_LE(format.intProperty(QTextFormat::FontPixelSize), 22);
                }
                // Point sizes have to be gone, converted to pixels, or they would get round the
                // bounds checked above.
                EXPECT_FALSE(format.hasProperty(QTextFormat::FontPointSize));
                if (!format.fontFamily().isEmpty())
                    EXPECT_TRUE(ChatHtmlSanitizer::fontFamilies().contains(format.fontFamily()))
                        << format.fontFamily().toStdString();
                // An image is a character of the text with an image format, so the walk over the
                // fragments meets images too.
                if (format.isImageFormat()) {
                    const QString src = format.toImageFormat().name();
                    EXPECT_TRUE(ChatHtmlSanitizer::isEmoticonPath(src)
                                || ChatHtmlSanitizer::isAllowedDataImage(src))
                        << src.left(80).toStdString();
                }
            }
        }
    }

    // The text with line breaks as U+2028 and images as U+FFFC.
    static QString plainText(const QString &html)
    {
        // toPlainText() would turn U+2028 into a newline, and the line break case could not tell a
        // break from a new paragraph.
        CountingDocument document;
        document.setHtml(html);
        return document.toRawText();
    }
};

TEST_F(ChatHtmlSanitizerTest, TableOfInputs)
{
    const QString smallPng = pngDataUrl(4, 3);
    const QString hugeHeader = [] {
        // A PNG whose header claims 100000 x 100000 pixels (the pixels never come).
        QByteArray png = QByteArray::fromBase64(pngDataUrl(1, 1).mid(22).toLatin1());
        // 100000 as four big-endian bytes: 0x000186A0. The image was decoded from behind the 22
        // characters of "data:image/png;base64,".
        const char side[] = {0, 1, char(0x86), char(0xa0)};
        // A PNG starts with 8 signature bytes, then 4 of chunk length and 4 of chunk type, so the
        // width stands at 16 and the height at 20.
        png.replace(16, 4, side, 4).replace(20, 4, side, 4);
        // The checksum covers the chunk type and the 13 header bytes, 17 from offset 12, and is
        // stored behind them at 29. Without a matching one a decoder could reject the header as
        // damaged, and the case would no longer test the dimensions.
        const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(png.constData()) + 12, 17);
        const char sum[] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
        png.replace(29, 4, sum, 4);
        return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
    }();
    const QString oversized = pngDataUrl(400, 400, true); // above the Base64 bound
    // Guards the case below: if the image compressed to less than the bound, it would rightly be
    // kept.
    ASSERT_GT(oversized.size(), ChatHtmlSanitizer::MaxImageBase64);
    // Rows with little in their lists still count, as each result also goes through
    // expectWhitelisted(). The size of 1px, for one, is caught there unless it comes out as at
    // least 9. The emoticon rows mark the edges of the range: 0 and 134 stay, 135 goes, and so
    // does 05, since only the plain spelling of a number is accepted.
    const QList<Case> cases{
        {"text stays text", "a &lt; b &amp; \"c\" &gt; d", {"a < b & \"c\" > d"}, {}, {}},
        {"markup of a text is not markup", "&lt;b&gt;x&lt;/b&gt;", {"<b>x</b>"}, {}, {}},
        {"script is dropped", "<script>alert(1)</script>hi", {"hi"}, {"<script", "alert"}, {}},
        {"style elements do not style", "<style>p{font-size:90px}</style>x", {"x"},
         {"90px", "<style"}, {}},
        {"links lose their target", "<a href='http://evil.example/'>here</a>", {"here"},
         {"evil.example", "href"}, {}},
        {"tables become paragraphs", "<table><tr><td>one</td><td>two</td></tr></table>",
         {"one", "two"}, {"<table", "<td"}, {}},
        {"unclosed tags end with the text", "<b><i><u>open", {"open"}, {}, {}},
        {"file image", "<img src='file:///etc/passwd'>x", {"x"}, {"passwd"}, {}},
        {"absolute path image", "<img src='/etc/passwd'>", {}, {"passwd"}, {}},
        {"relative path image", "<img src='../x.png'><img src='x.png'>", {}, {"x.png"}, {}},
        {"web image", "<img src='http://127.0.0.1/x.png'>", {}, {"127.0.0.1"}, {}},
        {"emoticon", "<img src=':/Resources/emoticon/5.gif'>", {}, {},
         {":/Resources/emoticon/5.gif"}},
        {"emoticons at both ends of the range",
         "<img src=':/Resources/emoticon/0.gif'><img src=':/Resources/emoticon/134.gif'>", {},
         {}, {":/Resources/emoticon/0.gif", ":/Resources/emoticon/134.gif"}},
        {"emoticon out of range", "<img src=':/Resources/emoticon/135.gif'>", {}, {"135"}, {}},
        {"emoticon with a leading zero", "<img src=':/Resources/emoticon/05.gif'>", {}, {}, {}},
        {"other resource", "<img src=':/Resources/login/login_movie.gif'>", {}, {"login"}, {}},
        {"qrc url form", "<img src='qrc:/Resources/emoticon/5.gif'>", {}, {"qrc:"}, {}},
        {"data png", "<img src='" + smallPng + "'>", {}, {}, {smallPng}},
        {"data image too large", "<img src='" + oversized + "'>", {}, {"data:"}, {}},
        {"data image of huge dimensions", "<img src='" + hugeHeader + "'>", {}, {"data:"}, {}},
        {"data gif", "<img src='data:image/gif;base64,R0lGODlhAQABAAAAACw='>", {}, {"data:"},
         {}},
        {"data svg", "<img src='data:image/svg+xml;base64,PHN2Zy8+'>", {}, {"svg"}, {}},
        {"data png not Base64", "<img src='data:image/png;base64,%41%42'>", {}, {"data:"}, {}},
        {"background images", "<body background='/dev/zero'><p style='background-image:"
         "url(/dev/zero)'>t</p><table background='x'><tr><td>c</td></tr></table></body>",
         {"t", "c"}, {"zero", "background"}, {}},
        {"style sheet links", "<link rel='stylesheet' href='/dev/zero'>", {}, {"zero"}, {}},
        {"margins are the panel's", "<p style='margin-left:900px; margin-top:400px'>m</p>",
         {"m"}, {"900", "400"}, {}},
        {"size clamped above", "<span style='font-size:2000px'>big</span>", {"big"},
         {"2000"}, {}},
        {"size clamped below", "<span style='font-size:1px'>small</span>", {"small"}, {}, {}},
        {"unknown family dropped", "<span style=\"font-family:'Comic'\">f</span>", {"f"},
         {"Comic"}, {}},
        {"line breaks", "one<br>two", {"one\u2028two"}, {}, {}},
        {"non-BMP text", "你好，世界 😀 𠀋", {"你好，世界 😀 𠀋"}, {}, {}},
        {"controls are dropped", QStringLiteral("a\u0001b\u007fc"), {"abc"}, {}, {}},
        {"empty", "", {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = ChatHtmlSanitizer::sanitize(c.input);
        expectWhitelisted(out);
        const QString text = plainText(out);
        for (const QString &p : c.present)
            EXPECT_TRUE(text.contains(p)) << text.toStdString();
        // The markup is searched without regard to case, so that a tag or attribute written in
        // capitals is found too. The output is shortened in the message because a data image can
        // fill it.
        for (const QString &a : c.absent) {
            EXPECT_FALSE(text.contains(a)) << text.toStdString();
            EXPECT_FALSE(out.contains(a, Qt::CaseInsensitive)) << out.left(300).toStdString();
        }
        CountingDocument parsed;
        parsed.setHtml(out);
        // Compares the whole list, so an extra image, a missing one or a changed order fails.
        EXPECT_EQ(imageNames(parsed), c.images);
        // What the whitelist gives is its own fixed point.
        EXPECT_EQ(ChatHtmlSanitizer::sanitize(out), out);
    }
}

TEST_F(ChatHtmlSanitizerTest, KeepsTheOfferedFormatting)
{
    // Asks for more than is offered: 2000px has to come out as the upper bound of 22, and
    // line-through has to go while underline stays.
    const QString out = ChatHtmlSanitizer::sanitize(
        "<p><span style=\"font-family:'黑体'; font-size:2000px; color:#123456; "
        "font-weight:600; font-style:italic; text-decoration:underline line-through;\">"
        "styled</span> <span style='font-size:12pt'>points</span></p>");
    CountingDocument document;
    document.setHtml(out);
    const QTextBlock block = document.begin();
    const QTextCharFormat styled = block.begin().fragment().charFormat();
    EXPECT_EQ(block.begin().fragment().text(), "styled");
    EXPECT_EQ(styled.fontFamily(), "黑体");
    EXPECT_EQ(styled.intProperty(QTextFormat::FontPixelSize), 22);
    EXPECT_EQ(styled.foreground().color().name(), "#123456");
    // Only bolder than normal is asked for, so the exact weight given to 600 is left open.
    EXPECT_GT(styled.fontWeight(), QFont::Normal);
    EXPECT_TRUE(styled.fontItalic());
    EXPECT_TRUE(styled.fontUnderline());
    EXPECT_FALSE(styled.fontStrikeOut());
    // Walks to the last fragment because the space between the two spans can form a fragment of
    // its own.
    QTextBlock::iterator last = block.begin();
    QTextFragment points;
    for (; !last.atEnd(); ++last)
        points = last.fragment();
    EXPECT_EQ(points.text(), "points");
    // At 96 pixels and 72 points to the inch, 12pt is 12 * 96 / 72 = 16 pixels.
    EXPECT_EQ(points.charFormat().intProperty(QTextFormat::FontPixelSize), 16); // 12pt
}

TEST_F(ChatHtmlSanitizerTest, DataImagesShareOneBudget)
{
    // Three images of about 40% of the budget each: the third does not fit.
    const QString image = pngDataUrl(150, 150, true);
    // The two bounds keep the example valid if the encoder's output changes. Below half the
    // budget, two images fit together; at about 40% each, three would need 120%.
    ASSERT_GT(image.size(), ChatHtmlSanitizer::MaxImageBase64 * 3 / 10);
    ASSERT_LT(image.size(), ChatHtmlSanitizer::MaxImageBase64 / 2);
    const QString img = "<img src='" + image + "'>";
    CountingDocument document;
    document.setHtml(ChatHtmlSanitizer::sanitize(img + img + img));
    EXPECT_EQ(imageNames(document).size(), 2);
}

TEST_F(ChatHtmlSanitizerTest, NoResourceIsEverOpened)
{
    FifoWatch fifo;
    ASSERT_TRUE(fifo.ok());
    // Makes bare names such as "fifo" and "./fifo" resolve to the watched file. Declared after the
    // FIFO, it is destroyed before it.
    WorkingFolder here(fifo.folder());
    const QString file = QUrl::fromLocalFile(fifo.path()).toString();
    // The same file is named as a URL, as an absolute path and as a relative name, through images,
    // backgrounds, style sheet links and imports.
    const QStringList inputs{
        "<img src='" + file + "'>", "<img src='" + fifo.path() + "'>", "<img src='fifo'>",
        "<img src='./fifo'>", "<body background='fifo'>x</body>",
        "<p style='background-image:url(fifo)'>x</p>",
        "<link rel='stylesheet' href='fifo'>x", "<style>@import url(fifo);</style>x",
        "<table background='" + fifo.path() + "'><tr><td>x</td></tr></table>",
    };
    for (const QString &input : inputs) {
        SCOPED_TRACE(input.toStdString());
        const QString out = ChatHtmlSanitizer::sanitize(input);
        EXPECT_FALSE(out.contains("fifo"));
        // The conversation view's document and the editor's refuse such names themselves.
        ChatDocument view;
        // The raw input is used here, not the sanitized one, so the document is tested without the
        // sanitizer in front of it.
        view.resetHtml(input);
        view.setTextWidth(300);
        // Asking for the size forces the layout, and only then does Qt load images to learn their
        // dimensions. Without it a forbidden load might never be tried. The same is done again
        // after appending, which is a second way in.
        view.size();
        view.appendHtml(input);
        view.size();
    }
    // Asked once at the end, so it covers the sanitizer and the view for all inputs together.
    EXPECT_FALSE(fifo.opened());
}

TEST_F(ChatHtmlSanitizerTest, ViewLoadsOnlyOwnAndDataImages)
{
    ChatDocument view;
    const QString png = pngDataUrl(5, 4);
    // Asked with the qrc: form of the URL, although the sanitizer keeps only src values that start
    // with ":/"; Qt's layout turns those into qrc: URLs before it asks the document.
    const QVariant emoticon =
        view.resource(QTextDocument::ImageResource, QUrl("qrc:/Resources/emoticon/3.gif"));
    // If nothing were loaded, the value would be a null image of size 0 x 0, so the size check
    // also proves that it loaded.
    EXPECT_EQ(emoticon.value<QImage>().size(), QSize(24, 24));
    EXPECT_EQ(view.resource(QTextDocument::ImageResource, QUrl(png)).value<QImage>().size(),
              QSize(5, 4));
    EXPECT_FALSE(view.resource(QTextDocument::ImageResource, QUrl("file:///etc/hostname"))
                     .isValid());
    EXPECT_FALSE(view.resource(QTextDocument::ImageResource, QUrl("/etc/hostname")).isValid());
    // The same address that gave an image above gives nothing as a style sheet, so the kind of
    // resource decides as well as the name.
    EXPECT_FALSE(view.resource(QTextDocument::StyleSheetResource,
                               QUrl("qrc:/Resources/emoticon/3.gif"))
                     .isValid());
}

} // namespace
