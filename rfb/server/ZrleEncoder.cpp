#include "rfb/server/ZrleEncoder.h"

#include <algorithm>

#include "rfb/common/EncodingDefs.h"
#include "rfb/server/PixelAccess.h"

namespace {
const size_t NOT_APPLICABLE = 20482;

size_t runLengthBytes(int length)
{
  return static_cast<size_t>(length - 1) / 255 + 1;
}

void putRunLength(std::vector<uint8_t> *out, int length)
{
  int rest = length - 1;
  while (rest >= 255) {
    out->push_back(255);
    rest -= 255;
  }
  out->push_back(static_cast<uint8_t>(rest));
}
} // namespace

ZrleEncoder::ZrleEncoder(PixelConverter *converter, DataOutputStream *output)
  : Encoder(converter, output), m_cpixelSize(4), m_cpixelOffset(0)
{
}

void ZrleEncoder::TilePalette::reset()
{
  for (int i = 0; i < m_count; i++) {
    int slot = slotOf(m_colours[i]);
    while (m_table[slot] != 0) {
      m_table[slot] = 0;
      slot = (slot + 1) & 0xFF;
    }
  }
  m_count = 0;
}

int ZrleEncoder::TilePalette::indexOf(uint32_t colour) const
{
  for (int slot = slotOf(colour); m_table[slot] != 0; slot = (slot + 1) & 0xFF) {
    if (m_colours[m_table[slot] - 1] == colour) {
      return m_table[slot] - 1;
    }
  }
  return -1;
}

bool ZrleEncoder::TilePalette::insert(uint32_t colour, int count)
{
  int slot = slotOf(colour);
  for (; m_table[slot] != 0; slot = (slot + 1) & 0xFF) {
    if (m_colours[m_table[slot] - 1] == colour) {
      m_counts[m_table[slot] - 1] += count;
      return true;
    }
  }
  if (m_count == MAX_COLOURS) {
    return false;
  }
  m_colours[m_count] = colour;
  m_counts[m_count++] = count;
  m_table[slot] = static_cast<uint8_t>(m_count);
  return true;
}

void ZrleEncoder::TilePalette::sortByCount()
{
  int order[MAX_COLOURS];
  for (int i = 0; i < m_count; i++) {
    order[i] = i;
  }
  std::stable_sort(order, order + m_count, [this](int a, int b) { return m_counts[a] > m_counts[b]; });
  uint32_t colours[MAX_COLOURS];
  int counts[MAX_COLOURS];
  for (int i = 0; i < m_count; i++) {
    colours[i] = m_colours[order[i]];
    counts[i] = m_counts[order[i]];
  }
  int n = m_count;
  reset();
  for (int i = 0; i < n; i++) {
    insert(colours[i], counts[i]);
  }
}

ZrleEncoder::~ZrleEncoder()
{
}

int ZrleEncoder::getCode() const
{
  return EncodingDefs::ZRLE;
}

template <class PIXEL>
void ZrleEncoder::putCpixel(PIXEL p)
{
  const uint8_t *b = reinterpret_cast<const uint8_t *>(&p) + m_cpixelOffset;
  for (int i = 0; i < m_cpixelSize; i++) {
    m_buffer.push_back(b[i]);
  }
}

void ZrleEncoder::encodeRectangle(const Rect *rect, const FrameBuffer *fb,
                                  const EncodeOptions *options)
{
  if (rect->isEmpty()) {
    m_output->writeUInt32(0);
    return;
  }
  const FrameBuffer *converted = convert(rect, fb);
  const int bpp = converted->getBitsPerPixel();
  m_cpixelOffset = 0;
  m_cpixelSize = bpp / 8;
  if (bpp == 32) {
    uint32_t mask = PixelAccess::colourMask(converted->getPixelFormat());
    if ((mask & 0xFF000000u) == 0) {
      m_cpixelSize = 3;
    } else if ((mask & 0xFFu) == 0) {
      m_cpixelSize = 3;
      m_cpixelOffset = 1;
    }
  }
  m_buffer.clear();
  std::vector<Rect> tiles;
  splitIntoTiles(rect, 64, 64, &tiles);
  for (const Rect &tile : tiles) {
    switch (bpp) {
    case 8: encodeTile<uint8_t>(converted, tile); break;
    case 16: encodeTile<uint16_t>(converted, tile); break;
    default: encodeTile<uint32_t>(converted, tile); break;
    }
  }
  m_deflater.setInput(reinterpret_cast<const char *>(m_buffer.data()), m_buffer.size());
  m_deflater.deflate();
  m_output->writeUInt32(static_cast<uint32_t>(m_deflater.getOutputSize()));
  m_output->writeFully(m_deflater.getOutput(), m_deflater.getOutputSize());
}

