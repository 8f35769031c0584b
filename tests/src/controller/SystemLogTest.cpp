/*
 * Checks how a setting string turns into the option words of the kit's log, and which bytes end up
 * in the log file under that setting and a size limit. Each case starts from a reset log and a
 * removed file, configures the log into a temporary folder, writes one verbose and one info line
 * and compares the whole file. The log's state is static, so it is also reset before and after
 * each test.
 */
#include "controller/SystemLog.h"

#include "kit/base/base64.h"
#include "kit/base/fakeclock.h"
#include "kit/base/logging.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

class SystemLogTest : public ::testing::Test
{
protected:
    void SetUp() override { rtc::LogEntry::ResetForTesting(); }
    void TearDown() override { rtc::LogEntry::ResetForTesting(); }

    QByteArray logFile() const
    {
        QFile file(m_dir.path() + "/velmar.log");
        // The marker lets a case tell a file that was not made from one that is empty.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir m_dir;
    rtc::ScopedFakeClock m_clock; // the time stamps stay at [000:000]
};

TEST_F(SystemLogTest, SettingBecomesOptionWordsWithTheFileLast)
{
    EXPECT_EQ("tstamp verbose file", SystemLog::options("tstamp-verbose"));
    EXPECT_EQ("tstamp info base64 file", SystemLog::options("tstamp-info-base64"));
    EXPECT_EQ(" file", SystemLog::options(""));
}

TEST_F(SystemLogTest, FileInTheDataFolderFollowsTheSettings)
{
    // Without "base64" in the setting each line is encoded on its own; with it the file holds
    // plain text. The ring case in numbers: "verbose\n" puts "ver" before the mark and "bose"
    // behind it, its newline wraps to offset 3, then "inf" fills offsets 4 to 6 and "o\n" wraps to
    // 3 and 4, which leaves "ver" and "o\nnf".
    const struct {
        const char *clientLog;
        unsigned size;
        QByteArray file; // what one Verbose and one Info line leave in it
    } cases[] = {
        {"tstamp-verbose", 2097152,
         QByteArray::fromStdString(rtc::Base64::Encode("[000:000] verbose\n")
                                   + rtc::Base64::Encode("[000:000] info\n"))},
        {"info-base64", 2097152, "info\n"},
        {"info-base64", 7, "info\n"},    // limit 7, middle mark 3
        // "verbose\n" then "info\n" go round the ring behind the first 3 bytes
        {"verbose-base64", 7, "vero\nnf"},
        {"info-none", 2097152, "<missing>"},
        {"tstamp-verbose", 0, "<missing>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.clientLog) + " " + std::to_string(c.size));
        rtc::LogEntry::ResetForTesting();
        QFile::remove(m_dir.path() + "/velmar.log");
        SystemLog::configure(c.clientLog, c.size, m_dir.path() + "/");
        LOG(LS_VERBOSE) << "verbose";
        LOG(LS_INFO) << "info";
        EXPECT_EQ(c.file, logFile());
    }
}

} // namespace
