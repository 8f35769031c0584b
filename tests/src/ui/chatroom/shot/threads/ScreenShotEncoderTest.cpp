#include "ui/chatroom/ScreenShotEncoder.h"

#include <QPainter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace {

using Step = std::pair<QSize, int>;

// The pictures here are strips as wide as a screen but low: Qt 5 scales a picture of more than
// 2^17 pixels on threads of its own pool, whose hand-over of work ThreadSanitizer cannot follow
// (Qt's locks are not instrumented). A strip keeps Qt on the calling thread, so every thread
// that the sanitizer watches is the encoder's own.
const QSize kStrip(1920, 60);

// The candidates of the strip in their order.
const std::vector<Step> kOrder = {
    {{1920, 60}, 100}, {{1920, 60}, 90}, {{1920, 60}, 80}, {{1440, 45}, 80}, {{1080, 34}, 80},
    {{810, 25}, 80},   {{608, 19}, 80},  {{456, 14}, 80},  {{342, 11}, 80}};

// The length of JPEG that the budget here allows.
const int kFits = 1000;

// An encoder whose output length is set per candidate (index in kOrder): -1 fails, and a
// candidate not named gets more than the budget here allows. The bytes name the candidate. With
// |holdFirst| the file's encoding waits until every other candidate has been encoded, so the
// choice is made from results that came in out of order.
class FakeEncoder
{
public:
    FakeEncoder(std::map<int, int> lengths, bool holdFirst)
        : m_lengths(std::move(lengths)), m_holdFirst(holdFirst)
    {
    }

    QByteArray operator()(const QImage &image, int quality)
    {
        const Step step(image.size(), quality);
        int index = -1;
        for (size_t i = 0; i < kOrder.size(); ++i)
            if (kOrder[i] == step)
                index = int(i);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_calls.push_back(step);
        if (index == 0 && m_holdFirst)
            m_othersDone.wait_for(lock, std::chrono::seconds(20),
                                  [&] { return m_others == int(kOrder.size()) - 1; });
        else if (index > 0 && ++m_others == int(kOrder.size()) - 1)
            m_othersDone.notify_all();
        const auto it = m_lengths.find(index);
        const int length = it == m_lengths.end() ? 2 * kFits : it->second;
        if (index < 0 || length < 0)
            return QByteArray();
        return name(index).leftJustified(length, '.');
    }

    static QByteArray name(int index) { return "candidate " + QByteArray::number(index); }

    std::vector<Step> calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    const std::map<int, int> m_lengths;
    const bool m_holdFirst;
    std::mutex m_mutex;
    std::condition_variable m_othersDone;
    int m_others = 0;
    std::vector<Step> m_calls;
};

int budget()
{
    return ScreenShotEncoder::chatBody(kFits);
}

