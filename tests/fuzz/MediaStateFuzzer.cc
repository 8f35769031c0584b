// Feeds the room's media-state client with batches of publish-subscribe items
// as a hostile member or service could make them: each input line is one
// <item> or <retract> element, an empty line ends a batch. Checks that no
// report repeats a value or names nobody.

#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kit/xmpp/constants.h"
#include "kit/xmpp/xmlelement.h"
#include "vncjingle/tarnpubsubclient.h"

namespace {

class Watcher : public sigslot::has_slots<> {
 public:
  void OnChange(const std::string& nick, bool old_value, bool new_value) {
    if (old_value == new_value || nick.empty())
      abort();
  }
};

void Deliver(TarnPubSubClient* client,
             std::vector<std::unique_ptr<buzz::XmlElement>>* elements) {
  std::vector<buzz::PubSubItem> items;
  for (const auto& element : *elements) {
    buzz::PubSubItem item;
    item.itemid = element->Attr(buzz::QN_ID);
    item.publisher = element->Attr(buzz::QName("publisher"));
    item.elem = element.get();
    items.push_back(item);
  }
  buzz::PubSubNodeClient* node = client->node_client();
  node->SignalItems(node, items);
  elements->clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The node client only stores its parent until something is requested.
  TarnPubSubClient client(nullptr, buzz::Jid("room1", "pubsub.velmar.test", ""),
                          "alice", buzz::Jid("room1@conference.velmar.test"));
  Watcher watcher;
  client.SignalAudioMuteStateChange.connect(&watcher, &Watcher::OnChange);
  client.SignalVideoMuteStateChange.connect(&watcher, &Watcher::OnChange);
  client.SignalDesktopMuteStateChange.connect(&watcher, &Watcher::OnChange);
  client.SignalPresentApplyStateChange.connect(&watcher, &Watcher::OnChange);
  client.SignalPresentStateChange.connect(&watcher, &Watcher::OnChange);
  client.SignalControlApplyStateChange.connect(&watcher, &Watcher::OnChange);
  client.SignalControlStateChange.connect(&watcher, &Watcher::OnChange);

  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::unique_ptr<buzz::XmlElement>> batch;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.empty()) {
      Deliver(&client, &batch);
    } else if (std::unique_ptr<buzz::XmlElement> element = buzz::XmlElement::ForStr(line)) {
      batch.push_back(std::move(element));
    }
    start = end + 1;
  }
  Deliver(&client, &batch);
  return 0;
}
