/*
 * Logs XMPP traffic tag by tag, indented by depth, and replaces the text that follows a SASL auth
 * tag. LogInput() and LogOutput() pass raw chunks to feed(), which appends them to that
 * direction's buffer; PrintStanzas() then handles the finished pieces and leaves the unfinished
 * tail at the front for the next chunk. Buffer, length and pending replacement are kept per
 * direction and changed without a lock, so calls for one direction must not overlap.
 */
#include "controller/DebugLog.h"

#include "kit/base/logging.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

namespace {

const int InitialCapacity = 4096;

// "<auth" followed by white space or a control character, and a mechanism
// attribute: the start of SASL authentication, whose text is the credential.
bool isAuthWithMechanism(const char *tag, int len)
{
    // The cast matters: as signed char, bytes from 0x80 up would be negative and pass for control
    // characters.
    if (len < 6 || std::memcmp(tag, "<auth", 5) != 0
        || static_cast<unsigned char>(tag[5]) > ' ')
        return false;
    static const char Mechanism[] = "mechanism";
    return std::search(tag, tag + len, Mechanism, Mechanism + sizeof(Mechanism) - 1)
        != tag + len;
}

void printIndented(int nesting, const char *text, int len)
{
    // Unmatched end tags can drive nesting below zero, which would become a huge string length
    // without the clamp.
    const int indent = std::min(std::max(nesting, 1), DebugLog::MaxIndent);
    LOG(LS_INFO) << std::string(indent, ' ') << std::string(text, len);
}

std::string localTime()
{
    std::time_t now = std::time(nullptr);
    std::tm local;
    char text[64] = "";
    if (localtime_r(&now, &local) && asctime_r(&local, text)) {
        size_t len = std::strlen(text);
        if (len > 0 && text[len - 1] == '\n')
            text[len - 1] = '\0';
    }
    return text;
}

} // namespace

DebugLog::DebugLog() = default;

DebugLog::~DebugLog() = default;

DebugLog *DebugLog::instance()
{
    // Never deleted, so code that runs during static destruction can still log.
    static DebugLog *log = new DebugLog;
    return log;
}

void DebugLog::LogInput(const char *data, int len)
{
    feed(m_input, data, len, false);
}

void DebugLog::LogOutput(const char *data, int len)
{
    feed(m_output, data, len, true);
}

void DebugLog::grow(Direction &direction, int needed)
{
    if (needed <= static_cast<int>(direction.bytes.size()))
        return;
    // Doubles from here: 5000 bytes need 8192.
    int capacity = InitialCapacity;
    while (capacity < needed)
        capacity *= 2; // needed is at most MaxBufferSize, a power of two
    direction.bytes.resize(capacity);
}

void DebugLog::feed(Direction &direction, const char *data, int len, bool output)
{
    if (!data || len <= 0)
        return;
    // Here direction.length < MaxBufferSize always holds, so each round takes
    // at least one byte.
    while (len > 0) {
        const int count = std::min(len, MaxBufferSize - direction.length);
        grow(direction, direction.length + count);
        std::memcpy(direction.bytes.data() + direction.length, data, count);
        direction.length += count;
        data += count;
        len -= count;
        PrintStanzas(direction.bytes.data(), &direction.length, output);
        // A full buffer could take no more bytes, and the loop would never advance.
        if (direction.length == MaxBufferSize) {
            LOG(LS_WARNING) << "XMPP traffic: dropped " << direction.length
                            << " bytes without the end of a tag";
            direction.length = 0;
        }
    }
}

void DebugLog::PrintStanzas(char *buf, int *len, bool output)
{
    if (!buf || *len <= 0)
        return;
    // The flag outlives the call because a tag and its text may arrive in different chunks. It is
    // updated even when nothing is printed, so switching logging on between the two still replaces
    // the text.
    bool &censorNextText = output ? m_output.censorNextText : m_input.censorNextText;
    const bool print = rtc::LogEntry::Loggable(rtc::LS_INFO);
    if (print) {
        LOG(LS_INFO) << (output ? "SEND >>>>>>>>>>>>>>>>>>>>>>>>>" : "RECV <<<<<<<<<<<<<<<<<<<<<<<<<")
                     << " : " << localTime();
    }

    const int length = *len;
    // Each call starts again at 3. An element a that holds b that holds text prints a at 3, b at
    // 5, the text at 7, then the end tags at 5 and 3.
    int nesting = 3;
    int start = 0;
    for (int i = 0; i < length; ++i) {
        if (buf[i] == '>') {
            const char *tag = buf + start;
            const int tagLength = i + 1 - start;
            const bool emptyElement = i > start && buf[i - 1] == '/';
            const bool endTag = !emptyElement && start + 1 < i && buf[start + 1] == '/';
            if (endTag)
                nesting -= 2;
            if (print)
                printIndented(nesting, tag, tagLength);
            if (!emptyElement && !endTag)
                nesting += 2;
            if (isAuthWithMechanism(tag, tagLength))
                censorNextText = true;
            start = i + 1;
        } else if (buf[i] == '<' && start < i) {
            if (censorNextText) {
                if (print)
                    printIndented(nesting, "## TEXT REMOVED ##", 18);
                censorNextText = false;
            } else if (print) {
                printIndented(nesting, buf + start, i - start);
            }
            start = i;
        }
    }
    // Source and target may overlap, hence memmove. If 7 bytes end in the first 2 of a new tag,
    // those 2 move to the front, *len becomes 2 and the next call scans them again.
    std::memmove(buf, buf + start, length - start);
    *len = length - start;
}
