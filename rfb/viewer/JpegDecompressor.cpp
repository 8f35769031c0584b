/*
 * Decompresses a JPEG image of a known size into a caller's buffer by way of libjpeg. Both
 * decompress overloads end in runStep, which does all the decoding calls and reports failure as a
 * result code. The exception is thrown only after runStep has returned, so no C++ exception passes
 * through the C library. One library object is kept in State and reused from image to image; after
 * a failure it is destroyed and created anew. Because of that shared object, one decompressor must
 * not be used by two threads at once.
 */
#include "rfb/viewer/JpegDecompressor.h"

#include "rfb/common/Exception.h"
#include "rfb/common/JpegErrorManager.h"
#include "rfb/common/StringStorage.h"

#include <cstring>

// Fatal library errors jump back into runStep(), where they become a result code.
struct JpegDecompressor::State
{
  jpeg_decompress_struct cinfo;
  JpegErrorManager err;
  bool created = false;

  void create()
  {
    memset(&cinfo, 0, sizeof(cinfo));
    // Set before the object is created, because the library reports errors through this pointer
    // even during creation.
    cinfo.err = err.install();
    jpeg_create_decompress(&cinfo);
    created = true;
  }
  void destroy()
  {
    // The flag lets destroy() be called again without releasing the library object twice.
    if (created) {
      jpeg_destroy_decompress(&cinfo);
      created = false;
    }
  }
};

namespace {
enum StepResult { STEP_OK, STEP_LIBRARY_ERROR, STEP_BAD_HEADER, STEP_WRONG_SIZE,
                  STEP_WRONG_OUTPUT, STEP_NO_LINE };

StepResult runStep(jpeg_decompress_struct *cinfo, jmp_buf *jump, const uint8_t *data,
                   size_t length, uint8_t *output, size_t stride, J_COLOR_SPACE space,
                   int components, int width, int height)
{
  // The jump target must be set before the first library call below and is valid only while this
  // function runs. No local here has a destructor, so a jump skips no clean-up.
  if (setjmp(*jump)) {
    return STEP_LIBRARY_ERROR;
  }
  jpeg_mem_src(cinfo, const_cast<unsigned char *>(data), static_cast<unsigned long>(length));
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
    return STEP_BAD_HEADER;
  }
  // Compared before any row is written, since the caller sized the output for width x height.
  // Aborting releases the image's working memory but keeps the object.
  if (static_cast<int>(cinfo->image_width) != width ||
      static_cast<int>(cinfo->image_height) != height) {
    jpeg_abort_decompress(cinfo);
    return STEP_WRONG_SIZE;
  }
  cinfo->out_color_space = space;
  jpeg_start_decompress(cinfo);
  // Checks the final row format too: more components than expected would run past the row's share
  // of the output.
  if (static_cast<int>(cinfo->output_width) != width ||
      static_cast<int>(cinfo->output_height) != height ||
      cinfo->output_components != components) {
    jpeg_abort_decompress(cinfo);
    return STEP_WRONG_OUTPUT;
  }
  while (cinfo->output_scanline < cinfo->output_height) {
    // Rows are stored top down, stride bytes apart; the library advances output_scanline itself.
    JSAMPROW row = output + cinfo->output_scanline * stride;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) {
      jpeg_abort_decompress(cinfo);
      return STEP_NO_LINE;
    }
  }
  jpeg_finish_decompress(cinfo);
  return STEP_OK;
}
}

JpegDecompressor::JpegDecompressor()
  : m_state(new State)
{
  m_state->create();
}

JpegDecompressor::~JpegDecompressor()
{
  m_state->destroy();
}

void JpegDecompressor::decompress(const uint8_t *data, size_t dataLength, uint8_t *output,
                                  size_t outputSize, const Rect *rect)
{
  int width = rect->getWidth();
  int height = rect->getHeight();
  // Dividing avoids an overflow that width * height * 3 could have. For 10 x 4 pixels, 120 bytes
  // give 120 / 3 / 10 = 4 and pass, while 119 give 3 and are refused. An inverted rectangle is
  // left for the other overload to reject.
  if (rect->left <= rect->right && rect->top <= rect->bottom &&
      (output == nullptr ||
       outputSize / 3 / (width > 0 ? width : 1) < static_cast<size_t>(height))) {
    throw Exception(L"incorrect size of pixels-buffer in jpeg-decompressor");
  }
  decompress(data, dataLength, output, static_cast<size_t>(width > 0 ? width : 0) * 3, RGB,
             rect);
}

void JpegDecompressor::decompress(const uint8_t *data, size_t dataLength, uint8_t *output,
                                  size_t stride, Layout layout, const Rect *rect)
{
  if (rect->left > rect->right || rect->top > rect->bottom) {
    throw Exception(L"invalid destination rectangle in jpeg-decompressor");
  }
  if (data == nullptr || dataLength == 0) {
    throw Exception(L"incorrect size of buffer in jpeg-decompressor");
  }
  if (output == nullptr) {
    throw Exception(L"incorrect size of pixels-buffer in jpeg-decompressor");
  }
  J_COLOR_SPACE space = layout == RGB ? JCS_RGB : layout == RGBX ? JCS_EXT_RGBX : JCS_EXT_BGRX;
  // The fourth byte of RGBX and BGRX is padding, but it still counts as a component in the output
  // check.
  int components = layout == RGB ? 3 : 4;
  StepResult result = runStep(&m_state->cinfo, &m_state->err.jump, data, dataLength, output,
                              stride, space, components, rect->getWidth(), rect->getHeight());
  if (result == STEP_OK) {
    return;
  }
  StringStorage message;
  switch (result) {
  case STEP_LIBRARY_ERROR:
    message.format(L"%hs", m_state->err.message);
    break;
  case STEP_BAD_HEADER:
    message.setString(L"possible, bad JPEG header");
    break;
  case STEP_WRONG_SIZE:
    message.setString(L"wrong image size");
    break;
  case STEP_WRONG_OUTPUT:
    message.setString(L"something's wrong with the JPEG library");
    break;
  default:
    message.setString(L"error decompressing JPEG data");
    break;
  }
  // Done after the switch, which still reads the library's message from the state. The fresh
  // object keeps a half-read image from affecting the next call.
  m_state->destroy();
  m_state->create();
  throw Exception(message.getString());
}
