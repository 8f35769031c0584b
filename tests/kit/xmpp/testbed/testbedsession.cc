/*
 * Connects tests to a running XMPP server described by files on disk. Load reads the environment
 * file and the account list into a TestbedInfo, from which a TestbedSession builds its login
 * settings. The session then works only while TestThread::RunUntil processes messages on the
 * current thread, and its slots record states, sent bytes and the closing error for the test to
 * look at.
 */
#include "tests/kit/xmpp/testbed/testbedsession.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>

#include "kit/xmpp/xmppsocket.h"

namespace buzz {
namespace {

// A file that cannot be read gives an empty string, not an error; Load notices it by the values
// that are then missing.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Returns an empty string on success and otherwise a text saying what went wrong, in which case
// info may be partly filled.
std::string TestbedInfo::Load(TestbedInfo* info) {
  const char* dir = getenv("VELMAR_TESTBED");
  if (!dir)
    return "VELMAR_TESTBED is not set";
  std::map<std::string, std::string> env;
  std::istringstream lines(ReadFile(std::string(dir) + "/testbed.env"));
  std::string line;
  while (std::getline(lines, line)) {
    // Split at the first equals sign, so a value may contain more of them.
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos)
      continue;
    std::string value = line.substr(eq + 1);
    // Removes one pair of single quotes; the size check keeps a lone quote from being taken for a
    // pair.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
      value = value.substr(1, value.size() - 2);
    env[line.substr(0, eq)] = value;
  }
  // A missing key reads as an empty string and a missing port as 0. Only the address, the XMPP
  // port and the accounts are checked at the end.
  info->address = env["TESTBED_ADDRESS"];
  info->domain = env["TESTBED_DOMAIN"];
  info->rooms = env["TESTBED_ROOMS"];
  info->pubsub = env["TESTBED_PUBSUB"];
  info->ca_file = env["TESTBED_CA"];
  info->xmpp_port = atoi(env["TESTBED_XMPP_PORT"].c_str());
  info->untrusted_port = atoi(env["TESTBED_XMPP_UNTRUSTED_PORT"].c_str());
  info->wronghost_port = atoi(env["TESTBED_XMPP_WRONGHOST_PORT"].c_str());
  std::string accounts = ReadFile(env["TESTBED_ACCOUNTS"]);
  // The user must come before the password in the same object, since the part between them cannot
  // cross a closing brace. Only passwords in lower-case hex digits match.
  std::regex entry(
      "\"user\"\\s*:\\s*\"([^\"]+)\"[^}]*?\"xmpp_password\"\\s*:\\s*\"([0-9a-f]+)"
      "\"");
  for (std::sregex_iterator it(accounts.begin(), accounts.end(), entry), end;
       it != end; ++it)
    info->xmpp_passwords[(*it)[1]] = (*it)[2];
  if (info->address.empty() || info->xmpp_port == 0 ||
      info->xmpp_passwords.empty())
    return std::string("cannot read the testbed description in ") + dir;
  return std::string();
}

TestThread::TestThread() { thread_.WrapCurrent(); }

TestThread::~TestThread() { thread_.UnwrapCurrent(); }

bool TestThread::RunUntil(const std::function<bool()>& done, int max_ms) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
  // The condition is tested before any message is processed, then after each slice of about 20 ms.
  // The limit uses the steady clock, so a fake rtc clock neither shortens nor stops it.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    thread_.ProcessMessages(20);
  }
  return true;
}

// The info is kept by reference and has to outlive the session.
TestbedSession::TestbedSession(const TestbedInfo& info, const std::string& user)
    : info_(info), user_(user), jid_(user, info.domain, "prc") {}

void TestbedSession::Login(int port, const std::string& password) {
  pump_.reset(new XmppPump());
  XmppClient* client = pump_->client();
  client_ = client;
  // Connected before DoLogin, so that the very first state is recorded too.
  client->SignalStateChange.connect(this, &TestbedSession::OnState);
  client->SignalForcedOffline.connect(this, &TestbedSession::OnForced);
  client->SignalLogOutput.connect(this, &TestbedSession::OnOutput);
  XmppClientSettings settings;
  settings.set_user(user_);
  settings.set_host(info_.domain);
  auto it = info_.xmpp_passwords.find(user_);
  // A password given by the caller wins, then the account's own; an unknown user gets an empty
  // one.
  settings.set_pass(!password.empty() ? password
                    : it != info_.xmpp_passwords.end() ? it->second
                                                       : "");
  settings.set_resource("prc");
  settings.set_server(info_.address, port ? port : info_.xmpp_port);
  rtc::TlsConfig tls;
  tls.extra_ca_file = info_.ca_file;
  pump_->DoLogin(settings, new XmppSocket(tls));
}

int TestbedSession::closes() const {
  return static_cast<int>(
      std::count(states.begin(), states.end(), XmppEngine::STATE_CLOSED));
}

void TestbedSession::OnState(XmppEngine::State state) {
  states.push_back(state);
  // The client exists while it reports; afterwards the pump deletes it.
  if (state == XmppEngine::STATE_CLOSED)
    error = client_->GetError(nullptr);
}

}  // namespace buzz
