/*
 * Checks and produces the fixed-length version message, whose separators and digits sit at fixed
 * positions.
 */
#include "rfb/common/RfbVersion.h"

#include <cstdio>
#include <initializer_list>

static bool isDigit(char c)
{
  return c >= '0' && c <= '9';
}

bool RfbVersion::parse(const char *m, size_t length, int *major, int *minor)
{
  if (m == nullptr || length != MESSAGE_LENGTH) {
    return false;
  }
  if (m[0] != 'R' || m[1] != 'F' || m[2] != 'B' || m[3] != ' ' || m[7] != '.' || m[11] != '\n') {
    return false;
  }
  // All six digits are checked before either output is written, so a rejected message leaves
  // *major and *minor untouched.
  for (int i : {4, 5, 6, 8, 9, 10}) {
    if (!isDigit(m[i])) {
      return false;
    }
  }
  *major = (m[4] - '0') * 100 + (m[5] - '0') * 10 + (m[6] - '0');
  *minor = (m[8] - '0') * 100 + (m[9] - '0') * 10 + (m[10] - '0');
  return true;
}

void RfbVersion::write(int major, int minor, char out[MESSAGE_LENGTH])
{
  char text[16];
  // The remainder keeps a non-negative number within three digits, so 1003 is written as 003 and
  // the text stays 12 characters long.
  snprintf(text, sizeof(text), "RFB %03d.%03d\n", major % 1000, minor % 1000);
  for (size_t i = 0; i < MESSAGE_LENGTH; i++) {
    out[i] = text[i];
  }
}
