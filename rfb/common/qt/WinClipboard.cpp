/*
 * Moves text between StringStorage and the Qt clipboard, and keeps a copy of what it placed so
 * that the destructor can recognise its own text. Both transfers return false when there is no
 * clipboard object.
 */
#include "rfb/common/qt/WinClipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

QString toQString(const StringStorage *text)
{
  return QString::fromWCharArray(text->getString());
}

} // namespace

WinClipboard::WinClipboard()
  : m_holdsText(false)
{
}

WinClipboard::~WinClipboard()
{
  QClipboard *clipboard = QGuiApplication::clipboard();
  if (m_holdsText && clipboard != nullptr && clipboard->text() == m_placed) {
    clipboard->clear();
  }
}

bool WinClipboard::setString(const StringStorage *text)
{
  QClipboard *clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) {
    return false;
  }
  m_placed = toQString(text);
  clipboard->setText(m_placed);
  m_holdsText = true;
  return true;
}

bool WinClipboard::getString(StringStorage *text) const
{
  QClipboard *clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) {
    return false;
  }
  QString content = clipboard->text();
  // Only a null string counts as no text; an empty, non-null one is handed over as a success.
  if (content.isNull()) {
    return false;
  }
  text->setString(content.toStdWString().c_str());
  return true;
}
