#ifndef RFB_COMMON_QT_MESSAGEWINDOW_H
#define RFB_COMMON_QT_MESSAGEWINDOW_H

#include "rfb/common/qt/WindowMessageHandler.h"

#include <QObject>
#include <QString>

#include <atomic>

class WindowMessageQueue;
struct WindowMessage;

// A hidden receiver of posted messages, on its owner thread's event loop (the thread that
// creates it, which must run a Qt event loop). The messages go to the handler when one is
// given, otherwise to wndProc(). postMessage() may be called from any thread.
class MessageWindow : public QObject
{
  Q_OBJECT

public:
  // An empty class name is taken as "WindowClass". The handler is not owned and may be null.
  explicit MessageWindow(const QString &className = QString(),
                         WindowMessageHandler *handler = nullptr);
  ~MessageWindow() override;

  // Starts delivering messages; a handler given here replaces the stored one. False when the
  // window exists already.
  virtual bool createWindow(WindowMessageHandler *handler = nullptr);
  // Stops delivering: messages still queued and later ones are dropped. Owner thread.
  virtual void destroyWindow();

  void postMessage(unsigned int message, uintptr_t wParam = 0, intptr_t lParam = 0);
  QString getClassName() const { return m_className; }

protected:
  // Messages without a handler; true (handled) by default.
  virtual bool wndProc(unsigned int message, uintptr_t wParam, intptr_t lParam);

private:
  void deliver(const WindowMessage &message);

  QString m_className;
  WindowMessageHandler *m_handler;
  std::atomic<bool> m_created;
  WindowMessageQueue *m_messages;
};

#endif
