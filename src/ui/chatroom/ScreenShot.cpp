/*
 * Lets the user cut a rectangle out of a still picture of the screen, draw or write on it, and
 * send it to the chat or a file. startScreenShot shows the darkened picture, and from then on
 * eventFilter passes the mouse events of the overlay to choose, draw or write according to the
 * mode flags. Strokes change m_picture itself, while text stays in editor widgets over it until
 * finishedPicture merges the two. A capture ends through slotCancelScreen, which the complete and
 * save slots call too, so the result has to be taken before that call.
 */
#include "ScreenShot.h"

#include "kit/base/logging.h"

#include "ChatHtmlSanitizer.h"
#include "ui/IconCache.h"
#include "ui/MsgBox.h"
#include "ui/MyLabel.h"

#include <QAction>
#include <QColorDialog>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QRandomGenerator>
#include <QScreen>
#include <QSpinBox>
#include <QTextEdit>
#include <QToolBar>

namespace {

const char kImages[] = ":/Resources/chatroom_/chatroom_ScreenShot/";
const char kClearTextBox[] = "background-color:rgba(0,0,0,0%);border-style: none;";
// Vertical distance between the main bar and the tool's own bar, one pixel more than the bar
// height of 30.
const int kBarGap = 31;

QString image(const char *name)
{
    return QLatin1String(kImages) + QLatin1String(name);
}

// Every tool icon of the bars.
const char *const kIcons[] = {"brush.png", "font.png", "revoke.png", "save.png", "cancle.png",
                              "sure.png"};

QIcon icon(const char *name)
{
    return IconCache::icon(image(name));
}

// The palette colour shows because fillChildBar turned on autoFillBackground for the swatch.
void fillSwatch(QLabel *swatch, const QColor &color)
{
    QPalette palette = swatch->palette();
    palette.setColor(QPalette::Window, color);
    swatch->setPalette(palette);
}

// The hot spot of a cursor file (its first directory entry); the centre when not given.
QPoint hotSpot(const QByteArray &file)
{
    // The y word takes bytes 12 and 13, hence the minimum of 14 bytes. Type 2 in the header marks
    // a cursor; in an icon file the same two words mean something else.
    if (file.size() < 14 || file[2] != 2 || file[3] != 0)
        return QPoint(-1, -1);
    // Little-endian 16-bit read: bytes 0x05 0x01 give 5 + 256 = 261. The quint8 casts keep a byte
    // above 127 from being sign-extended into the upper bits.
    auto word = [&](int at) { return int(quint8(file[at])) | int(quint8(file[at + 1])) << 8; };
    return QPoint(word(10), word(12));
}

} // namespace

