/*
 * Feeds XMPP text to DebugLog in chunks, through LogOutput for sent and LogInput for received
 * bytes, and checks the lines that reach the rtc log. capture() connects a string to that log,
 * lines() cuts the string into comparable lines, and the tests compare those or search the raw
 * string. Covered are the indentation, tags cut by the end of a chunk, the removal of
 * authentication text and the bound on waiting bytes. DebugLog keeps state from call to call, so
 * tests that loop over cases make a new one for each.
 */
#include "controller/DebugLog.h"

#include "kit/base/fakeclock.h"
#include "kit/base/logging.h"
#include "kit/base/stringlogstream.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace {

const char AuthStanza[] = "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>"
                          "AGKgbZRrMNJfE9JjkQ==</auth>";
// The same text as inside AuthStanza. The two must stay equal, or the searches for this one would
// pass even with the text in the log.
const char Secret[] = "AGKgbZRrMNJfE9JjkQ==";

class DebugLogTest : public ::testing::Test
{
protected:
    void SetUp() override { capture(rtc::LS_INFO); }
    // The stream holds a pointer to m_out, so the log is reset before the fixture's members are
    // destroyed.
    void TearDown() override { rtc::LogEntry::ResetForTesting(); }

    // Plain lines from |minSeverity| up into m_out, no file.
    void capture(rtc::LoggingSeverity minSeverity)
    {
        // Tests call this again midway to change the severity; the text captured so far is
        // dropped, while m_log keeps its state.
        rtc::LogEntry::ResetForTesting();
        m_out.clear();
        rtc::LogEntry::ApplyLogOptions("base64", "", 0);
        rtc::LogEntry::AddLogToStream(
            std::unique_ptr<rtc::LogStream>(new rtc::StringLogStream(&m_out)), minSeverity);
    }

    // The logged lines without their line feeds; headers become "RECV" or "SEND".
    std::vector<std::string> lines() const
    {
        static const QRegularExpression header(
            "^(RECV <{25}|SEND >{25}) : [A-Z][a-z]{2} [A-Z][a-z]{2} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}$");
        std::vector<std::string> result;
        size_t start = 0;
        while (start < m_out.size()) {
            size_t end = m_out.find('\n', start);
            // A last line without a line feed runs to the end of the string; start then lies past
            // size() and the loop ends.
            if (end == std::string::npos)
                end = m_out.size();
            std::string line = m_out.substr(start, end - start);
            // A header carries the time of the run, so only its first four characters are kept and
            // the expected lists can be constant.
            if (header.match(QString::fromStdString(line)).hasMatch())
                line = line.substr(0, 4);
            result.push_back(line);
            start = end + 1;
        }
        return result;
    }

    static void sendText(DebugLog &log, const std::string &text)
    {
        log.LogOutput(text.data(), static_cast<int>(text.size()));
    }
    static void receiveText(DebugLog &log, const std::string &text)
    {
        log.LogInput(text.data(), static_cast<int>(text.size()));
    }

    DebugLog m_log;
    std::string m_out;
    rtc::ScopedFakeClock m_clock; // no "Slow log" lines on a loaded machine
};

TEST_F(DebugLogTest, TagsAndTextsAreIndentedByNesting)
{
    sendText(m_log, "<iq type='get' id='1'><ping xmlns='urn:xmpp:ping'/></iq>"
                    "<message><body>hi</body></message>");
    // End tags without a start: the first goes from column 3 to 1, the others stay at 1.
    receiveText(m_log, "</stream:stream></a></b>");
    const std::vector<std::string> expected = {
        "SEND",
        "   <iq type='get' id='1'>",
        "     <ping xmlns='urn:xmpp:ping'/>", // an empty element does not nest
        "   </iq>",                          // an end tag two columns left of its start
        "   <message>",
        "     <body>",
        "       hi",
        "     </body>",
        "   </message>",
        "RECV",                              // nesting starts at 3 in every chunk
        " </stream:stream>",
        " </a>",                             // never less than one blank
        " </b>",
    };
    EXPECT_EQ(expected, lines());
}

