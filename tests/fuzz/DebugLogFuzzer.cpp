// Feeds the XMPP traffic log with arbitrary bytes cut into arbitrary chunks.
// Each chunk starts with one control byte: its low bit picks the direction,
// the rest its length.

#include "controller/DebugLog.h"

#include "kit/base/logging.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

// Takes every line, so that every line is formatted, and keeps none.
class DiscardingLogStream : public rtc::LogStream
{
public:
    size_t Write(const char *, size_t len) override { return len; }
};

bool setUpLog()
{
    rtc::LogEntry::ApplyLogOptions("base64", "", 0);
    rtc::LogEntry::AddLogToStream(std::unique_ptr<rtc::LogStream>(new DiscardingLogStream),
                                  rtc::LS_VERBOSE);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool logReady = setUpLog();
    (void)logReady;
    DebugLog log;
    size_t pos = 0;
    while (pos < size) {
        const uint8_t control = data[pos++];
        size_t len = control >> 1;
        if (len > size - pos)
            len = size - pos;
        const char *chunk = reinterpret_cast<const char *>(data + pos);
        if (control & 1)
            log.LogOutput(chunk, static_cast<int>(len));
        else
            log.LogInput(chunk, static_cast<int>(len));
        pos += len;
    }
    return 0;
}