ScreenShot::ScreenShot(const QString &dataFolder, QWidget *parent)
    : QWidget(parent),
      m_folder(dataFolder),
      m_grab(&ScreenShot::grabScreen),
      m_encode(&ScreenShotEncoder::jpeg),
      m_now([] { return QDateTime::currentDateTime(); }),
      m_random([] { return QRandomGenerator::global()->generate(); }),
      m_budget(ChatHtmlSanitizer::MaxMessageBase64)
{
    // Registers the compiled-in resources ahead of buildBars, which reads its images from ":/"
    // paths.
    Q_INIT_RESOURCE(chat);
    // Without a parent the label is a top-level window, so the unique_ptr is its sole owner.
    m_fullScreen = std::make_unique<QLabel>(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    m_fullScreen->setObjectName(QStringLiteral("labFullScreen"));
    // The pixmap starts at the label's top left corner, so mouse positions in the label can be
    // used as picture positions.
    m_fullScreen->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A label takes no keyboard focus by default, and Escape has to reach this one.
    m_fullScreen->setFocusPolicy(Qt::StrongFocus);
    buildBars();
    // A missing folder is only logged; the tool can still capture.
    if (!m_folder.create())
        LOG(LS_WARNING) << "no screenshot folder " << m_folder.path().toStdString();
}

QStringList ScreenShot::iconFiles()
{
    QStringList files;
    for (const char *name : kIcons)
        files << image(name);
    return files;
}

ScreenShot::~ScreenShot()
{
    // The filters go first, so events sent while the windows are being destroyed don't come back
    // into eventFilter.
    setWatching(false, {m_fullScreen.get(), m_selectionLabel.data(), m_mainBar, m_textBar,
                        m_brushBar});
    // Takes the bars with it, and a selection label still open, as they are children of this
    // window.
    m_fullScreen.reset();
    m_folder.purge();
}

QToolBar *ScreenShot::makeBar(const char *name, const QString &background, const QSize &iconSize)
{
    // As a child of the overlay, the bar is positioned in overlay coordinates.
    auto *bar = new QToolBar(m_fullScreen.get());
    bar->setObjectName(QLatin1String(name));
    // A background path containing "child" marks a tool's own bar, which gets 5 pixels between its
    // items.
    bar->setStyleSheet(QStringLiteral("QToolBar{background-image:url(%1);%2}")
                           .arg(background, background.contains(QLatin1String("child"))
                                                ? QStringLiteral("spacing: 5px;")
                                                : QString()));
    bar->setIconSize(iconSize);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->hide();
    return bar;
}

MyLabel *ScreenShot::fillChildBar(QToolBar *bar, const char *iconName, const QString &tool,
                                  QSpinBox *box, const char *boxName, int value,
                                  const char *swatchName)
{
    // Disabled, the action serves only as a picture of the tool that the bar belongs to.
    bar->addAction(icon(iconName), tool)->setEnabled(false);
    bar->addSeparator();
    box->setObjectName(QLatin1String(boxName));
    // The spin box clamps the value to its range, so callers set the range first. The change
    // signal is not connected yet at this point.
    box->setValue(value);
    // addWidget hands the box to the bar, which deletes it; the same holds for the swatch below.
    bar->addWidget(box);
    auto *swatch = new MyLabel;
    swatch->setObjectName(QLatin1String(swatchName));
    swatch->setFrameShape(QFrame::Box);
    swatch->setFixedSize(28, 22);
    swatch->setStatusTip(QStringLiteral("Color"));
    swatch->setAutoFillBackground(true);
    // Red matches the initial m_penColor and m_textColor; a new default has to be changed in both
    // places.
    fillSwatch(swatch, Qt::red);
    bar->addWidget(swatch);
    return swatch;
}

void ScreenShot::buildBars()
{
    m_mainBar = makeBar("mainToolBar", image("toolbar-bg.png"), QSize(20, 20));
    m_brushAction = m_mainBar->addAction(icon("brush.png"), QStringLiteral("画刷工具"));
    m_brushAction->setCheckable(true);
    m_textAction = m_mainBar->addAction(icon("font.png"), QStringLiteral("文字工具"));
    m_textAction->setCheckable(true);
    QAction *revoke = m_mainBar->addAction(icon("revoke.png"), QStringLiteral("撤销"));
    QAction *save = m_mainBar->addAction(icon("save.png"), QStringLiteral("保存"));
    m_mainBar->addSeparator();
    QAction *cancel = m_mainBar->addAction(icon("cancle.png"), QStringLiteral("取消"));
    QAction *complete = m_mainBar->addAction(icon("sure.png"), QStringLiteral("完成"));

    m_brushBar = makeBar("brushBar", image("toolbar_child-bg.png"), QSize(20, 20));
    m_penWidthBox = new QSpinBox;
    m_penWidthBox->setFixedSize(50, 26);
    m_penWidthBox->setRange(1, 5);
    m_penSwatch = fillChildBar(m_brushBar, "brush.png", QStringLiteral("画刷工具"), m_penWidthBox,
                               "penWidth", m_penWidth, "penColor");

    m_textBar = makeBar("textBar", image("toolbar_child-bg.png"), QSize(15, 20));
    m_textSizeBox = new QSpinBox;
    m_textSizeBox->setFixedSize(50, 24);
    m_textSizeBox->setRange(8, 22);
    m_textSwatch = fillChildBar(m_textBar, "font.png", QStringLiteral("文字工具"), m_textSizeBox,
                                "textSize", m_textSize, "textColor");

    // The two tools use toggled, not triggered, because the slots also have to run when code
    // unchecks an action: switching tools and slotCancelScreen depend on that.
    connect(m_brushAction, &QAction::toggled, this, &ScreenShot::slotBrushScreen);
    connect(m_textAction, &QAction::toggled, this, &ScreenShot::slotWriteFont);
    connect(revoke, &QAction::triggered, this, &ScreenShot::slotRevoke);
    connect(save, &QAction::triggered, this, &ScreenShot::slotSaveShotPixmap);
    connect(cancel, &QAction::triggered, this, &ScreenShot::slotCancelScreen);
    connect(complete, &QAction::triggered, this, &ScreenShot::slotCompleteScreen);
    connect(m_penWidthBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &ScreenShot::slotSetPenWidth);
    connect(m_textSizeBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &ScreenShot::slotSetFontSize);
    connect(m_penSwatch, &MyLabel::pressed, this, &ScreenShot::slotSetPenColor);
    connect(m_textSwatch, &MyLabel::pressed, this, &ScreenShot::slotSetFontColor);
    connect(m_penSwatch, &MyLabel::mouseMoveIn, this, &ScreenShot::slotBrushLabelMoveIn);
    connect(m_penSwatch, &MyLabel::mouseMoveLeave, this, &ScreenShot::slotBrushLabelMoveLeave);
    connect(m_textSwatch, &MyLabel::mouseMoveIn, this, &ScreenShot::slotFontLabelMoveIn);
    connect(m_textSwatch, &MyLabel::mouseMoveLeave, this, &ScreenShot::slotFontLabelMoveLeave);
}

// ---- pure parts ----

ScreenShot::Placement ScreenShot::placeToolbar(const QSize &screen, const QPoint &press,
                                               const QPoint &release)
{
    Placement placement;
    // The main bar starts 2 below the choice, the tool's bar 31 further down, and that one is 30
    // high: 2 + 31 + 30 = 63. On a screen 1080 high, a release at y 400 puts the bar at 402. With
    // a press at y 800 and a release at 1060 there is no room below, so it goes to 800 - 31 = 769.
    if (release.y() + 63 > screen.height()) {
        // No room below the choice: above it, or over its top when that is too high as well.
        placement.barsBelow = press.y() < 60;
        placement.toolbar.setY(placement.barsBelow ? press.y() : press.y() - kBarGap);
    } else {
        placement.toolbar.setY(release.y() + 2);
    }
    // Left edges line up unless the bar would leave the screen; then its right edge meets the
    // release point. On a width of 1920, a release at x 1900 gives 1900 - 173 = 1727, and the 174
    // pixels end exactly at 1900.
    placement.toolbar.setX(release.x() + 175 > screen.width() ? release.x() - (ToolbarWidth - 1)
                                                               : press.x());
    return placement;
}

QImage ScreenShot::darken(const QImage &image)
{
    // Both formats hold a pixel in one 32-bit word with unmultiplied colours, which the loop
    // relies on.
    QImage dark = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                : QImage::Format_RGB32);
    for (int y = 0; y < dark.height(); ++y) {
        // Halves three channels with one shift; the mask removes the bit that each channel
        // receives from its upper neighbour. 0xFFC86432 shifts to 0x7FE43219, is masked to
        // 0x00643219 and with its alpha becomes 0xFF643219: 200, 100, 50 turn into 100, 50, 25.
        auto *line = reinterpret_cast<quint32 *>(dark.scanLine(y));
        for (int x = 0; x < dark.width(); ++x)
            line[x] = (line[x] & 0xff000000u) | ((line[x] >> 1) & 0x007f7f7fu);
    }
    return dark;
}

