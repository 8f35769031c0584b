/*
 * Turns Qt mouse and wheel events into calls of onMouse() with an RFB pointer mask, and queued
 * messages into calls of onMessage(); subclasses override both. Button events carry the complete
 * button state rather than the change, so a receiver finds presses and releases by comparing
 * masks.
 */
#include "rfb/common/qt/BaseWindow.h"

#include "rfb/common/qt/WindowMessageQueue.h"


#include <QEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cstdlib>


BaseWindow::BaseWindow(QWidget *parent)
  : QWidget(parent),
    m_created(false),
    m_messages(new WindowMessageQueue([this](const WindowMessage &m) {
      onMessage(m.message, m.wParam, m.lParam);
    }))
{
  // As a child of the window the queue is deleted by Qt, which is why the destructor does nothing.
  m_messages->setParent(this);
  // Without tracking, Qt reports moves only while a button is held.
  setMouseTracking(true);
}

BaseWindow::~BaseWindow()
{
}

bool BaseWindow::createWindow(const QString &windowName, QWidget *parent, int x, int y,
                              int width, int height)
{
  if (m_created) {
    return false;
  }
  // A null parent keeps the one given to the constructor. Qt hides a widget when its parent is
  // set, so it has to be shown afterwards.
  if (parent != nullptr) {
    setParent(parent);
  }
  setWindowTitle(windowName);
  setGeometry(x, y, width, height);
  m_created = true;
  return true;
}

void BaseWindow::getClientRect(Rect *rect) const
{
  rect->setRect(0, 0, width(), height());
}

void BaseWindow::postMessage(unsigned int message, uintptr_t wParam, intptr_t lParam)
{
  m_messages->post({message, wParam, lParam});
}

void BaseWindow::redraw(const Rect *rect)
{
  if (rect == nullptr) {
    update();
  } else {
    update(rect->left, rect->top, rect->getWidth(), rect->getHeight());
  }
}

void BaseWindow::setPosition(int x, int y)
{
  move(x, y);
}

void BaseWindow::setSize(int width, int height)
{
  resize(width, height);
}

bool BaseWindow::onMessage(unsigned int, uintptr_t, intptr_t)
{
  return false;
}

bool BaseWindow::onMouse(uint8_t, uint16_t, int, int)
{
  return false;
}

uint8_t BaseWindow::buttonMask(Qt::MouseButtons buttons)
{
  // Left and right together give 1 | 4 = 5; other buttons are left out.
  uint8_t mask = 0;
  if (buttons & Qt::LeftButton) {
    mask |= BUTTON_LEFT;
  }
  if (buttons & Qt::MiddleButton) {
    mask |= BUTTON_MIDDLE;
  }
  if (buttons & Qt::RightButton) {
    mask |= BUTTON_RIGHT;
  }
  return mask;
}

uint8_t BaseWindow::wheelMask(int angleDelta, uint16_t *speed)
{
  *speed = 0;
  if (angleDelta == 0) {
    return 0;
  }
  // A delta of -360 gives 3 notches and WHEEL_DOWN; a fine-grained 60 divides to 0 and is raised
  // to 1.
  int notches = std::abs(angleDelta) / 120;
  *speed = static_cast<uint16_t>(notches < 1 ? 1 : (notches > 0xFFFF ? 0xFFFF : notches));
  return angleDelta > 0 ? WHEEL_UP : WHEEL_DOWN;
}

void BaseWindow::mousePressEvent(QMouseEvent *event)
{
  // Only a press takes the keyboard focus: a pointer merely passing over the window leaves
  // it where the user typed last.
  setFocus(Qt::MouseFocusReason);
  onMouse(buttonMask(event->buttons()), 0, event->x(), event->y());
}

void BaseWindow::mouseReleaseEvent(QMouseEvent *event)
{
  // Qt has already removed the released button from buttons(), so letting go of the only one held
  // reports 0.
  onMouse(buttonMask(event->buttons()), 0, event->x(), event->y());
}

void BaseWindow::mouseMoveEvent(QMouseEvent *event)
{
  onMouse(buttonMask(event->buttons()), 0, event->x(), event->y());
}

void BaseWindow::wheelEvent(QWheelEvent *event)
{
  uint16_t speed = 0;
  uint8_t wheel = wheelMask(event->angleDelta().y(), &speed);
  // A purely horizontal turn has no y part; ignoring the event lets Qt offer it to the parent
  // widget.
  if (wheel == 0) {
    event->ignore();
    return;
  }
  QPoint at = event->position().toPoint();
  // Held buttons stay in the mask: turning down with the left one pressed gives 1 | 16 = 17. No
  // second call follows to clear the wheel bit.
  onMouse(static_cast<uint8_t>(buttonMask(event->buttons()) | wheel), speed, at.x(), at.y());
}
