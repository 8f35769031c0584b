/*
 * Maps each encoding number to one decoder and its priority, and builds from the map the ordered
 * list of encodings to offer. Decoders belong to the map from addDecoder until removeDecoder or
 * the destructor deletes them, so a pointer from getDecoder is valid only that long. The log
 * writer is used in the destructor and must outlive the registry.
 */
#include "rfb/viewer/DecoderRegistry.h"

#include "rfb/common/EncodingDefs.h"

#include <algorithm>

DecoderRegistry::DecoderRegistry(LogWriter *logWriter)
  : m_logWriter(logWriter), m_preferredEncoding(EncodingDefs::TIGHT), m_allowCopyRect(true)
{
}

DecoderRegistry::~DecoderRegistry()
{
  for (auto &entry : m_decoders) {
    m_logWriter->debug(L"Decoder '%d' destroyed", entry.first);
    delete entry.second.second;
  }
}

bool DecoderRegistry::addDecoder(Decoder *decoder, int priority)
{
  int32_t code = decoder->getCode();
  m_logWriter->debug(L"Decoder %d added", code);
  if (m_decoders.count(code) != 0) {
    // The argument is gone after a false return, so the caller must not touch it again.
    delete decoder;
    return false;
  }
  m_decoders[code] = std::make_pair(priority, decoder);
  return true;
}

Decoder *DecoderRegistry::getDecoder(int32_t code) const
{
  auto it = m_decoders.find(code);
  return it == m_decoders.end() ? nullptr : it->second.second;
}

void DecoderRegistry::removeDecoder(int32_t code)
{
  auto it = m_decoders.find(code);
  if (it != m_decoders.end()) {
    delete it->second.second;
    m_decoders.erase(it);
  }
}

std::vector<int32_t> DecoderRegistry::getEncodings() const
{
  std::vector<std::pair<int, int32_t>> ordered;
  for (const auto &entry : m_decoders) {
    if (entry.first == m_preferredEncoding) {
      // Left out here because it is put at the front below; otherwise it would be listed twice.
      continue;
    }
    if (entry.first == EncodingDefs::COPYRECT && !m_allowCopyRect) {
      continue;
    }
    ordered.push_back(std::make_pair(entry.second.first, entry.first));
  }
  std::sort(ordered.begin(), ordered.end(),
            [](const std::pair<int, int32_t> &a, const std::pair<int, int32_t> &b) {
              // Pairs (5, 7), (5, 16) and (9, 2) of priority and number come out as 2, 16, 7.
              return a.first != b.first ? a.first > b.first : a.second > b.second;
            });
  std::vector<int32_t> encodings;
  if (m_decoders.count(m_preferredEncoding) != 0) {
    encodings.push_back(m_preferredEncoding);
  }
  for (const auto &item : ordered) {
    encodings.push_back(item.second);
  }
  if (encodings.empty()) {
    encodings.push_back(EncodingDefs::RAW);
  }
  return encodings;
}
