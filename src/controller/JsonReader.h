#ifndef CONTROLLER_JSONREADER_H
#define CONTROLLER_JSONREADER_H

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

// Reads JSON that comes from outside: the web service's answers and the pages' messages.
// A text that names a member twice in one object is refused before Qt's parser sees it: Qt 5's
// parser keeps the last of the two and loses the memory of the first one's arrays and objects,
// so every such message would leak. No service or page sends repeated names.
class JsonReader
{
public:
    // The document, or a null one with the reason in |error| when the text is not JSON or
    // repeats a name.
    static QJsonDocument read(const QByteArray &json, QString *error = nullptr);

    // Qt's parser refuses deeper nesting; the check stops there too.
    static constexpr int MaxDepth = 1024;

private:
    // The position of the first repeated name, or -1.
    static int firstRepeatedName(const QByteArray &json);
};

#endif // CONTROLLER_JSONREADER_H
