#include "rfb/common/qt/PaintWindow.h"

#include <QPaintEvent>
#include <QPainter>

PaintWindow::PaintWindow(QWidget *parent)
  : BaseWindow(parent),
    m_painter(nullptr)
{
  // The window paints every pixel itself: no background is drawn before onPaint().
  setAttribute(Qt::WA_OpaquePaintEvent);
}

PaintWindow::~PaintWindow()
{
}

void PaintWindow::onPaint(QPainter *, const QRect &)
{
}

void PaintWindow::paintEvent(QPaintEvent *event)
{
  if (event->rect().isEmpty()) {
    return;
  }
  QPainter painter(this);
  m_painter = &painter;
  onPaint(&painter, event->rect());
  m_painter = nullptr;
}
