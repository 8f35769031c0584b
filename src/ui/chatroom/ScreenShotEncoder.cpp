/*
 * Encodes a picture as JPEG and finds the first variant that fits a chat message. steps lists the
 * candidates from best to smallest, and fit lets several threads work through them by way of one
 * shared Fitting. Encodings may finish in any order, but settle judges them in list order, so the
 * choice doesn't depend on the number of threads. The first candidate's bytes also become the
 * file's content, whether or not they fit.
 */
#include "ScreenShotEncoder.h"

#include "ChatHtmlSanitizer.h"

#include <QBuffer>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// chatBody measures these same strings, so its count follows the tag that fragment builds.
const char kPrefix[] = "<img src=\"data:image/jpeg;base64,";
const char kSuffix[] = "\"/>";

int base64Length(int bytes)
{
    // Four characters for each started group of three bytes: 10 bytes give 12 / 3 * 4 = 16.
    return (bytes + 2) / 3 * 4;
}

} // namespace

// An empty result stands for failure, and settle ends the search on it.
QByteArray ScreenShotEncoder::jpeg(const QImage &image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "JPG", quality))
        return QByteArray();
    return bytes;
}

QString ScreenShotEncoder::fragment(const QByteArray &jpeg)
{
    return QLatin1String(kPrefix) + QString::fromLatin1(jpeg.toBase64()) + QLatin1String(kSuffix);
}

int ScreenShotEncoder::chatBody(int jpegBytes)
{
    // The picture is Base64 inside the tag, and the whole message is encoded once more. 3000 JPEG
    // bytes become 4000 characters, 4036 with the tag's 33 and 3; EditorMarkup is added before the
    // second encoding.
    const int tag = int(sizeof(kPrefix) - 1 + sizeof(kSuffix) - 1) + base64Length(jpegBytes);
    return base64Length(EditorMarkup + tag);
}

bool ScreenShotEncoder::fits(const QSize &size, int jpegBytes, int budget)
{
    return jpegBytes > 0 && chatBody(jpegBytes) <= budget
           && size.width() <= ChatHtmlSanitizer::MaxImageSide
           && size.height() <= ChatHtmlSanitizer::MaxImageSide;
}

QVector<ScreenShotEncoder::Step> ScreenShotEncoder::steps(const QSize &size)
{
    // Three entries at full size, the same number as kFirstScaled; the two have to change
    // together.
    QVector<Step> steps = {{size, FileQuality}, {size, 90}, {size, ScaledQuality}};
    // Sizes are computed from the original, so rounding doesn't add up. Very flat pictures keep a
    // height of 1, and the list ends before the width falls below MinWidth.
    for (double scale = ScaleStep;; scale *= ScaleStep) {
        const QSize scaled(int(std::lround(size.width() * scale)),
                           std::max(1, int(std::lround(size.height() * scale))));
        if (scaled.width() < MinWidth)
            return steps;
        steps.append({scaled, ScaledQuality});
    }
}

int ScreenShotEncoder::defaultWorkers()
{
    // idealThreadCount may fail to detect a number, so at least one worker is ensured.
    return std::min(Workers, std::max(1, QThread::idealThreadCount()));
}

namespace {

// One fit's shared state. Every member below |mutex| is guarded by it.
class Fitting
{
public:
    // The encoder is held by reference and has to outlive this object. The vectors take their
    // length from m_steps, which is therefore declared before them.
    Fitting(const QImage &image, int budget, const ScreenShotEncoder::Encode &encode)
        : m_image(image),
          m_budget(budget),
          m_encode(encode),
          m_steps(ScreenShotEncoder::steps(image.size())),
          m_pictures(m_steps.size()),
          m_made(m_steps.size(), false),
          m_jpegs(m_steps.size()),
          m_encoded(m_steps.size(), false)
    {
    }