QImage ScreenShot::grabScreen(QScreen *screen)
{
    // Window 0 stands for the whole screen. A null screen gives a null image, which
    // startScreenShot takes as a failed grab.
    return screen ? screen->grabWindow(0).toImage() : QImage();
}

void ScreenShot::loadCursor()
{
    QFile file(QCoreApplication::applicationDirPath() + QStringLiteral("/../arrow_rl.cur"));
    QByteArray bytes;
    // Reads at most 1 MiB, whatever the size of the file.
    if (file.open(QIODevice::ReadOnly))
        bytes = file.read(1 << 20);
    QPixmap pixmap;
    // Decided anew for each capture; with a missing or undecodable file the overlay keeps the
    // normal cursor.
    m_hasCursor = !bytes.isEmpty() && pixmap.loadFromData(bytes, "CUR");
    if (m_hasCursor) {
        const QPoint hot = hotSpot(bytes);
        m_cursor = QCursor(pixmap, hot.x(), hot.y());
    }
}

// ---- a capture ----

void ScreenShot::setWatching(bool on, std::initializer_list<QObject *> objects)
{
    // Null entries are allowed, since the selection label exists only during a capture. The main
    // bar is passed both at the start and after the choice; removing before installing keeps it at
    // one filter.
    for (QObject *object : objects) {
        if (!object)
            continue;
        object->removeEventFilter(this);
        if (on)
            object->installEventFilter(this);
    }
}

