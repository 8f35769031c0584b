/*
 * Wraps the pixel buffer of the FrameBuffer base in a QImage, so that painting needs no
 * intermediate copy. The setProperties() variant with a window sizes the buffer and builds the
 * wrapper, copyFrom() fills it, converting foreign formats, and the blit calls draw it with the
 * painter given to setTargetDC(). Because the image points straight into the base's memory, the
 * overrides that could replace or reshape that memory throw.
 */
#include "rfb/common/qt/DibFrameBuffer.h"

#include "rfb/common/Exception.h"

#include <QPainter>

#include <cstring>

DibFrameBuffer::DibFrameBuffer()
  : m_target(nullptr),
    m_window(nullptr)
{
  PixelFormat format = imageFormat();
  Dimension empty;
  // Called with the base's name, because this class's override of the same signature throws.
  FrameBuffer::setProperties(&empty, &format);
}

DibFrameBuffer::~DibFrameBuffer()
{
}

PixelFormat DibFrameBuffer::imageFormat()
{
  PixelFormat format;
  format.initDefault();
  return format;
}

bool DibFrameBuffer::setProperties(const Dimension *dimension, const PixelFormat *format,
                                   QWidget *window)
{
  m_window = window;
  // The wrapper goes before the buffer is resized, so it never refers to released memory; after a
  // failure it stays null.
  m_image = QImage();
  PixelFormat local = imageFormat();
  if (!FrameBuffer::setProperties(dimension, &local)) {
    Dimension empty;
    FrameBuffer::setProperties(&empty, &local);
    return false;
  }
  // The buffer's own format comes first as the destination, the format of incoming pixels second.
  m_converter.setPixelFormats(&local, format);
  // An empty size succeeds but leaves the image null, so blits throw in checkTarget() until a real
  // size is set.
  if (!dimension->isEmpty()) {
    // This QImage constructor does not copy: it uses the given memory and row length, so the
    // buffer must outlive the image and its shallow copies.
    m_image = QImage(static_cast<uchar *>(getBuffer()), dimension->width, dimension->height,
                     static_cast<int>(getBytesPerRow()), QImage::Format_RGB32);
  }
  return true;
}

void DibFrameBuffer::checkTarget() const
{
  if (m_target == nullptr || m_image.isNull()) {
    throw Exception(L"Can't set target DC because it is not initialized a DIB section yet");
  }
}

void DibFrameBuffer::setTargetDC(QPainter *painter)
{
  // Only the pointer is kept, and checkTarget() can recognise nothing but null, so it must be set
  // again or cleared once the painter is gone.
  m_target = painter;
}

void DibFrameBuffer::blitToTarget(const Rect *rect)
{
  checkTarget();
  m_target->drawImage(QPoint(rect->left, rect->top), m_image,
                      QRect(rect->left, rect->top, rect->getWidth(), rect->getHeight()));
}

void DibFrameBuffer::stretchBlitToTarget(const Rect *dstRect, const Rect *srcRect)
{
  checkTarget();
  // The hint stays on the painter after this call and also affects what is drawn with it later.
  m_target->setRenderHint(QPainter::SmoothPixmapTransform, true);
  m_target->drawImage(QRect(dstRect->left, dstRect->top, dstRect->getWidth(),
                            dstRect->getHeight()),
                      m_image,
                      QRect(srcRect->left, srcRect->top, srcRect->getWidth(),
                            srcRect->getHeight()));
}

bool DibFrameBuffer::copyFrom(const FrameBuffer *source, int srcX, int srcY)
{
  // With a foreign pixel format this succeeds only if srcX and srcY match the corner of this
  // rectangle, as the other overload demands.
  Rect all = getDimension().getRect();
  return copyFrom(&all, source, srcX, srcY);
}

bool DibFrameBuffer::copyFrom(const Rect *dstRect, const FrameBuffer *source, int srcX, int srcY)
{
  const Rect own = getDimension().getRect();
  Rect clipped = dstRect->intersection(&own);
  PixelFormat sourceFormat = source->getPixelFormat();
  PixelFormat local = getPixelFormat();
  if (sourceFormat.isEqualTo(&local)) {
    // Equal formats allow any source offset; the base method gets the unclipped rectangle.
    if (!FrameBuffer::copyFrom(dstRect, source, srcX, srcY)) {
      return false;
    }
  } else {
    // Converted in place: the source area must lie where it lands.
    if (srcX != dstRect->left || srcY != dstRect->top ||
        (sourceFormat.bitsPerPixel != 16 && sourceFormat.bitsPerPixel != 32)) {
      return false;
    }
    const Rect sourceArea = source->getDimension().getRect();
    // Conversion must stay inside both buffers: a 100 x 100 rectangle over an 80 x 60 source at
    // the same corner converts 80 x 60 pixels.
    clipped = clipped.intersection(&sourceArea);
    if (clipped.isEmpty()) {
      // No overlap means there is nothing to copy, which counts as success.
      return true;
    }
    // Set for each copy, since the source's format may differ from the one announced in
    // setProperties().
    m_converter.setPixelFormats(&local, &sourceFormat);
    m_converter.convert(&clipped, this, source);
  }
  return true;
}

// Like the overrides after it, this throws before touching any state, so the image stays usable if
// the caller catches the exception.
bool DibFrameBuffer::assignProperties(const FrameBuffer *)
{
  throw Exception(L"Wrong: You shouln't use the DibFrameBuffer::assignProperties() function.");
}

bool DibFrameBuffer::clone(const FrameBuffer *)
{
  throw Exception(L"Wrong: You shouln't use the DibFrameBuffer::clone() function.");
}

bool DibFrameBuffer::setDimension(const Rect *)
{
  throw Exception(L"Wrong: You shouln't use the DibFrameBuffer::setDimension() function.");
}

bool DibFrameBuffer::setDimension(const Dimension *)
{
  throw Exception(L"Wrong: You shouln't use the DibFrameBuffer::setDimension() function.");
}

void DibFrameBuffer::setSizeKeepBuffer(const Rect *)
{
  throw Exception(L"This function is deprecated");
}

void DibFrameBuffer::setFormatKeepBuffer(const PixelFormat *)
{
  throw Exception(L"This function is deprecated");
}

void DibFrameBuffer::setPropertiesWithoutResize(const Dimension *, const PixelFormat *)
{
  throw Exception(
    L"Wrong: You shouln't use the DibFrameBuffer::setPropertiesWithoutResize() function.");
}

bool DibFrameBuffer::setPixelFormat(const PixelFormat *)
{
  throw Exception(L"Wrong: You shouln't use the DibFrameBuffer::setPixelFormat() function.");
}

bool DibFrameBuffer::setProperties(const Rect *, const PixelFormat *)
{
  throw Exception(
    L"Wrong: You shouln't use this variant of the DibFrameBuffer::setProperties() function.");
}

// Virtual calls through a FrameBuffer pointer land here; only the variant taking a window changes
// the size.
bool DibFrameBuffer::setProperties(const Dimension *, const PixelFormat *)
{
  throw Exception(
    L"Wrong: You shouln't use this variant of the DibFrameBuffer::setProperties() function.");
}

void DibFrameBuffer::setBuffer(void *)
{
  throw Exception(L"Wrong: You shouln't use the DibFrameBuffer::setBuffer() function.");
}