template <class PIXEL>
void ZrleEncoder::encodeTile(const FrameBuffer *converted, const Rect &tile)
{
  const int w = tile.getWidth();
  const int h = tile.getHeight();
  const size_t cp = m_cpixelSize;
  m_palette.reset();
  // At most one run per pixel of a 64 x 64 tile; fields are written one by one (a whole
  // record built on the stack first stalls the store buffer on every run).
  if (m_runs.size() < static_cast<size_t>(w) * h) {
    m_runs.resize(static_cast<size_t>(w) * h);
  }
  Run *runs = m_runs.data();
  size_t runCount = 0;
  bool paletteFull = false;
  size_t paletteRunBytes = 0;
  size_t plainRunBytes = 0;
  for (int y = 0; y < h; y++) {
    const PIXEL *row = static_cast<const PIXEL *>(converted->pixelPointer(tile.left, tile.top + y));
    int x = 0;
    if (runCount > 0 && runs[runCount - 1].pixel == row[0]) {
      // The run of the row above goes on.
      PIXEL p = row[0];
      while (x < w && row[x] == p) {
        x++;
      }
      runs[runCount - 1].length += x;
    }
    while (x < w) {
      PIXEL p = row[x];
      int start = x;
      while (x < w && row[x] == p) {
        x++;
      }
      runs[runCount].pixel = p;
      runs[runCount].length = x - start;
      runCount++;
    }
  }
  const Run *runsEnd = runs + runCount;
  for (const Run *r = runs; r != runsEnd; ++r) {
    if (!paletteFull && !m_palette.insert(r->pixel, r->length)) {
      paletteFull = true;
    }
    plainRunBytes += cp + runLengthBytes(r->length);
    paletteRunBytes += 1 + (r->length > 1 ? runLengthBytes(r->length) : 0);
  }
  const int colours = paletteFull ? 0 : m_palette.size();
  if (colours > 1) {
    m_palette.sortByCount();
  }
  if (colours == 1) {
    m_buffer.push_back(1);
    putCpixel<PIXEL>(static_cast<PIXEL>(runs[0].pixel));
    return;
  }
  size_t rawSize = 1 + static_cast<size_t>(w) * h * cp;
  size_t packedSize = NOT_APPLICABLE;
  int bits = 0;
  if (colours >= 2 && colours <= 16) {
    bits = colours == 2 ? 1 : (colours <= 4 ? 2 : 4);
    size_t rowBytes = (static_cast<size_t>(w) * bits + 7) / 8;
    packedSize = 1 + colours * cp + h * rowBytes;
  }
  size_t plainSize = 1 + plainRunBytes;
  size_t paletteRleSize = NOT_APPLICABLE;
  if (colours >= 17 && colours <= 127) {
    paletteRleSize = 1 + colours * cp + paletteRunBytes;
  }
  size_t best = std::min(std::min(rawSize, packedSize), std::min(plainSize, paletteRleSize));
  if (best == rawSize) {
    m_buffer.push_back(0);
    for (int y = 0; y < h; y++) {
      const PIXEL *row =
        static_cast<const PIXEL *>(converted->pixelPointer(tile.left, tile.top + y));
      for (int x = 0; x < w; x++) {
        putCpixel<PIXEL>(row[x]);
      }
    }
  } else if (best == packedSize) {
    m_buffer.push_back(static_cast<uint8_t>(colours));
    for (int i = 0; i < colours; i++) {
      putCpixel<PIXEL>(static_cast<PIXEL>(m_palette.colour(i)));
    }
    // Indices run by run: one palette lookup per run, rows start on a new byte.
    uint8_t byte = 0;
    int used = 0;
    int x = 0;
    for (const Run *r = runs; r != runsEnd; ++r) {
      uint8_t index = static_cast<uint8_t>(m_palette.indexOf(r->pixel));
      for (int i = 0; i < r->length; i++) {
        byte = static_cast<uint8_t>(byte | (index << (8 - bits - used)));
        used += bits;
        if (++x == w || used == 8) {
          m_buffer.push_back(byte);
          byte = 0;
          used = 0;
          if (x == w) {
            x = 0;
          }
        }
      }
    }
  } else if (best == plainSize) {
    m_buffer.push_back(128);
    for (const Run *r = runs; r != runsEnd; ++r) {
      putCpixel<PIXEL>(static_cast<PIXEL>(r->pixel));
      putRunLength(&m_buffer, r->length);
    }
  } else {
    m_buffer.push_back(static_cast<uint8_t>(128 + colours));
    for (int i = 0; i < colours; i++) {
      putCpixel<PIXEL>(static_cast<PIXEL>(m_palette.colour(i)));
    }
    for (const Run *r = runs; r != runsEnd; ++r) {
      uint8_t index = static_cast<uint8_t>(m_palette.indexOf(r->pixel));
      if (r->length == 1) {
        m_buffer.push_back(index);
      } else {
        m_buffer.push_back(static_cast<uint8_t>(index + 128));
        putRunLength(&m_buffer, r->length);
      }
    }
  }
}
