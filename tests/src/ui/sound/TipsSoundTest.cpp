// The controller tests' support first (waitFor): its kit headers must come before Qt's.
#include "src/controller/GlueTestSupport.h"

#include "support/GLibQuarkBlock.h"
#include "support/PrivatePulseAudio.h"
#include "support/RequirePeer.h"
#include "ui/TipsSound.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// GStreamer registers more quarks than GLib's first block holds (see GLibQuarkBlock.h).
const bool kQuarkBlockIgnored = testing_support::IgnoreGLibQuarkBlock();

class TipsSoundTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kQuarkBlockIgnored);
        VELMAR_REQUIRE_PEER(m_pulse.ready(), "the private PulseAudio daemon did not start");
    }

    // Records the null sink's monitor as 16-bit mono samples, from once parec is connected.
    void startRecording()
    {
        m_recorder.start("parec", {"--device=tips.monitor", "--raw", "--format=s16le",
                                   "--rate=22050", "--channels=1", "--latency-msec=20"});
        ASSERT_TRUE(m_recorder.waitForStarted());
        ASSERT_TRUE(waitFor([] {
            QProcess list;
            list.start("pactl", {"list", "short", "source-outputs"});
            return list.waitForFinished() && !list.readAllStandardOutput().trimmed().isEmpty();
        })) << m_pulse.log();
    }

    // The loudest sample recorded so far.
    int peak()
    {
        m_recorded += m_recorder.readAllStandardOutput();
        int loudest = 0;
        for (int i = 0; i + 1 < m_recorded.size(); i += 2)
            loudest = std::max(
                loudest, std::abs(int(qFromLittleEndian<qint16>(m_recorded.constData() + i))));
        return loudest;
    }

    void TearDown() override
    {
        m_recorder.kill();
        m_recorder.waitForFinished();
    }

    testing_support::PrivatePulseAudio m_pulse{{"tips"}};
    QProcess m_recorder;
    QByteArray m_recorded;
};

// The sound reaches the desktop's output once, to its end, even when a second notice cuts the
// first short; the output was silent before.
TEST_F(TipsSoundTest, PlaysToTheEndOnTheDefaultOutput)
{
    startRecording();
    TipsSound sound(VELMAR_TIPS_WAV);
    QSignalSpy finished(&sound, &TipsSound::sigFinished);
    // A tenth of a second of the output before the sound.
    ASSERT_TRUE(waitFor([&] { return peak() >= 0 && m_recorded.size() > 4410; }));
    EXPECT_LT(peak(), 100) << "the null sink was not silent";
    ASSERT_TRUE(sound.play());
    ASSERT_TRUE(sound.play());
    EXPECT_TRUE(sound.isPlaying());
    ASSERT_TRUE(waitFor([&] { return finished.count() > 0; }));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(finished[0].at(0).toBool());
    EXPECT_FALSE(sound.isPlaying());
    // The file peaks at 0.6 of full scale.
    EXPECT_TRUE(waitFor([&] { return peak() > 8000; })) << "peak " << peak();
}

TEST_F(TipsSoundTest, AMissingFilePlaysNothing)
{
    TipsSound sound(QStringLiteral(VELMAR_TIPS_WAV) + ".missing");
    QSignalSpy finished(&sound, &TipsSound::sigFinished);
    EXPECT_FALSE(sound.play());
    EXPECT_FALSE(sound.isPlaying());
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.count(), 0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
