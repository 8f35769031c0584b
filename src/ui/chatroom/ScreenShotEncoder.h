#ifndef UI_CHATROOM_SCREENSHOTENCODER_H
#define UI_CHATROOM_SCREENSHOTENCODER_H

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QVector>

#include <functional>

// Turns a finished screenshot into what the screenshot folder and the chat editor get: the
// picture's JPEG at FileQuality for the file, and JPEG data in an image tag whose chat message
// stays within a budget of Base64 characters (the server closes the stream of a sender whose
// stanza is too large). The candidates for the chat, in a fixed order: the full-size picture at
// FileQuality (the file's own bytes), then lower qualities, then smaller sizes; the first that
// fits is taken. A picture that would have to shrink below MinWidth is refused.
//
// The candidates are encoded by a few threads at once (the caller's and up to Workers - 1
// more), each taking the next candidate in the order; the choice is still the first candidate
// in the order that fits, so it is the same whatever finishes first. Once the choice is known
// no further candidate is started; fit() returns when every started encoding has ended.
class ScreenShotEncoder
{
public:
    // JPEG bytes of |image| at |quality| (0-100); empty when encoding fails. Called from
    // several threads at once, each with an image of its own.
    using Encode = std::function<QByteArray(const QImage &image, int quality)>;

    static constexpr int FileQuality = 100;
    static constexpr int ScaledQuality = 80;
    static constexpr double ScaleStep = 0.75;
    static constexpr int MinWidth = 320;
    // Bytes that the editor's own markup adds to a message holding just the image.
    static constexpr int EditorMarkup = 2048;
    // Threads that encode candidates at once, the caller's included (fewer where the machine
    // has fewer cores).
    static constexpr int Workers = 4;

    enum Status { Fits, TooLarge, Failed };
    struct Result {
        // The chat copy's status, bytes and size.
        Status status = Failed;
        QByteArray jpeg;
        QSize size;
        // The picture at FileQuality (empty when that encoding failed).
        QByteArray file;
    };

    // The default encoder (Qt's JPEG writer).
    static QByteArray jpeg(const QImage &image, int quality);
    // <img src="data:image/jpeg;base64,..."/>
    static QString fragment(const QByteArray &jpeg);
    // Base64 characters of a chat message that carries |jpegBytes| of JPEG as its image.
    static int chatBody(int jpegBytes);
    // Whether a picture of |size| and |jpegBytes| may go into a message within |budget|.
    static bool fits(const QSize &size, int jpegBytes, int budget);

    // The candidates for a picture of |size| in their order: FileQuality, 90 and ScaledQuality
    // at full size, then ScaledQuality at ScaleStep, ScaleStep², ... of the size while the
    // width stays at least MinWidth.
    struct Step {
        QSize size;
        int quality;
    };
    static QVector<Step> steps(const QSize &size);

    // The file copy and the chat copy of |image| (each smaller candidate is scaled from the one
    // before). Failed when an encoding fails before a candidate fits. |workers| (at least 1)
    // bounds the threads at work, the caller's included.
    static Result fit(const QImage &image, int budget, const Encode &encode,
                      int workers = defaultWorkers());
    // Workers, or the machine's cores when there are fewer.
    static int defaultWorkers();
};

#endif
