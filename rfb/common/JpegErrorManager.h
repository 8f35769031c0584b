#ifndef RFB_COMMON_JPEGERRORMANAGER_H
#define RFB_COMMON_JPEGERRORMANAGER_H

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

// How a libjpeg user learns of a fatal error. libjpeg reports it through error_exit, which must
// not return: this manager keeps the library's message and jumps back to `jump`, which its
// owner sets with setjmp() in a plain function without objects to unwind, and turns into an
// Exception there. Warnings and traces are not printed.
class JpegErrorManager
{
public:
  // Fills the library's defaults with the two handlers of this manager; the result goes into
  // the compress or decompress object's `err` before the object is created.
  jpeg_error_mgr *install();

  // First member: the library's pointer to it is a pointer to the manager.
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];

private:
  static void errorExit(j_common_ptr cinfo);
  static void outputMessage(j_common_ptr cinfo);
};

#endif
