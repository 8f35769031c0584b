#ifndef TESTS_KIT_XMPP_STANZABOUNDS_H_
#define TESTS_KIT_XMPP_STANZABOUNDS_H_

#include <memory>
#include <sstream>
#include <string>

#include "kit/base/logging.h"
#include "kit/base/stringlogstream.h"

namespace buzz {

// Stanza parts over the parser's bounds: |levels| nested <x> elements.
inline std::string Nested(int levels) {
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    open += "<x xmlns='urn:velmar:test'>";
    close += "</x>";
  }
  return open + close;
}

// |count| attributes a0='v' a1='v' ..., each with a blank before it.
inline std::string Attributes(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += " a" + std::to_string(i) + "='v'";
  return text;
}

// The kit's Warning and Error lines while the object lives. Read it only
// while no other thread logs.
class WarningLog {
 public:
  WarningLog() {
    rtc::LogEntry::ApplyLogOptions("base64", std::string(), 0);  // plain text
    rtc::LogEntry::AddLogToStream(
        std::unique_ptr<rtc::LogStream>(new rtc::StringLogStream(&text_)),
        rtc::LS_WARNING);
  }
  ~WarningLog() { rtc::LogEntry::ResetForTesting(); }

  // The lines that contain |what|.
  int Count(const std::string& what) const {
    std::istringstream lines(text_);
    std::string line;
    int n = 0;
    while (std::getline(lines, line))
      n += line.find(what) != std::string::npos;
    return n;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace buzz

#endif  // TESTS_KIT_XMPP_STANZABOUNDS_H_
