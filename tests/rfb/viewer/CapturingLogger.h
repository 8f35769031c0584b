/*
 * A mutex guards one growing list of wide-string lines, so that a test can search what was logged
 * while other threads still print.
 */
#ifndef TESTS_RFB_VIEWER_CAPTURINGLOGGER_H
#define TESTS_RFB_VIEWER_CAPTURINGLOGGER_H

#include "rfb/common/Logger.h"

#include <mutex>
#include <string>
#include <vector>

// Keeps every log line of every level.
class CapturingLogger : public Logger
{
public:
  void print(int, const wchar_t *line) override
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(line);
  }
  bool acceptsLevel(int) override { return true; }
  std::vector<std::wstring> lines()
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }
  bool contains(const std::wstring &text)
  {
    // Takes no lock here: lines() locks the non-recursive mutex itself and returns a copy to
    // search.
    for (const auto &line : lines()) {
      if (line.find(text) != std::wstring::npos) {
        return true;
      }
    }
    return false;
  }

private:
  std::mutex m_mutex;
  std::vector<std::wstring> m_lines;
};

#endif