TEST_F(DebugLogTest, ChunkEndingInsideATagWaitsForItsEnd)
{
    // Four calls give three headers. The second chunk completes "<bo" to "<body>", which stands at
    // column 3 because the nesting of the first chunk is not carried over.
    receiveText(m_log, "<message to='a@b'><bo");
    receiveText(m_log, "dy>hello</body></mess");
    receiveText(m_log, "age>");
    receiveText(m_log, ""); // no bytes, no header
    const std::vector<std::string> expected = {
        "RECV", "   <message to='a@b'>",
        "RECV", "   <body>", "     hello", "   </body>",
        "RECV", " </message>",
    };
    EXPECT_EQ(expected, lines());

    // What is left stays at the front of the caller's buffer.
    char buf[] = "<a>text<b";
    // "<a>text<b" has 9 bytes. The tag and the text are consumed, so the length comes back as 2
    // for the unfinished "<b".
    int len = 9;
    m_log.PrintStanzas(buf, &len, false);
    EXPECT_EQ(2, len);
    EXPECT_EQ("<b", std::string(buf, len));
}

TEST_F(DebugLogTest, AuthTextIsRemovedAtEverySplitOfItsStanza)
{
    const std::string stanza = AuthStanza;
    // Both ends are included: a split at 0 or at size() makes one of the two calls empty.
    for (size_t split = 0; split <= stanza.size(); ++split) {
        SCOPED_TRACE(split);
        m_out.clear();
        DebugLog log;
        log.LogOutput(stanza.data(), static_cast<int>(split));
        log.LogOutput(stanza.data() + split, static_cast<int>(stanza.size() - split));
        // The removal must end with the stanza, so the text of the next message has to appear.
        sendText(log, "<message><body>after</body></message>");
        EXPECT_EQ(std::string::npos, m_out.find("AGFsaW")) << m_out;
        EXPECT_NE(std::string::npos, m_out.find(" ## TEXT REMOVED ##\n")) << m_out;
        EXPECT_NE(std::string::npos, m_out.find("       after\n")) << m_out;
    }

    // One byte at a time.
    m_out.clear();
    DebugLog log;
    for (char c : stanza)
        log.LogOutput(&c, 1);
    EXPECT_EQ(std::string::npos, m_out.find(Secret));
    EXPECT_NE(std::string::npos, m_out.find("## TEXT REMOVED ##"));
}

TEST_F(DebugLogTest, ReceivedTextBetweenTheAuthTagAndItsTextIsNotTheOneRemoved)
{
    sendText(m_log, "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>");
    // The incoming stanza arrives while the sent side still waits for its text; it must neither be
    // blanked itself nor use up the removal.
    receiveText(m_log, "<presence><status>away</status></presence>");
    sendText(m_log, "AGKgbZRrMNJfE9JjkQ==</auth>");
    EXPECT_NE(std::string::npos, m_out.find("     away\n")) << m_out;
    EXPECT_EQ(std::string::npos, m_out.find(Secret)) << m_out;
    EXPECT_NE(std::string::npos, m_out.find("## TEXT REMOVED ##")) << m_out;
}

TEST_F(DebugLogTest, OnlyAnAuthElementWithAMechanismRemovesText)
{
    // The tag name must match exactly, case included, and may be followed by a blank or a tab; a
    // namespace alone, without a mechanism, removes nothing.
    const struct {
        const char *stanza;
        bool removed;
    } cases[] = {
        {"<auth mechanism='PLAIN'>t0p</auth>", true},
        {"<auth\tmechanism='PLAIN'>t0p</auth>", true},
        {"<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>t0p</auth>", false},
        {"<authz mechanism='PLAIN'>t0p</authz>", false},
        {"<x mechanism='PLAIN'>t0p</x>", false},
        {"<Auth mechanism='PLAIN'>t0p</Auth>", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stanza);
        m_out.clear();
        DebugLog log;
        log.LogOutput(c.stanza, static_cast<int>(strlen(c.stanza)));
        // The text and the marker exclude each other: exactly one of them is in the log for each
        // case.
        EXPECT_EQ(!c.removed, m_out.find("t0p") != std::string::npos) << m_out;
        EXPECT_EQ(c.removed, m_out.find("## TEXT REMOVED ##") != std::string::npos) << m_out;
    }
}

