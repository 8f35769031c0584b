/*
 * Replaces two of libjpeg's default handlers: a fatal error is formatted into message before the
 * longjmp, and printed output is dropped.
 */
#include "rfb/common/JpegErrorManager.h"

jpeg_error_mgr *JpegErrorManager::install()
{
  jpeg_std_error(&pub);
  pub.error_exit = errorExit;
  pub.output_message = outputMessage;
  message[0] = 0;
  return &pub;
}

void JpegErrorManager::errorExit(j_common_ptr cinfo)
{
  JpegErrorManager *self = reinterpret_cast<JpegErrorManager *>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, self->message);
  longjmp(self->jump, 1);
}

void JpegErrorManager::outputMessage(j_common_ptr)
{
}