    // Takes the next candidate and encodes it until the choice is known or none is left.
    void work()
    {
        // Held except while scaling and encoding, the slow parts that run in parallel.
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_settled && m_next < m_steps.size()) {
            const int i = m_next++;
            const ScreenShotEncoder::Step step = m_steps[i];
            QImage picture = m_image;
            // Waiting can't hang: candidates are handed out in order, so the one before is already
            // with a worker, and that worker marks it as made even if the search has ended
            // meanwhile.
            if (i >= kFirstScaled) {
                // Scaled from the candidate before, which a worker took earlier.
                m_madeOne.wait(lock, [&] { return i == kFirstScaled || m_made[i - 1]; });
                const QImage source = i == kFirstScaled ? m_image : m_pictures[i - 1];
                lock.unlock();
                picture = source.scaled(step.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                lock.lock();
                // Published before m_settled is looked at, because another worker may be waiting
                // for this picture.
                m_pictures[i] = picture;
                m_made[i] = true;
                m_madeOne.notify_all();
                if (m_settled)
                    break;
            }
            lock.unlock();
            // Runs without the lock, so the encoder has to cope with calls from several threads at
            // once.
            const QByteArray jpeg = m_encode(picture, step.quality);
            lock.lock();
            m_jpegs[i] = jpeg;
            m_encoded[i] = true;
            settle();
        }
    }

    int candidates() const { return m_steps.size(); }

    ScreenShotEncoder::Result result()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_result;
    }

private:
    static constexpr int kFirstScaled = 3;

    // Walks the candidates in their order as far as their encodings are known.
    void settle()
    {
        // Stops at the first unknown encoding. If candidate 2 fits while 1 is still being encoded,
        // nothing is decided until 1 arrives; a fit there wins over 2.
        for (; !m_settled && m_decided < m_steps.size() && m_encoded[m_decided]; ++m_decided) {
            const QByteArray &jpeg = m_jpegs[m_decided];
            if (m_decided == 0)
                m_result.file = jpeg;
            // A failed encoding ends the search without trying smaller candidates, and the status
            // keeps its initial value.
            if (jpeg.isEmpty()) {
                m_settled = true;
            } else if (ScreenShotEncoder::fits(m_steps[m_decided].size, jpeg.size(), m_budget)) {
                m_result.status = ScreenShotEncoder::Fits;
                m_result.jpeg = jpeg;
                m_result.size = m_steps[m_decided].size;
                m_settled = true;
            }
        }
        // A fit on the last candidate also leaves m_decided at the end, so m_settled has to be
        // tested as well.
        if (!m_settled && m_decided == m_steps.size()) {
            m_result.status = ScreenShotEncoder::TooLarge;
            m_settled = true;
        }
    }

    const QImage m_image;
    const int m_budget;
    const ScreenShotEncoder::Encode &m_encode;
    const QVector<ScreenShotEncoder::Step> m_steps;

    std::mutex m_mutex;
    std::condition_variable m_madeOne;
    // Next candidate to hand out; m_decided is the next one to judge and never passes it.
    int m_next = 0;
    int m_decided = 0;
    bool m_settled = false;
    QVector<QImage> m_pictures;
    QVector<bool> m_made;
    QVector<QByteArray> m_jpegs;
    QVector<bool> m_encoded;
    ScreenShotEncoder::Result m_result;
};

} // namespace

ScreenShotEncoder::Result ScreenShotEncoder::fit(const QImage &image, int budget,
                                                 const Encode &encode, int workers)
{
    if (image.isNull())
        return Result();
    Fitting fitting(image, budget, encode);
    std::vector<std::thread> threads;
    // The calling thread is one of the workers, so the count starts at 1, and no more threads
    // start than there are candidates.
    for (int i = 1; i < std::min(workers, int(fitting.candidates())); ++i)
        threads.emplace_back([&fitting] { fitting.work(); });
    fitting.work();
    // The threads use the local fitting by reference, so they have to end before it does.
    for (std::thread &thread : threads)
        thread.join();
    return fitting.result();
}
