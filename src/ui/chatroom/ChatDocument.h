#ifndef UI_CHATROOM_CHATDOCUMENT_H
#define UI_CHATROOM_CHATDOCUMENT_H

#include <QTextDocument>

// The conversation view's and the editor's document. It loads only images of the client's own
// resources and allowed data images (ChatHtmlSanitizer::loadResource): never a file, a device
// or the network. Qt's image handler reads an image's name as a file when the document gives
// no data for it, so images of other names never enter: content comes in through appendHtml
// and resetHtml (or the cursor, with sanitized HTML), never through setHtml. Lines are
// appended as new paragraphs; what is shown is never parsed again.
class ChatDocument : public QTextDocument
{
    Q_OBJECT

public:
    explicit ChatDocument(QObject *parent = nullptr);

    // Appends |html| (the panel's own markup around sanitized parts) as paragraphs of their
    // own after what the document holds; images other than ChatHtmlSanitizer::isShownImage
    // are left out.
    void appendHtml(const QString &html);
    // Replaces the content (also the count of appended lines).
    void resetHtml(const QString &html);

protected:
    QVariant loadResource(int type, const QUrl &name) override;

private:
    bool m_hasLines = false;
};

#endif