// Whatever order the encodings end in, the choice is the first candidate in the fixed order
// that fits; a failure before it fails the whole, a failure after it does not count. The file
// copy is the full-size picture at quality 100 in every case where it was encoded.
TEST(ScreenShotEncoderTest, FirstCandidateInOrderThatFitsWhateverFinishesFirst)
{
    const int fits = kFits;
    const struct Case {
        const char *what;
        std::map<int, int> lengths;
        ScreenShotEncoder::Status status;
        int chosen;  // index in kOrder, -1 for none
    } cases[] = {
        {"the file's own bytes fit", {{0, fits}, {1, 10}, {5, 10}}, ScreenShotEncoder::Fits, 0},
        {"quality 90", {{1, fits}, {2, 10}}, ScreenShotEncoder::Fits, 1},
        {"a smaller later candidate does not jump the queue",
         {{2, fits}, {3, 10}, {4, 10}, {8, 10}}, ScreenShotEncoder::Fits, 2},
        {"the first scaled size that fits", {{5, fits}, {7, 10}}, ScreenShotEncoder::Fits, 5},
        {"the smallest size", {{8, fits}}, ScreenShotEncoder::Fits, 8},
        {"none fits", {}, ScreenShotEncoder::TooLarge, -1},
        {"a failure before any fits", {{3, -1}, {4, fits}}, ScreenShotEncoder::Failed, -1},
        {"a failure after one fits", {{3, fits}, {4, -1}}, ScreenShotEncoder::Fits, 3},
        {"the file copy fails", {{0, -1}, {1, fits}}, ScreenShotEncoder::Failed, -1},
    };
    QImage image(kStrip, QImage::Format_RGB32);
    image.fill(Qt::gray);
    for (const Case &c : cases) {
        for (const int workers : {1, 2, 4}) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << workers << " worker(s)");
            FakeEncoder encoder(c.lengths, workers > 1);
            const ScreenShotEncoder::Result result = ScreenShotEncoder::fit(
                image, budget(), [&](const QImage &i, int q) { return encoder(i, q); }, workers);
            EXPECT_EQ(result.status, c.status);
            if (c.chosen >= 0) {
                EXPECT_TRUE(result.jpeg.startsWith(FakeEncoder::name(c.chosen) + "."));
                EXPECT_EQ(result.size, kOrder[c.chosen].first);
            } else {
                EXPECT_TRUE(result.jpeg.isEmpty());
            }
            const bool fileFails = c.lengths.count(0) && c.lengths.at(0) < 0;
            EXPECT_EQ(result.file.startsWith(FakeEncoder::name(0) + "."), !fileFails);
            EXPECT_EQ(result.file.isEmpty(), fileFails);
            // One worker encodes in the fixed order and stops at the first that fails or fits.
            if (workers == 1) {
                int last = 0;
                while (last + 1 < int(kOrder.size())
                       && !(c.lengths.count(last) && c.lengths.at(last) <= fits))
                    ++last;
                EXPECT_EQ(encoder.calls(),
                          std::vector<Step>(kOrder.begin(), kOrder.begin() + last + 1));
            }
        }
    }
}

// A strip like a screen's: a flat window with lines of text over noise.
QImage screenLike()
{
    QImage image(kStrip, QImage::Format_RGB32);
    QRandomGenerator random(5);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = 0xff000000u | (random.generate() & 0x3f3f3fu) | 0x404040u;
    }
    QPainter painter(&image);
    painter.fillRect(60, 4, 900, 52, QColor(245, 245, 245));
    for (int y = 10; y < 50; y += 8)
        painter.fillRect(70, y, 500 + (y * 37) % 300, 4, QColor(40, 40, 40));
    return image;
}

// With Qt's own JPEG writer the threads choose exactly the bytes that one thread does, file
// and chat copy alike, whichever candidate the budget makes the choice.
TEST(ScreenShotEncoderTest, ThreadsChooseTheBytesOfOneThread)
{
    const QImage image = screenLike();
    std::mutex mutex;
    std::map<std::pair<int, int>, int> lengths;  // (width, quality) -> bytes
    const ScreenShotEncoder::Encode recording = [&](const QImage &i, int q) {
        const QByteArray jpeg = ScreenShotEncoder::jpeg(i, q);
        std::lock_guard<std::mutex> lock(mutex);
        lengths[{i.width(), q}] = jpeg.size();
        return jpeg;
    };
    const ScreenShotEncoder::Result none = ScreenShotEncoder::fit(image, 0, recording, 1);
    ASSERT_EQ(none.status, ScreenShotEncoder::TooLarge);
    ASSERT_EQ(lengths.size(), kOrder.size());

    for (const auto &candidate : lengths) {
        const int budget = ScreenShotEncoder::chatBody(candidate.second);
        const ScreenShotEncoder::Result one =
            ScreenShotEncoder::fit(image, budget, &ScreenShotEncoder::jpeg, 1);
        ASSERT_EQ(one.status, ScreenShotEncoder::Fits);
        for (const int workers : {2, 4}) {
            SCOPED_TRACE(testing::Message() << candidate.first.first << " wide at "
                                            << candidate.first.second << ", " << workers
                                            << " workers");
            const ScreenShotEncoder::Result many =
                ScreenShotEncoder::fit(image, budget, &ScreenShotEncoder::jpeg, workers);
            EXPECT_EQ(many.status, one.status);
            EXPECT_EQ(many.size, one.size);
            EXPECT_TRUE(many.jpeg == one.jpeg);
            EXPECT_TRUE(many.file == one.file);
        }
    }
    EXPECT_TRUE(none.file == ScreenShotEncoder::jpeg(image, ScreenShotEncoder::FileQuality));
}

} // namespace