void ScreenShot::startScreenShot()
{
    if (m_running) {
        LOG(LS_INFO) << "screenshot already running";
        return;
    }
    // The pointer may be on no screen, in which case the primary one is taken.
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Grabbed before the overlay is shown, or the overlay would be in the picture.
    QImage desktop = m_grab(screen);
    if (desktop.isNull()) {
        LOG(LS_WARNING) << "screen not grabbed";
        // Listeners wait for this signal to learn that the tool is free again. m_running is still
        // false here, so slotCancelScreen would not send it.
        emit sigScreenShotClosed();
        return;
    }
    m_running = true;
    m_undo.clear();
    m_textBoxes.clear();
    m_chosen = m_selectionDone = m_pressing = false;
    m_picture = QImage();
    // Made anew for each capture: slotCancelScreen schedules the old label for deletion, together
    // with the text boxes inside it.
    m_selectionLabel = new QLabel(m_fullScreen.get());
    m_selectionLabel->setObjectName(QStringLiteral("labSelection"));
    m_selectionLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_selectionLabel->hide();
    setWatching(true, {m_fullScreen.get(), m_selectionLabel.data(), m_mainBar});

    loadCursor();
    if (m_hasCursor)
        m_fullScreen->setCursor(m_cursor);
    // The bright copy stays in m_desktop as the source of the choice; only the shown pixmap is
    // darkened.
    m_desktop = desktop.convertToFormat(desktop.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                  : QImage::Format_RGB32);
    m_fullScreen->setPixmap(QPixmap::fromImage(darken(m_desktop)));
    m_fullScreen->setGeometry(screen->geometry());
    m_fullScreen->show();
    m_fullScreen->raise();
    m_fullScreen->activateWindow();
    m_fullScreen->setFocus();
}

bool ScreenShot::isWatched(QObject *watched) const
{
    return watched == m_fullScreen.get() || watched == m_selectionLabel || watched == m_mainBar
           || watched == m_textBar || watched == m_brushBar;
}

bool ScreenShot::eventFilter(QObject *watched, QEvent *event)
{
    // Events of other objects, or arriving outside a capture, get the default treatment.
    if (!m_running || !isWatched(watched))
        return QWidget::eventFilter(watched, event);
    // Tested ahead of the modes, so that Escape on a watched window cancels the capture in each of
    // them.
    if (event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        slotCancelScreen();
        return true;
    }
    // Holds from the end of the choice until a tool is toggled. Meanwhile a double click completes
    // the capture, and other events go on to their widgets, which keeps the bars usable.
    if (m_selectionDone) {
        if (event->type() != QEvent::MouseButtonDblClick)
            return false;
        slotCompleteScreen();
        return true;
    }
    if (m_textMode)
        return write(watched, event);
    if (m_brushMode)
        return draw(watched, event);
    if (!m_chosen)
        return choose(watched, event);
    return false;
}

