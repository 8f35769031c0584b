/*
 * Passes posted messages to a handler or to wndProc(), with m_created as the gate at both ends:
 * postMessage() tests it before queuing and deliver() again before dispatching.
 */
#include "rfb/common/qt/MessageWindow.h"

#include "rfb/common/qt/WindowMessageQueue.h"

MessageWindow::MessageWindow(const QString &className, WindowMessageHandler *handler)
  : m_className(className.isEmpty() ? QStringLiteral("WindowClass") : className),
    m_handler(handler),
    m_created(false),
    m_messages(new WindowMessageQueue([this](const WindowMessage &m) { deliver(m); }))
{
  m_messages->setParent(this);
  setObjectName(QStringLiteral("MessageWindow"));
}

MessageWindow::~MessageWindow()
{
  // In a destructor this runs the class's own destroyWindow(), not an override in a subclass.
  destroyWindow();
}

bool MessageWindow::createWindow(WindowMessageHandler *handler)
{
  if (m_created) {
    return false;
  }
  // Null keeps the constructor's handler.
  if (handler != nullptr) {
    m_handler = handler;
  }
  m_created = true;
  return true;
}

void MessageWindow::destroyWindow()
{
  // Lowered before clearing: a post that had already passed its check may still enter the queue,
  // and deliver() then drops it while the window stays destroyed.
  m_created = false;
  m_messages->clear();
}

void MessageWindow::postMessage(unsigned int message, uintptr_t wParam, intptr_t lParam)
{
  if (m_created) {
    m_messages->post({message, wParam, lParam});
  }
}

bool MessageWindow::wndProc(unsigned int, uintptr_t, intptr_t)
{
  return true;
}

void MessageWindow::deliver(const WindowMessage &message)
{
  if (!m_created) {
    return;
  }
  if (m_handler != nullptr) {
    m_handler->processMessage(message.message, message.wParam, message.lParam);
  } else {
    wndProc(message.message, message.wParam, message.lParam);
  }
}
