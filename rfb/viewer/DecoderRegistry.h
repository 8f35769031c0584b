#ifndef RFB_VIEWER_DECODERREGISTRY_H
#define RFB_VIEWER_DECODERREGISTRY_H

#include "rfb/viewer/Decoder.h"

#include <map>
#include <utility>
#include <vector>

// The viewer's decoders by encoding number, with the priorities that order SetEncodings.
// Owns its decoders. Used by the viewer core's threads only (built before the protocol thread
// starts, read by it afterwards).
class DecoderRegistry
{
public:
  explicit DecoderRegistry(LogWriter *logWriter);
  virtual ~DecoderRegistry();

  // Takes the decoder. A second decoder for the same number is destroyed and false returned.
  bool addDecoder(Decoder *decoder, int priority);
  Decoder *getDecoder(int32_t code) const;

  // The preferred encoding (Tight) first, then the others by descending priority and, among
  // equal priorities, descending number; [0] when nothing is registered.
  std::vector<int32_t> getEncodings() const;

  void setPreferredEncoding(int32_t code) { m_preferredEncoding = code; }
  void allowCopyRect(bool allow) { m_allowCopyRect = allow; }
  // Drops a decoder (a test seam: standard servers' Tight lacks the cache slot).
  void removeDecoder(int32_t code);

private:
  LogWriter *m_logWriter;
  std::map<int32_t, std::pair<int, Decoder *>> m_decoders;
  int32_t m_preferredEncoding;
  bool m_allowCopyRect;
};

#endif
