/*
 * Asks the user's server for its STUN and TURN services and signals the hosts it names.
 * RefreshJingleInfoNow sets a flag and wakes the task, ProcessStart sends the query, HandleStanza
 * picks out and queues the answer, and a later ProcessStart run reports it.
 */
#include "kit/xmpp/jingleinfotask.h"

#include <stdlib.h>

#include "kit/base/logging.h"
#include "kit/xmpp/constants.h"
#include "kit/xmpp/xmppclient.h"

namespace buzz {
namespace {

const QName QN_EXTDISCO_SERVICES(NS_EXTDISCO, "services");
const QName QN_EXTDISCO_SERVICE(NS_EXTDISCO, "service");
const int kDefaultStunPort = 3478;

// A port attribute: 1 to 65535, else |fallback|.
int ParsePort(const std::string& text, int fallback) {
  // Five digits at most keeps atoi within the range of int; "70000" gets through to the range
  // check below and yields the fallback.
  if (text.empty() || text.size() > 5)
    return fallback;
  for (char c : text) {
    if (c < '0' || c > '9')
      return fallback;
  }
  int port = atoi(text.c_str());
  return port >= 1 && port <= 65535 ? port : fallback;
}

}  // namespace

JingleInfoTask::JingleInfoTask(XmppTaskParentInterface* parent)
    : XmppTask(parent, XmppEngine::HL_SINGLE) {}

void JingleInfoTask::RefreshJingleInfoNow() {
  refresh_ = true;
  Wake();
}

int JingleInfoTask::ProcessStart() {
  if (refresh_) {
    refresh_ = false;
    // Only the latest id is remembered, so after another refresh the answer to an earlier query no
    // longer matches.
    query_id_ = GetClient()->NextId();
    // The server answers the query only when it is addressed to its domain.
    Jid server(std::string(), GetClient()->jid().domain(), std::string());
    std::unique_ptr<XmlElement> iq = MakeIq(STR_GET, server, query_id_);
    iq->AddElement(new XmlElement(QN_EXTDISCO_SERVICES));
    SendStanza(iq.get());
  }
  const XmlElement* answer;
  while ((answer = NextStanza()) != nullptr)
    Report(answer);
  return STATE_BLOCKED;
}

bool JingleInfoTask::HandleStanza(const XmlElement* stanza) {
  if (query_id_.empty())
    return false;
  Jid server(std::string(), GetClient()->jid().domain(), std::string());
  if (!MatchResponseIq(stanza, server, query_id_))
    return false;
  // Clearing the id makes each query accept one answer; a repeated one is left unclaimed.
  query_id_.clear();
  QueueStanza(stanza);
  return true;
}

void JingleInfoTask::Report(const XmlElement* answer) {
  if (answer->Attr(QN_TYPE) != STR_RESULT) {
    LOG(LS_WARNING) << "The server gave no relay information";
    return;
  }
  std::vector<std::string> relay_hosts;
  std::vector<rtc::SocketAddress> stun_hosts;
  const XmlElement* services = answer->FirstNamed(QN_EXTDISCO_SERVICES);
  if (services) {
    for (const XmlElement* s : services->ElementsNamed(QN_EXTDISCO_SERVICE)) {
      const std::string& type = s->Attr(QN_TYPE);
      const std::string& host = s->Attr(QN_HOST);
      if (host.empty())
        continue;
      if (type == "stun") {
        stun_hosts.push_back(rtc::SocketAddress(
            host, ParsePort(s->Attr(QN_PORT), kDefaultStunPort)));
      } else if (type == "turn") {
        // Only the host is kept for a relay; its port attribute is not read.
        relay_hosts.push_back(host);
      }
    }
  }
  // Fires for any result, even when both lists are empty, but not after an error answer.
  SignalJingleInfo(std::string(), relay_hosts, stun_hosts);
}

}  // namespace buzz
