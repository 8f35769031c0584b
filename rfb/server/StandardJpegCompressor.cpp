/*
 * Compresses 16 or 32 bit pixels into a JPEG image in memory through libjpeg. The constructor
 * prepares one compression object, which each compress call reuses: pixels become RGB rows, up to
 * eight at a time, and the library's bytes go to a growing vector through the destination
 * callbacks. A library error jumps back to a setjmp in the function that entered the library and
 * is thrown from there as an exception. The image stays in the buffer until the next compress
 * call.
 */
#include "rfb/server/StandardJpegCompressor.h"

#include <cstring>

#include "rfb/common/Exception.h"
#include "rfb/common/JpegErrorManager.h"
#include "rfb/common/Utf8Codec.h"

namespace {
const size_t OUTPUT_STEP = 64 * 1024;
}

struct StandardJpegCompressor::Impl
{
  jpeg_compress_struct cinfo;
  JpegErrorManager err;
  jpeg_destination_mgr dest;
  std::vector<unsigned char> *output;
  bool created;

  static void initDestination(j_compress_ptr cinfo)
  {
    Impl *self = static_cast<Impl *>(cinfo->client_data);
    // The buffer never shrinks, so later images start with the room that earlier ones needed.
    if (self->output->size() < OUTPUT_STEP) {
      self->output->resize(OUTPUT_STEP);
    }
    self->dest.next_output_byte = self->output->data();
    self->dest.free_in_buffer = self->output->size();
  }
  static boolean emptyOutput(j_compress_ptr cinfo)
  {
    Impl *self = static_cast<Impl *>(cinfo->client_data);
    // The library calls this when the buffer is full, so its whole size counts as used: 65536
    // bytes grow to 131072 and writing goes on at offset 65536. The pointer is taken anew because
    // resize may move the data.
    size_t used = self->output->size();
    self->output->resize(used + OUTPUT_STEP);
    self->dest.next_output_byte = self->output->data() + used;
    self->dest.free_in_buffer = OUTPUT_STEP;
    return TRUE;
  }
  // Nothing is left to flush; runCompression works out the length from the free space.
  static void termDestination(j_compress_ptr) {}
};

StandardJpegCompressor::StandardJpegCompressor()
  : m_impl(new Impl), m_quality(DEFAULT_QUALITY), m_appliedQuality(-1), m_outputLength(0)
{
  Impl *impl = m_impl.get();
  impl->created = false;
  impl->output = &m_output;
  // The error manager must be in place before jpeg_create_compress, which can itself report an
  // error.
  impl->cinfo.err = impl->err.install();
  // The destructor does not run when a constructor throws, so the library object is released here.
  if (setjmp(impl->err.jump) != 0) {
    jpeg_destroy_compress(&impl->cinfo);
    throw Exception(Utf8Codec::toWide(impl->err.message).c_str());
  }
  jpeg_create_compress(&impl->cinfo);
  impl->created = true;
  impl->cinfo.client_data = impl;
  impl->dest.init_destination = Impl::initDestination;
  impl->dest.empty_output_buffer = Impl::emptyOutput;
  impl->dest.term_destination = Impl::termDestination;
  impl->cinfo.dest = &impl->dest;
  impl->cinfo.input_components = 3;
  impl->cinfo.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set before, and they would overwrite
  // the DCT method, so that is set after.
  jpeg_set_defaults(&impl->cinfo);
  impl->cinfo.dct_method = JDCT_IFAST;
}

StandardJpegCompressor::~StandardJpegCompressor()
{
  if (m_impl->created) {
    jpeg_destroy_compress(&m_impl->cinfo);
  }
}

void StandardJpegCompressor::setQuality(int quality)
{
  // Only stored here; runCompression hands it to the library at the next image.
  m_quality = quality < 0 ? 0 : (quality > 100 ? 100 : quality);
}

void StandardJpegCompressor::resetQuality()
{
  m_quality = DEFAULT_QUALITY;
}