bool ScreenShot::choose(QObject *watched, QEvent *event)
{
    if (watched != m_fullScreen.get() && watched != m_selectionLabel)
        return false;
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove
        && type != QEvent::MouseButtonRelease)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    // Overlay coordinates, whichever label the event came to.
    const QPoint pos = m_fullScreen->mapFromGlobal(
        static_cast<QWidget *>(watched)->mapToGlobal(mouse->pos()));
    if (type == QEvent::MouseButtonPress) {
        if (mouse->button() != Qt::LeftButton)
            return false;
        m_pressing = true;
        m_press = pos;
        return true;
    }
    if (type == QEvent::MouseMove) {
        if (!m_pressing)
            return false;
        // The preview accepts a drag in any direction and is clipped to the screen picture.
        const QRect rect = QRect(m_press, pos).normalized() & m_desktop.rect();
        m_picture = m_desktop.copy(rect);
        m_selectionLabel->setFixedSize(rect.size());
        m_selectionLabel->move(rect.topLeft());
        showPicture();
        return true;
    }
    if (mouse->button() != Qt::LeftButton || !m_pressing)
        return false;
    m_pressing = false;
    m_release = pos;
    // Both corners belong to the rectangle: a press at x 100 and a release at x 104 make a width
    // of 5, the smallest accepted. The corners are not swapped here, so a drag up or to the left
    // gives a width or height below 5 and is dropped like one that is too small. m_chosen then
    // stays false and the next press starts a new choice.
    m_selection = QRect(m_press, m_release);
    const int width = m_release.x() - m_press.x() + 1;
    const int height = m_release.y() - m_press.y() + 1;
    if (width < MinChoice || height < MinChoice)
        return true;
    m_picture = m_desktop.copy(m_selection);
    m_selectionLabel->setFixedSize(m_selection.size());
    m_selectionLabel->move(m_press);
    showPicture();
    const Placement placement = placeToolbar(m_fullScreen->size(), m_press, m_release);
    m_toolbarPos = placement.toolbar;
    m_barsBelow = placement.barsBelow;
    m_mainBar->setGeometry(QRect(m_toolbarPos, QSize(ToolbarWidth, ToolbarHeight)));
    // The selection label is younger than the bars and would otherwise lie on top of them.
    for (QToolBar *bar : {m_mainBar, m_textBar, m_brushBar})
        bar->raise();
    m_mainBar->show();
    // The special cursor is meant for choosing only.
    m_fullScreen->unsetCursor();
    setWatching(true, {m_mainBar, m_textBar, m_brushBar});
    m_chosen = m_selectionDone = true;
    return true;
}

void ScreenShot::showPicture()
{
    m_selectionLabel->setPixmap(QPixmap::fromImage(m_picture));
    m_selectionLabel->show();
}

void ScreenShot::placeBar(QToolBar *bar)
{
    // Keeps to the side that placeToolbar picked: a main bar at y 402 with room below puts this
    // one at 433, a main bar at 769 above the choice puts it at 738.
    bar->setGeometry(m_toolbarPos.x(), m_toolbarPos.y() + (m_barsBelow ? kBarGap : -kBarGap),
                     ToolbarWidth, ToolbarHeight);
    bar->raise();
    bar->show();
}

// ---- drawing and writing ----

