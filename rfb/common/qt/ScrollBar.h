#ifndef RFB_COMMON_QT_SCROLLBAR_H
#define RFB_COMMON_QT_SCROLLBAR_H

class QScrollBar;
class QWidget;

// The scroll state of a window, kept in step with a vertical and a horizontal QScrollBar at
// the window's right and bottom edges. Ranges run from the minimum to the maximum with a page
// of the visible size: the position goes from the minimum to maximum - page. Every change is
// applied to the bar and the position the bar reports back is stored. GUI thread.
class ScrollBar
{
public:
  ScrollBar();
  virtual ~ScrollBar();

  // Makes the two bars as children of the window (hidden). Before anything else.
  void setWindow(QWidget *window);
  QScrollBar *vertical() const { return m_vert; }
  QScrollBar *horizontal() const { return m_horz; }

  void setVertRange(int min, int max, int page);
  void setHorzRange(int min, int max, int page);
  void setVertPos(int pos);
  void setHorzPos(int pos);
  // Steps by percent of a page (0: a whole page; a step of 0 becomes 1), clamped to the range.
  void moveUp(int percent);
  void moveDown(int percent);
  void moveLeft(int percent);
  void moveRight(int percent);
  // Reads the positions back from the bars (after the user moved them).
  void syncFromBars();

  int getVertPos() const { return m_vertPos; }
  int getHorzPos() const { return m_horzPos; }
  void setVertScrollVisible(bool visible);
  void setHorzScrollVisible(bool visible);
  bool isVertVisible() const { return m_vertVisible; }
  bool isHorzVisible() const { return m_horzVisible; }
  // Puts the shown bars at the window's edges (after it changed size).
  void placeBars();

  // The width of a vertical bar and the height of a horizontal one, in pixels.
  int getVertScrollWidth() const;
  int getHorzArrowWidth() const;

private:
  static int step(int page, int percent);
  void applyVert();
  void applyHorz();

  QWidget *m_window;
  QScrollBar *m_vert;
  QScrollBar *m_horz;
  int m_vertPos;
  int m_horzPos;
  int m_vertMin;
  int m_vertMax;
  int m_horzMin;
  int m_horzMax;
  int m_vertPage;
  int m_horzPage;
  bool m_vertVisible;
  bool m_horzVisible;
};

#endif