void StandardJpegCompressor::compress(const void *pixels, const PixelFormat *format, int width,
                                      int height, int bytesPerRow)
{
  // 65500 is the longest side that libjpeg accepts.
  if (width <= 0 || height <= 0 || width > 65500 || height > 65500) {
    throw Exception(L"Invalid size of a JPEG image");
  }
  if (!runCompression(pixels, format, width, height, bytesPerRow)) {
    // The library left the object mid-way: abort returns it to a usable state.
    jpeg_abort_compress(&m_impl->cinfo);
    // No clamped quality equals -1, so the next call sets the quantisation tables again.
    m_appliedQuality = -1;
    m_outputLength = 0;
    throw Exception(Utf8Codec::toWide(m_impl->err.message).c_str());
  }
}

// Returns false when a library error jumped back here; the message is then in the error manager
// for compress to throw.
bool StandardJpegCompressor::runCompression(const void *pixels, const PixelFormat *format,
                                            int width, int height, int bytesPerRow)
{
  jpeg_compress_struct *cinfo = &m_impl->cinfo;
  // Nothing with a destructor may live between setjmp and a longjmp back to it.
  if (setjmp(m_impl->err.jump) != 0) {
    return false;
  }
  if (m_quality != m_appliedQuality) {
    jpeg_set_quality(cinfo, m_quality, TRUE);
    m_appliedQuality = m_quality;
  }
  cinfo->image_width = static_cast<JDIMENSION>(width);
  cinfo->image_height = static_cast<JDIMENSION>(height);
  jpeg_start_compress(cinfo, TRUE);

  const int rowsAtOnce = 8;
  m_rows.resize(static_cast<size_t>(width) * 3 * rowsAtOnce);
  const bool bytes32 = format->bitsPerPixel == 32 && format->colorDepth == 24 &&
                       format->redMax == 255 && format->greenMax == 255 &&
                       format->blueMax == 255;
  // A channel with a maximum of 0 gets 1 instead, which keeps the division below defined.
  const uint32_t rMax = format->redMax ? format->redMax : 1;
  const uint32_t gMax = format->greenMax ? format->greenMax : 1;
  const uint32_t bMax = format->blueMax ? format->blueMax : 1;
  JSAMPROW rowPointers[rowsAtOnce];
  const uint8_t *src = static_cast<const uint8_t *>(pixels);
  // jpeg_write_scanlines advances next_scanline, which drives the loop: a height of 20 is written
  // as 8, 8 and 4 rows.
  while (cinfo->next_scanline < cinfo->image_height) {
    int rows = std::min<int>(rowsAtOnce, height - static_cast<int>(cinfo->next_scanline));
    for (int r = 0; r < rows; r++) {
      const uint8_t *in = src + static_cast<size_t>(cinfo->next_scanline + r) * bytesPerRow;
      unsigned char *out = &m_rows[static_cast<size_t>(r) * width * 3];
      rowPointers[r] = out;
      for (int x = 0; x < width; x++, out += 3) {
        uint32_t p;
        if (format->bitsPerPixel == 32) {
          memcpy(&p, in + x * 4, 4);
        } else {
          uint16_t p16;
          memcpy(&p16, in + x * 2, 2);
          p = p16;
        }
        // With 8 bits in each channel the cast to a byte does the masking, and no scaling is
        // needed.
        if (bytes32) {
          out[0] = static_cast<unsigned char>(p >> format->redShift);
          out[1] = static_cast<unsigned char>(p >> format->greenShift);
          out[2] = static_cast<unsigned char>(p >> format->blueShift);
        } else {
          // Scales the channel to 0..255: with a maximum of 31, the value 16 becomes 16 * 255 / 31
          // = 131.
          out[0] = static_cast<unsigned char>(((p >> format->redShift) & rMax) * 255 / rMax);
          out[1] = static_cast<unsigned char>(((p >> format->greenShift) & gMax) * 255 / gMax);
          out[2] = static_cast<unsigned char>(((p >> format->blueShift) & bMax) * 255 / bMax);
        }
      }
    }
    jpeg_write_scanlines(cinfo, rowPointers, static_cast<JDIMENSION>(rows));
  }
  jpeg_finish_compress(cinfo);
  m_outputLength = m_output.size() - m_impl->dest.free_in_buffer;
  return true;
}
