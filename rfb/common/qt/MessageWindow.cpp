#include "rfb/common/qt/MessageWindow.h"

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
  WindowMessage::take(&m_messagesLock, &m_messages);
}

void MessageWindow::postMessage(unsigned int message, uintptr_t wParam, intptr_t lParam)
{
  if (m_created && WindowMessage::queue(&m_messagesLock, &m_messages, {message, wParam, lParam})) {
    QCoreApplication::postEvent(this, new QEvent(WindowMessage::eventType()));
  }
}

bool MessageWindow::wndProc(unsigned int, uintptr_t, intptr_t)
{
  return true;
}

void MessageWindow::customEvent(QEvent *)
{
  for (const WindowMessage &message : WindowMessage::take(&m_messagesLock, &m_messages)) {
    if (!m_created) {
      return;
    }
    if (m_handler != nullptr) {
      m_handler->processMessage(message.message, message.wParam, message.lParam);
    } else {
      wndProc(message.message, message.wParam, message.lParam);
    }
  }
}
