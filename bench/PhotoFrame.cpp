/*
 * Supplies an RGB frame of the requested size, cut from the middle of an installed JPEG photo.
 * loadPhotoRgb() has decodeFile() unpack the whole picture, then copies the centre part row by
 * row. A photo that is missing, undecodable or too small ends the process through fail(), so
 * callers have no error to handle.
 */
#include "bench/PhotoFrame.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

const char *const PHOTO_FILE = "/usr/share/backgrounds/mate/nature/Blinds.jpg";

namespace {

[[noreturn]] void fail(const char *what)
{
  fprintf(stderr, "photo frame %s: %s (install mate-backgrounds: scripts/install-deps.sh)\n",
          PHOTO_FILE, what);
  exit(1);
}

struct ErrorJump
{
  // Must stay the first member: errorExit() casts the pointer to it back to ErrorJump.
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void errorExit(j_common_ptr cinfo)
{
  // libjpeg expects error_exit not to return, so this jumps back to the setjmp in decodeFile().
  longjmp(reinterpret_cast<ErrorJump *>(cinfo->err)->jump, 1);
}

// Decodes the whole picture into rgb; false on a libjpeg error.
bool decodeFile(FILE *file, std::vector<uint8_t> *rgb, int *width, int *height)
{
  jpeg_decompress_struct cinfo;
  ErrorJump err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = errorExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  // Set after the header, which chooses a default, and before decompression starts.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  *width = static_cast<int>(cinfo.output_width);
  *height = static_cast<int>(cinfo.output_height);
  rgb->resize(static_cast<size_t>(*width) * *height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = rgb->data() + static_cast<size_t>(cinfo.output_scanline) * *width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}
} // namespace

std::vector<uint8_t> loadPhotoRgb(int width, int height)
{
  FILE *file = fopen(PHOTO_FILE, "rb");
  if (file == nullptr) {
    fail("missing");
  }
  std::vector<uint8_t> whole;
  int fullWidth = 0;
  int fullHeight = 0;
  bool ok = decodeFile(file, &whole, &fullWidth, &fullHeight);
  fclose(file);
  if (!ok) {
    fail("cannot be decoded");
  }
  if (fullWidth < width || fullHeight < height) {
    fail("smaller than the frame");
  }
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3);
  // The size check above keeps both offsets from going negative. A photo 1920 wide and a frame
  // 1280 wide give left = 320.
  int left = (fullWidth - width) / 2;
  int top = (fullHeight - height) / 2;
  for (int y = 0; y < height; y++) {
    const uint8_t *src = whole.data() + (static_cast<size_t>(top + y) * fullWidth + left) * 3;
    std::copy(src, src + static_cast<size_t>(width) * 3, out.begin() + static_cast<size_t>(y) * width * 3);
  }
  return out;
}
