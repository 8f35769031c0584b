#ifndef TESTS_SRC_UI_CHATROOM_CHAT_CHATTESTSUPPORT_H
#define TESTS_SRC_UI_CHATROOM_CHAT_CHATTESTSUPPORT_H

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QRandomGenerator>
#include <QString>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

// A FIFO in a temporary folder and a watcher that notices whenever anything opens it for
// reading: it opens the FIFO for writing without blocking, which succeeds only while a reader
// has it open, and closes it at once, so a reader that got that far sees the end of the file
// instead of hanging the test.
class FifoWatch
{
public:
    FifoWatch()
    {
        m_path = m_dir.path() + QStringLiteral("/fifo");
        m_ok = ::mkfifo(m_path.toLocal8Bit().constData(), 0600) == 0;
        m_thread = std::thread([this] {
            const QByteArray path = m_path.toLocal8Bit();
            while (!m_stop) {
                const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    m_opened = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~FifoWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    bool ok() const { return m_ok; }
    QString folder() const { return m_dir.path(); }
    QString path() const { return m_path; }
    // Whether anything opened the FIFO for reading so far.
    bool opened() const { return m_opened; }

private:
    QTemporaryDir m_dir;
    QString m_path;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_opened{false};
    std::thread m_thread;
};

// Runs with the working folder set to |folder| (relative image paths resolve against it).
class WorkingFolder
{
public:
    explicit WorkingFolder(const QString &folder) : m_old(QDir::currentPath())
    {
        QDir::setCurrent(folder);
    }
    ~WorkingFolder() { QDir::setCurrent(m_old); }

private:
    QString m_old;
};

// A PNG data URL of a w x h image; |noisy| fills it with random pixels (which do not compress).
inline QString pngDataUrl(int w, int h, bool noisy = false)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    if (noisy) {
        QRandomGenerator random(7);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.setPixel(x, y, random.generate());
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

// The image names of a document, in order.
inline QStringList imageNames(const QTextDocument &document)
{
    QStringList names;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                names << it.fragment().charFormat().toImageFormat().name();
    return names;
}

#endif
