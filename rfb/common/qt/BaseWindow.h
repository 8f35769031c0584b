#ifndef RFB_COMMON_QT_BASEWINDOW_H
#define RFB_COMMON_QT_BASEWINDOW_H

#include "rfb/common/Rect.h"

#include <QWidget>

#include <cstdint>

class QMouseEvent;
class WindowMessageQueue;
class QWheelEvent;

// A window of the remote-desktop code: a QWidget whose mouse input reaches onMouse() as an RFB
// pointer mask and whose posted messages reach onMessage(). Lives on the GUI thread; only
// postMessage() may be called from other threads.
class BaseWindow : public QWidget
{
  Q_OBJECT

public:
  // RFB pointer mask bits.
  static const uint8_t BUTTON_LEFT = 1;
  static const uint8_t BUTTON_MIDDLE = 2;
  static const uint8_t BUTTON_RIGHT = 4;
  static const uint8_t WHEEL_UP = 8;
  static const uint8_t WHEEL_DOWN = 16;

  explicit BaseWindow(QWidget *parent = nullptr);
  ~BaseWindow() override;

  // Makes this a child of the parent at the given place and size (a top-level window for no
  // parent); false when it was created before.
  bool createWindow(const QString &windowName, QWidget *parent, int x, int y, int width,
                    int height);

  void getClientRect(Rect *rect) const;
  // Queues the message to the window's own thread; onMessage() receives it there. Any thread.
  void postMessage(unsigned int message, uintptr_t wParam = 0, intptr_t lParam = 0);
  // Repaints the rectangle, or the whole window for none. GUI thread.
  void redraw(const Rect *rect = nullptr);
  void setPosition(int x, int y);
  void setSize(int width, int height);

  // The pointer mask of a wheel turn (angle in eighths of a degree as Qt gives it, 120 a
  // notch) and how many notches it counts, at least 1. Nothing for no turn.
  static uint8_t wheelMask(int angleDelta, uint16_t *speed);

protected:
  // A posted message; true when handled.
  virtual bool onMessage(unsigned int message, uintptr_t wParam, intptr_t lParam);
  // Mouse input at (x, y) in window coordinates; speed counts wheel notches (0 for no wheel).
  virtual bool onMouse(uint8_t buttonMask, uint16_t wheelSpeed, int x, int y);

  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;

private:
  static uint8_t buttonMask(Qt::MouseButtons buttons);

  bool m_created;
  WindowMessageQueue *m_messages;
};

#endif
