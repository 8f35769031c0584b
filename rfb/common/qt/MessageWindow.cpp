#include "rfb/common/qt/MessageWindow.h"

#include "rfb/common/qt/WindowMessageEvent.h"

#include <QCoreApplication>

MessageWindow::MessageWindow(const QString &className, WindowMessageHandler *handler)
  : m_className(className.isEmpty() ? QStringLiteral("WindowClass") : className),
    m_handler(handler),
    m_created(false)
{
  setObjectName(QStringLiteral("MessageWindow"));
}

MessageWindow::~MessageWindow()
{
  destroyWindow();
}

bool MessageWindow::createWindow(WindowMessageHandler *handler)
{
  if (m_created) {
    return false;
  }
  if (handler != nullptr) {
    m_handler = handler;
  }
  m_created = true;
  return true;
}

void MessageWindow::destroyWindow()
{
  m_created = false;
  QCoreApplication::removePostedEvents(this, WindowMessageEvent::eventType());
}

void MessageWindow::postMessage(unsigned int message, uintptr_t wParam, intptr_t lParam)
{
  if (m_created) {
    QCoreApplication::postEvent(this, new WindowMessageEvent(message, wParam, lParam));
  }
}

bool MessageWindow::wndProc(unsigned int, uintptr_t, intptr_t)
{
  return true;
}

bool MessageWindow::event(QEvent *event)
{
  if (event->type() != WindowMessageEvent::eventType()) {
    return QObject::event(event);
  }
  if (m_created) {
    auto *message = static_cast<WindowMessageEvent *>(event);
    if (m_handler != nullptr) {
      m_handler->processMessage(message->message, message->wParam, message->lParam);
    } else {
      wndProc(message->message, message->wParam, message->lParam);
    }
  }
  return true;
}
