#ifndef UI_ICONCACHE_H
#define UI_ICONCACHE_H

#include <QIcon>
#include <QString>

// Icons read from image files once per application: a QIcon made from a file decodes the
// file (every frame of a GIF) at once, and the room page makes well over a hundred of them as
// it is built. The icons live as long as the application object.
//
// Threads: the GUI thread only.
class IconCache
{
public:
    // The icon of an image file (as QIcon(file) makes it), read on the first call.
    static QIcon icon(const QString &file);
    // Files read so far.
    static int size();
};

#endif
