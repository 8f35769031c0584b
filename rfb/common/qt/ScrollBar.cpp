/*
 * Keeps position, range and page for two scroll directions and passes them through one QScrollBar
 * per direction. The range and position setters store their values, then call applyVert or
 * applyHorz, where the bar clamps the position and the result is stored back. The move methods go
 * through the position setters and so get the same clamping. Until setWindow has made the bars,
 * the apply methods return early and positions stay unclamped.
 */
#include "rfb/common/qt/ScrollBar.h"

#include <QScrollBar>
#include <QStyle>
#include <QWidget>

#include <algorithm>

ScrollBar::ScrollBar()
  : m_window(nullptr),
    m_vert(nullptr),
    m_horz(nullptr),
    m_vertPos(0),
    m_horzPos(0),
    m_vertMin(0),
    m_vertMax(0),
    m_horzMin(0),
    m_horzMax(0),
    m_vertPage(0),
    m_horzPage(0),
    m_vertVisible(false),
    m_horzVisible(false)
{
}

ScrollBar::~ScrollBar()
{
  // The bars are the window's children and go with it.
}

void ScrollBar::setWindow(QWidget *window)
{
  m_window = window;
  m_vert = new QScrollBar(Qt::Vertical, window);
  m_horz = new QScrollBar(Qt::Horizontal, window);
  m_vert->hide();
  m_horz->hide();
  // Clicks on a bar must not take the keyboard focus away from the window.
  m_vert->setFocusPolicy(Qt::NoFocus);
  m_horz->setFocusPolicy(Qt::NoFocus);
}

int ScrollBar::step(int page, int percent)
{
  // For a page of 300, 10 percent gives 30; for a page of 5 it rounds down to 0 and becomes 1, so
  // the move still advances.
  int delta = percent == 0 ? page : page * percent / 100;
  return delta == 0 ? 1 : delta;
}

void ScrollBar::applyVert()
{
  if (m_vert == nullptr) {
    return;
  }
  // The range goes in before the value, because setValue clamps to the range the bar has at that
  // moment. A page larger than the range leaves the minimum as the only position.
  m_vert->setRange(m_vertMin, std::max(m_vertMin, m_vertMax - m_vertPage));
  m_vert->setPageStep(std::max(1, m_vertPage));
  m_vert->setValue(m_vertPos);
  m_vertPos = m_vert->value();
}

void ScrollBar::applyHorz()
{
  if (m_horz == nullptr) {
    return;
  }
  m_horz->setRange(m_horzMin, std::max(m_horzMin, m_horzMax - m_horzPage));
  m_horz->setPageStep(std::max(1, m_horzPage));
  m_horz->setValue(m_horzPos);
  m_horzPos = m_horz->value();
}

void ScrollBar::setVertRange(int min, int max, int page)
{
  m_vertMin = min;
  m_vertMax = max;
  m_vertPage = page;
  applyVert();
}

void ScrollBar::setHorzRange(int min, int max, int page)
{
  m_horzMin = min;
  m_horzMax = max;
  m_horzPage = page;
  applyHorz();
}

void ScrollBar::setVertPos(int pos)
{
  m_vertPos = pos;
  applyVert();
}

void ScrollBar::setHorzPos(int pos)
{
  m_horzPos = pos;
  applyHorz();
}

void ScrollBar::moveUp(int percent)
{
  setVertPos(std::max(m_vertMin, m_vertPos - step(m_vertPage, percent)));
}

void ScrollBar::moveDown(int percent)
{
  // The maximum is only a loose bound; applyVert tightens it. From 600 in 0 to 1000 with a page of
  // 300, 50 percent asks for 750 and the bar settles on 700.
  setVertPos(std::min(m_vertMax, m_vertPos + step(m_vertPage, percent)));
}

void ScrollBar::moveLeft(int percent)
{
  setHorzPos(std::max(m_horzMin, m_horzPos - step(m_horzPage, percent)));
}

void ScrollBar::moveRight(int percent)
{
  setHorzPos(std::min(m_horzMax, m_horzPos + step(m_horzPage, percent)));
}

void ScrollBar::syncFromBars()
{
  // setWindow makes both bars together, so testing one covers both.
  if (m_vert != nullptr) {
    m_vertPos = m_vert->value();
    m_horzPos = m_horz->value();
  }
}

void ScrollBar::setVertScrollVisible(bool visible)
{
  if (m_vert == nullptr) {
    return;
  }
  m_vert->setVisible(visible);
  m_vertVisible = visible;
  placeBars();
}

void ScrollBar::setHorzScrollVisible(bool visible)
{
  if (m_horz == nullptr) {
    return;
  }
  m_horz->setVisible(visible);
  m_horzVisible = visible;
  placeBars();
}

void ScrollBar::placeBars()
{
  if (m_window == nullptr) {
    return;
  }
  int width = m_window->width();
  int height = m_window->height();
  int vertWidth = m_vertVisible ? getVertScrollWidth() : 0;
  int horzHeight = m_horzVisible ? getHorzArrowWidth() : 0;
  // In an 800 by 600 window with both bars shown and an extent of 16, the vertical bar is 16 by
  // 584 at x 784 and the horizontal one 784 by 16 at y 584, which leaves the corner free.
  m_vert->setGeometry(width - vertWidth, 0, vertWidth, height - horzHeight);
  m_horz->setGeometry(0, height - horzHeight, width - vertWidth, horzHeight);
}

int ScrollBar::getVertScrollWidth() const
{
  QWidget *reference = m_vert != nullptr ? static_cast<QWidget *>(m_vert) : m_window;
  return reference != nullptr ? reference->style()->pixelMetric(QStyle::PM_ScrollBarExtent)
                              : 16;
}

int ScrollBar::getHorzArrowWidth() const
{
  return getVertScrollWidth();
}
