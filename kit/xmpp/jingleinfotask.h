#ifndef KIT_XMPP_JINGLEINFOTASK_H_
#define KIT_XMPP_JINGLEINFOTASK_H_

#include <string>
#include <vector>

#include "kit/base/sigslot.h"
#include "kit/base/socketaddress.h"
#include "kit/xmpp/xmpptask.h"

namespace buzz {

// The relay information: asks the server for its external services
// (XEP-0215, "urn:xmpp:extdisco:2") and reports them as the relay token
// (always empty: the relays take per-room credentials), the relay hosts (the
// TURN entries' hosts, in the server's order) and the STUN addresses (the
// STUN entries' host and port, 3478 when none is given). Runs under the XMPP
// client on the signalling thread; it stays until the client ends, so that
// RefreshJingleInfoNow can ask again.
class JingleInfoTask : public XmppTask {
 public:
  explicit JingleInfoTask(XmppTaskParentInterface* parent);

  // Sends the query when the task next runs.
  void RefreshJingleInfoNow();
  bool HandleStanza(const XmlElement* stanza) override;

  // Relay token, relay hosts, STUN addresses.
  sigslot::signal3<const std::string&, const std::vector<std::string>&,
                   const std::vector<rtc::SocketAddress>&>
      SignalJingleInfo;

 protected:
  int ProcessStart() override;

 private:
  void Report(const XmlElement* answer);

  bool refresh_ = false;
  std::string query_id_;
};

}  // namespace buzz

#endif  // KIT_XMPP_JINGLEINFOTASK_H_
