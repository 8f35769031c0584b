// A peer's Jingle payload: the XEP-0176 transport and the tunnel description
// of every content, as the session manager and the tunnel client read them.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "kit/p2p/sessiondescription.h"
#include "kit/p2p/transportinfo.h"
#include "kit/p2p/tunnelsessionclient.h"
#include "kit/xmpp/xmlelement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<buzz::XmlElement> jingle =
      buzz::XmlElement::ForStr(std::string(reinterpret_cast<const char*>(data), size));
  if (!jingle)
    return 0;
  cricket::SessionDescription desc;
  for (const buzz::XmlElement* content : jingle->Elements()) {
    cricket::ContentInfo info;
    info.name = content->Attr(buzz::QName("name"));
    for (const buzz::XmlElement* child : content->Elements()) {
      if (child->Name().LocalPart() == "description" && !info.description) {
        info.type = child->Name().Namespace();
        info.description.reset(new buzz::XmlElement(*child));
      } else if (cricket::ReadTransportInfo(child, &info.transport)) {
        info.has_transport = true;
        std::unique_ptr<buzz::XmlElement> again = cricket::WriteTransportInfo(info.transport);
        cricket::TransportInfo back;
        if (!cricket::ReadTransportInfo(again.get(), &back))
          __builtin_trap();  // what was accepted must read back
      }
    }
    desc.AddContent(info);
  }
  std::string name, text;
  cricket::TunnelSessionClient::FindTunnelDescription(&desc, &name, &text);
  return 0;
}
