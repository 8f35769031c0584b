#ifndef BENCH_QUIETSERVERPARTS_H
#define BENCH_QUIETSERVERPARTS_H

#include "rfb/common/Logger.h"
#include "rfb/server/RfbClientManager.h"

// What a benchmark gives the remote-desktop code where it must not spend time: a log that takes
// nothing and connection events that go nowhere.
class QuietLogger : public Logger
{
public:
  void print(int, const wchar_t *) override {}
  bool acceptsLevel(int) override { return false; }
};

class NoEvents : public NewConnectionEvents
{
public:
  void onAuthenticated(const StringStorage *) override {}
  void onAuthFailed(const StringStorage *) override {}
  void onDisconnect(const StringStorage *) override {}
};

#endif
