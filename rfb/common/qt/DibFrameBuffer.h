#ifndef RFB_COMMON_QT_DIBFRAMEBUFFER_H
#define RFB_COMMON_QT_DIBFRAMEBUFFER_H

#include "rfb/common/FrameBuffer.h"
#include "rfb/common/PixelConverter.h"

#include <QImage>

class QPainter;
class QWidget;

// A frame buffer whose pixels are an RGB32 QImage (0x??RRGGBB in host order; Qt ignores the top
// byte of RGB32), so that showing it is a plain drawImage. Copies from buffers of other pixel formats are converted on the way
// in. Its memory changes only through setProperties(dimension, format, window); the other
// ways of replacing or reallocating it throw Exception. Not locked: its owner guards it.
class DibFrameBuffer : public FrameBuffer
{
public:
  DibFrameBuffer();
  ~DibFrameBuffer() override;

  // The pixel format of every DibFrameBuffer.
  static PixelFormat imageFormat();

  // Fresh pixels of this size (contents undefined). The format is the one copies will come
  // in; the buffer itself stays in imageFormat(). The window is where it will be shown (the
  // painter of setTargetDC() draws there). Returns false, leaving a 0 x 0 buffer, when the
  // size is refused or the memory cannot be had.
  bool setProperties(const Dimension *dimension, const PixelFormat *format, QWidget *window);

  // Where blits go from now on (a painter on the window, during its paint).
  void setTargetDC(QPainter *painter);
  // Copies the rectangle to the same place of the target.
  void blitToTarget(const Rect *rect);
  // Draws the source rectangle into the destination rectangle of the target, smoothly
  // scaled.
  void stretchBlitToTarget(const Rect *dstRect, const Rect *srcRect);

  const QImage &image() const { return m_image; }

  // Copies with conversion from any 16- or 32-bit source format.
  bool copyFrom(const FrameBuffer *source, int srcX, int srcY) override;
  bool copyFrom(const Rect *dstRect, const FrameBuffer *source, int srcX, int srcY) override;

  // Refused: they would replace or reallocate the image's memory.
  bool assignProperties(const FrameBuffer *source) override;
  bool clone(const FrameBuffer *source) override;
  bool setDimension(const Rect *rect) override;
  bool setDimension(const Dimension *dimension) override;
  void setSizeKeepBuffer(const Rect *rect) override;
  void setFormatKeepBuffer(const PixelFormat *format) override;
  void setPropertiesWithoutResize(const Dimension *dimension, const PixelFormat *format) override;
  bool setPixelFormat(const PixelFormat *format) override;
  bool setProperties(const Rect *rect, const PixelFormat *format) override;
  bool setProperties(const Dimension *dimension, const PixelFormat *format) override;
  void setBuffer(void *buffer) override;

private:
  void checkTarget() const;

  QImage m_image;
  QPainter *m_target;
  QWidget *m_window;
  PixelConverter m_converter;
};

#endif
