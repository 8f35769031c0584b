#ifndef UI_CHATROOM_SCREENSHOTENCODER_H
#define UI_CHATROOM_SCREENSHOTENCODER_H

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

// Turns a finished screenshot into what the chat editor gets: JPEG data in an image tag whose
// chat message stays within a budget of Base64 characters (the server closes the stream of a
// sender whose stanza is too large). The full-size picture at FileQuality is tried first, then
// lower qualities, then smaller sizes; a picture that would have to shrink below MinWidth is
// refused.
class ScreenShotEncoder
{
public:
    // JPEG bytes of |image| at |quality| (0-100); empty when encoding fails.
    using Encode = std::function<QByteArray(const QImage &image, int quality)>;

    static constexpr int FileQuality = 100;
    static constexpr int ScaledQuality = 80;
    static constexpr double ScaleStep = 0.75;
    static constexpr int MinWidth = 320;
    // Bytes that the editor's own markup adds to a message holding just the image.
    static constexpr int EditorMarkup = 2048;

    enum Status { Fits, TooLarge, Failed };
    struct Result {
        Status status = Failed;
        QByteArray jpeg;
        QSize size;
    };

    // The default encoder (Qt's JPEG writer).
    static QByteArray jpeg(const QImage &image, int quality);
    // <img src="data:image/jpeg;base64,..."/>
    static QString fragment(const QByteArray &jpeg);
    // Base64 characters of a chat message that carries |jpegBytes| of JPEG as its image.
    static int chatBody(int jpegBytes);
    // Whether a picture of |size| and |jpegBytes| may go into a message within |budget|.
    static bool fits(const QSize &size, int jpegBytes, int budget);

    // The chat copy of |image|, whose encoding at FileQuality is |encoded| (used as it is when
    // it fits, never encoded again). Steps: FileQuality, 90, ScaledQuality at full size, then
    // ScaledQuality at ScaleStep, ScaleStep², ... of the size while the width stays at least
    // MinWidth. Failed when an encoding fails.
    static Result fit(const QImage &image, const QByteArray &encoded, int budget,
                      const Encode &encode);
};

#endif