void ScreenShot::slotBrushScreen(bool on)
{
    // From here on a double click no longer completes the capture, and mouse events can reach the
    // tool.
    m_selectionDone = false;
    if (on) {
        // Unchecking runs slotWriteFont(false) at once, which settles the open text box and hides
        // the text bar.
        if (m_textAction->isChecked())
            m_textAction->setChecked(false);
        m_brushMode = true;
        m_textMode = false;
        if (m_selectionLabel)
            m_selectionLabel->show();
        m_textBar->hide();
        placeBar(m_brushBar);
    } else {
        m_brushMode = m_textMode = false;
        m_brushBar->hide();
    }
}

bool ScreenShot::draw(QObject *watched, QEvent *event)
{
    // Positions are used as pixels of m_picture, which is right only in the coordinates of the
    // selection label.
    if (watched != m_selectionLabel)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (mouse->button() != Qt::LeftButton)
            return false;
        // One undo entry per stroke, taken before its first segment. The copy is cheap: QImage
        // shares its pixels until strokeTo paints and detaches m_picture.
        m_undo.append(m_picture);
        m_lastPoint = mouse->pos();
        m_pressing = true;
        return true;
    case QEvent::MouseMove:
        if (!m_pressing)
            return false;
        strokeTo(mouse->pos());
        return true;
    case QEvent::MouseButtonRelease:
        if (mouse->button() != Qt::LeftButton || !m_pressing)
            return false;
        m_pressing = false;
        // The release draws the last piece, so the stroke ends where the button was let go, even
        // if no move event came for that point.
        strokeTo(mouse->pos());
        return true;
    default:
        return false;
    }
}

void ScreenShot::strokeTo(const QPoint &point)
{
    // Draws one segment and makes its end the start of the next; round caps close the joints
    // between segments.
    QPainter painter(&m_picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_penColor, m_penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(m_lastPoint, point);
    // Painting has to end before showPicture reads the image.
    painter.end();
    m_lastPoint = point;
    showPicture();
}

void ScreenShot::settleTextBox(QTextEdit *box, bool disable)
{
    if (!box)
        return;
    // Makes the box transparent and hides its caret, so that rendering it into the picture leaves
    // just the text. Null is accepted, as there may be no box yet.
    box->setStyleSheet(QLatin1String(kClearTextBox));
    box->setCursorWidth(0);
    if (disable)
        box->setEnabled(false);
}

void ScreenShot::slotWriteFont(bool on)
{
    m_selectionDone = false;
    if (on) {
        // Has to come before m_textMode is set: unchecking runs slotBrushScreen(false) at once,
        // and that clears both mode flags.
        if (m_brushAction->isChecked())
            m_brushAction->setChecked(false);
        m_textMode = true;
        m_brushMode = false;
        m_brushBar->hide();
        placeBar(m_textBar);
    } else {
        m_textMode = false;
        settleTextBox(m_currentTextBox, true);
        m_textBar->hide();
    }
}

bool ScreenShot::write(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::MouseButtonPress
        || static_cast<QMouseEvent *>(event)->button() != Qt::LeftButton)
        return false;
    if (watched != m_selectionLabel && watched != m_fullScreen.get())
        return false;
    const QPoint pos = static_cast<QMouseEvent *>(event)->pos();
    const QSize size = m_selectionLabel ? m_selectionLabel->size() : QSize();
    // The outermost pixel on each side doesn't count: in a label of 100 by 80, x from 1 to 98 and
    // y from 1 to 78 are inside. This leaves the new box at least one pixel, as it reaches from
    // the click to (98, 78).
    const bool inside = watched == m_selectionLabel && pos.x() > 0 && pos.x() < size.width() - 1
                        && pos.y() > 0 && pos.y() < size.height() - 1;
    // A click elsewhere finishes the current box in looks only; it stays enabled and current.
    if (!inside) {
        settleTextBox(m_currentTextBox, false);
        return true;
    }
    // A text step takes two entries, the picture and then a null image as its mark. slotRevoke
    // removes them as a pair, so both have to be added, in this order.
    m_undo.append(m_picture);
    if (m_currentTextBox) {
        m_currentTextBox->setStyleSheet(QLatin1String(kClearTextBox));
        m_currentTextBox->setEnabled(false);
    }
    // The label owns the box, and m_textBoxes only points to it. The box isn't watched, so clicks
    // inside it go to the editor and start no new box.
    auto *box = new QTextEdit(m_selectionLabel);
    box->setFrameShape(QFrame::NoFrame);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, QColor(255, 0, 0, 0));
    box->setPalette(palette);
    box->setGeometry(QRect(pos, QPoint(size.width() - 2, size.height() - 2)));
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont font;
    font.setPointSize(m_textSize);
    box->setFont(font);
    box->setFocus();
    box->setTextColor(m_textColor);
    box->show();
    box->clear();
    // clear() can reset the character format, so the colour is set again after it.
    box->setTextColor(m_textColor);
    m_undo.append(QImage());
    m_textBoxes.append(box);
    m_currentTextBox = box;
    return true;
}

