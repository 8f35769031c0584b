#ifndef UI_CHATROOM_CHATHTMLSANITIZER_H
#define UI_CHATROOM_CHATHTMLSANITIZER_H

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

// Reduces chat HTML from others (room messages, history records, notices) to the few forms the
// chat panel shows. The input is parsed in a document that loads nothing (no file, no network,
// no style sheet), and the output is written anew from the parsed text fragments:
// - text, each run with at most: one of the offered font families, a size in pixels clamped
//   to MinFontPixels..MaxFontPixels, a colour, bold, italic, underline;
// - line breaks and paragraphs, every paragraph with the same fixed margins;
// - images: the emoticons of the client's own resources and PNG or JPEG data URLs of bounded
//   size and dimensions.
// Everything else (links, tables, lists, backgrounds, margins, scripts, other images) is
// dropped; its text stays as text. Only Qt Gui is needed, so the sanitizer runs without widgets.
class ChatHtmlSanitizer
{
public:
    static constexpr int MinFontPixels = 9;
    static constexpr int MaxFontPixels = 22;
    // Emoticons ":/Resources/emoticon/N.gif", N from 0 to EmoticonCount - 1.
    static constexpr int EmoticonCount = 135;
    // Base64 characters that one message may carry: the server refuses a stanza above 256 KiB
    // (and closes the stream), the room's copy to the members is about 133 bytes longer than
    // ours, and the stanza's own markup and the room JID need their share.
    static constexpr int MaxMessageBase64 = 256 * 1024 - 4096;
    // Base64 characters of all data images in one message, history record or notice.
    static constexpr int MaxImageBase64 = MaxMessageBase64;
    // Largest width or height of a shown data image, and of an image's given size.
    static constexpr int MaxImageSide = 4096;
    // The left and right margin of every sanitized paragraph.
    static constexpr int ParagraphMargin = 10;

    // The font families the formatting toolbar offers.
    static const QStringList &fontFamilies();
    static QString emoticonPath(int index);
    static bool isEmoticonPath(const QString &src);
    // A "data:image/png;base64," or "data:image/jpeg;base64," URL within the bounds whose
    // header names an image within MaxImageSide.
    static bool isAllowedDataImage(const QString &src);

    enum Form {
        Paragraphs, // each paragraph a <p> with the fixed margins
        Inline,     // paragraphs joined by line breaks, for use inside a line of the panel
    };
    // An image a chat view may show: an emoticon, an allowed data image or another image of
    // the client's own resources (":/Resources/...").
    static bool isShownImage(const QString &src);

    // The whitelisted form of |html| (see above). Never asks for any resource.
    static QString sanitize(const QString &html, Form form = Paragraphs);
    // |text| as HTML text: markup characters escaped.
    static QString escape(const QString &text);
    // What a chat view or editor may load: images of the client's own resources (qrc) and
    // allowed data images, decoded; a null variant for anything else.
    static QVariant loadResource(int type, const QUrl &name);
};

#endif