TEST_F(DebugLogTest, AuthStateIsKeptWhileInfoLinesAreRefused)
{
    // With info lines refused nothing is written, yet the tag must still be parsed, or the text
    // sent after the level changes would be logged.
    capture(rtc::LS_WARNING);
    sendText(m_log, "<auth mechanism='PLAIN'>");
    EXPECT_EQ("", m_out);
    capture(rtc::LS_INFO);
    sendText(m_log, "AGKgbZRrMNJfE9JjkQ==</auth>");
    EXPECT_EQ(std::string::npos, m_out.find(Secret)) << m_out;
    EXPECT_NE(std::string::npos, m_out.find("## TEXT REMOVED ##")) << m_out;
}

TEST_F(DebugLogTest, PeerTextIsLoggedAsItStands)
{
    // Percent signs would be changed or read as arguments if the text were used as a format
    // string.
    receiveText(m_log, "<body>%s%n%x%%</body>");
    EXPECT_NE(std::string::npos, m_out.find("     %s%n%x%%\n")) << m_out;
}

TEST_F(DebugLogTest, EndlessBytesWithoutATagEndStayBounded)
{
    capture(rtc::LS_WARNING);
    const std::string junk(64 * 1024, 'A');
    for (int i = 0; i < 40; ++i) // 2.5 MiB without a '>'
        m_log.LogInput(junk.data(), static_cast<int>(junk.size()));
    // The first loop gives 40 * 65536 = 2621440 bytes: two drops of 1048576 and 524288 left
    // waiting. With a MaxBufferSize of 1048576 this call adds three more drops, five in all, and
    // leaves 524288 + 7.
    const std::string huge(3 * DebugLog::MaxBufferSize + 7, 'B');
    m_log.LogInput(huge.data(), static_cast<int>(huge.size()));
    size_t warnings = 0;
    for (size_t at = m_out.find("XMPP traffic: dropped 1048576 bytes"); at != std::string::npos;
         at = m_out.find("XMPP traffic: dropped 1048576 bytes", at + 1))
        ++warnings;
    EXPECT_EQ(5u, warnings) << m_out.substr(0, 300);

    // The rest that waits is less than the bound; the traffic after it is
    // logged as usual.
    capture(rtc::LS_INFO);
    receiveText(m_log, "><a>ok</a>");
    const std::vector<std::string> got = lines();
    ASSERT_EQ(5u, got.size()) << m_out.substr(0, 300);
    // Three blanks of indentation, the waiting half buffer plus 7, and the '>' that ends it. The
    // junk counts as a start tag, which is why <a> follows at column 5.
    EXPECT_EQ(3 + DebugLog::MaxBufferSize / 2 + 7 + 1, static_cast<int>(got[1].size()));
    EXPECT_EQ("     <a>", got[2]);
    EXPECT_EQ("       ok", got[3]);
}

TEST_F(DebugLogTest, ChunkLargerThanTheBufferIsLoggedWhole)
{
    // Each tag has 1009 bytes, so the 1200 make 1210800, more than the 1048576 that may wait.
    // Being empty elements, they all stay at column 3.
    const std::string tag = "<p a='" + std::string(1000, 'x') + "'/>";
    std::string chunk;
    for (int i = 0; i < 1200; ++i) // about 1.2 MB of complete tags in one call
        chunk += tag;
    m_log.LogInput(chunk.data(), static_cast<int>(chunk.size()));
    size_t tags = 0;
    for (const std::string &line : lines())
        tags += line == "   " + tag;
    EXPECT_EQ(1200u, tags);
}

TEST_F(DebugLogTest, DeepNestingIndentationIsCapped)
{
    std::string deep;
    for (int i = 0; i < 200; ++i)
        deep += "<n>";
    m_log.LogInput(deep.data(), static_cast<int>(deep.size()));
    const std::vector<std::string> got = lines();
    // One header and 200 tags. The indentation grows by two from 3 until MaxIndent stops it.
    ASSERT_EQ(201u, got.size());
    EXPECT_EQ(std::string(5, ' ') + "<n>", got[2]);
    EXPECT_EQ(std::string(DebugLog::MaxIndent, ' ') + "<n>", got.back());
}

} // namespace
