// Kit headers first: Qt's keyword macros would break them.
#include "kit/base/logging.h"
#include "kit/base/logstream.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

// The kit's warnings on standard error, so that a failed test says where a login stopped
// (the engine names its login step and its socket's state when the deadline passes). Lines
// are Base64 unless a test chose plain text.
class StandardErrorLog : public rtc::LogStream
{
public:
    size_t Write(const char *data, size_t len) override { return fwrite(data, 1, len, stderr); }
};

} // namespace

// The transport and the controller need a Qt application on the main (GUI) thread.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    rtc::LogEntry::AddLogToStream(std::make_unique<StandardErrorLog>(), rtc::LS_WARNING);
    return RUN_ALL_TESTS();
}