void ScreenShot::slotRevoke()
{
    if (m_undo.isEmpty())
        return;
    // A null image on top means text. After one stroke and one text the list is [P0, P1, null]:
    // the first call removes the last two, the second brings P0 back. m_picture stays as it is in
    // the text case, because text is not painted into it.
    if (m_undo.size() > 1 && m_undo.last().isNull()) {
        QPointer<QTextEdit> box = m_textBoxes.isEmpty() ? nullptr : m_textBoxes.takeLast();
        if (box) {
            box->undo();
            settleTextBox(box, true);
        }
        m_undo.removeLast();
        m_undo.removeLast();
        return;
    }
    m_picture = m_undo.takeLast();
    if (m_selectionLabel && !m_picture.isNull())
        showPicture();
}

// ---- colours and sizes ----

void ScreenShot::slotSetPenWidth(int width)
{
    m_penWidth = width;
}

void ScreenShot::slotSetFontSize(int size)
{
    // m_currentTextBox still points to the last box after it was settled, so the new size reaches
    // that one as well as later boxes.
    if (m_currentTextBox) {
        QFont font;
        font.setPointSize(size);
        m_currentTextBox->setFont(font);
    }
    m_textSize = size;
}

void ScreenShot::slotSetPenColor()
{
    const QColor color = QColorDialog::getColor(Qt::red, m_penSwatch);
    // A cancelled dialog returns an invalid colour, and the old one stays.
    if (!color.isValid())
        return;
    m_penColor = color;
    fillSwatch(m_penSwatch, color);
}

void ScreenShot::slotSetFontColor()
{
    const QColor color = QColorDialog::getColor(Qt::red, m_textSwatch, QStringLiteral("颜色"));
    if (!color.isValid())
        return;
    m_textColor = color;
    if (m_currentTextBox)
        m_currentTextBox->setTextColor(color);
    fillSwatch(m_textSwatch, color);
}

void ScreenShot::slotBrushLabelMoveIn()
{
    // Two pixels more each way than the 28 by 22 of fillChildBar; the leave slot restores that
    // size, so the numbers belong together.
    m_penSwatch->setFixedSize(30, 24);
}

void ScreenShot::slotBrushLabelMoveLeave()
{
    m_penSwatch->setFixedSize(28, 22);
}

void ScreenShot::slotFontLabelMoveIn()
{
    m_textSwatch->setFixedSize(30, 24);
}

void ScreenShot::slotFontLabelMoveLeave()
{
    m_textSwatch->setFixedSize(28, 22);
}

// ---- the end of a capture ----

QImage ScreenShot::finishedPicture() const
{
    // Null means that nothing has been chosen yet, and callers have to expect it.
    if (!m_chosen || !m_selectionLabel)
        return QImage();
    // The list alone isn't enough: slotRevoke takes a box off it, but the widget remains a child
    // of the label.
    if (m_textBoxes.isEmpty() && !m_selectionLabel->findChild<QTextEdit *>())
        return m_picture;
    // The picture with the strokes, and the text boxes drawn over it.
    QImage picture = m_picture.copy();
    QPainter painter(&picture);
    // Draws the children only. The label's own pixmap is left out, as the copy already holds those
    // pixels.
    m_selectionLabel->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    return picture;
}

