#ifndef RFB_COMMON_QT_PAINTWINDOW_H
#define RFB_COMMON_QT_PAINTWINDOW_H

#include "rfb/common/qt/BaseWindow.h"

class QPainter;

// A window that draws itself in onPaint(), with a painter on the window that is valid only
// during the call. GUI thread.
class PaintWindow : public BaseWindow
{
  Q_OBJECT

public:
  explicit PaintWindow(QWidget *parent = nullptr);
  ~PaintWindow() override;

  // The painter of the paint in progress, null outside onPaint().
  QPainter *getPaintDC() const { return m_painter; }

protected:
  // Draws the rectangle of the window that needs it (never empty).
  virtual void onPaint(QPainter *painter, const QRect &paintRect);

  void paintEvent(QPaintEvent *event) override;

private:
  QPainter *m_painter;
};

#endif
