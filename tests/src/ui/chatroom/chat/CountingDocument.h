#ifndef TESTS_SRC_UI_CHATROOM_CHAT_COUNTINGDOCUMENT_H
#define TESTS_SRC_UI_CHATROOM_CHAT_COUNTINGDOCUMENT_H

#include <QTextDocument>
#include <QUrl>
#include <QVariant>

// A document that loads nothing and counts what it is asked for (the HTML parser asks for
// style sheets and background images while it parses). Also used by the chat fuzz target.
class CountingDocument : public QTextDocument
{
public:
    int requests = 0;

protected:
    QVariant loadResource(int, const QUrl &) override
    {
        ++requests;
        return {};
    }
};

#endif