void ScreenShot::slotCompleteScreen()
{
    // Composed first, because slotCancelScreen clears m_chosen and lets go of the label and its
    // text boxes. Cancelling before the encoding takes the overlay off the screen during that
    // work.
    const QImage picture = finishedPicture();
    slotCancelScreen();
    if (picture.isNull())
        return;
    const ScreenShotEncoder::Result chat = ScreenShotEncoder::fit(picture, m_budget, m_encode);
    if (chat.file.isEmpty()) {
        LOG(LS_WARNING) << "screenshot not encoded";
        return;
    }
    // The file is written whether or not the picture fits the chat. When a later encoding fails,
    // the status is neither of the two below, and the file is the only result.
    m_lastFile = m_folder.write(chat.file, m_now().date(), m_random);
    if (chat.status == ScreenShotEncoder::Fits)
        emit sigAddScreenshotToTextEdit(ScreenShotEncoder::fragment(chat.jpeg));
    else if (chat.status == ScreenShotEncoder::TooLarge)
        QMetaObject::invokeMethod(this, &ScreenShot::refuse, Qt::QueuedConnection);
}

void ScreenShot::refuse()
{
    MsgBox *box = MsgBox::instance();
    box->setInfo(QStringLiteral("墨舟"), QStringLiteral("截图过大，无法发送"), MsgBox::Warning,
                 true, 0);
    box->exec();
}

void ScreenShot::slotSaveShotPixmap()
{
    // Taken before the dialog, which runs an event loop of its own.
    const QImage picture = finishedPicture();
    const QString name = QFileDialog::getSaveFileName(m_selectionLabel, QStringLiteral("Open Image"),
                                                      QStringLiteral("."),
                                                      QStringLiteral("Image Files(*.JPG *.PNG)"));
    if (!name.isEmpty() && !picture.isNull()) {
        const QByteArray jpeg = m_encode(picture, ScreenShotEncoder::FileQuality);
        QFile file(name);
        // A short write counts as a failure too. Failures are only logged, and the capture ends in
        // any case, also when the dialog was cancelled.
        if (jpeg.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(jpeg) != jpeg.size())
            LOG(LS_WARNING) << "screenshot not saved";
    }
    slotCancelScreen();
}

void ScreenShot::slotCancelScreen()
{
    if (!m_running)
        return;
    // Cleared first: nested calls return at once, and eventFilter stops handling events while the
    // windows are taken down.
    m_running = false;
    emit sigScreenShotClosed();
    m_selectionDone = false;
    setWatching(false, {m_fullScreen.get(), m_selectionLabel.data(), m_mainBar, m_textBar,
                        m_brushBar});
    // Unchecking runs the tool slots with false, which hide their bars and settle the open text
    // box, so the label and its boxes have to exist still.
    if (m_brushAction->isChecked())
        m_brushAction->setChecked(false);
    if (m_textAction->isChecked())
        m_textAction->setChecked(false);
    if (m_selectionLabel) {
        m_selectionLabel->hide();
        m_selectionLabel->clear();
    }
    m_mainBar->hide();
    m_fullScreen->hide();
    m_fullScreen->clear();
    m_fullScreen->unsetCursor();
    m_brushBar->hide();
    m_textBar->hide();
    m_brushMode = m_textMode = m_chosen = m_pressing = false;
    // Deleted later: the call may come from an event of this very label.
    if (m_selectionLabel)
        m_selectionLabel->deleteLater();
    m_selectionLabel = nullptr;
    // The boxes are deleted along with the label, so no pointer to them is kept.
    m_currentTextBox = nullptr;
    m_textBoxes.clear();
    // Frees the copy of the whole screen. m_picture and m_undo stay until the next capture starts.
    m_desktop = QImage();
}
