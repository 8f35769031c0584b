#ifndef TESTS_SRC_UI_CHATROOM_SHOT_SHOTTESTSUPPORT_H
#define TESTS_SRC_UI_CHATROOM_SHOT_SHOTTESTSUPPORT_H

#include "ui/chatroom/ScreenShot.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QScreen>
#include <QSpinBox>
#include <QToolBar>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

// Runs the GUI thread's events until |done| holds or |ms| run out (a failure, never the way a
// test passes).
template <class Pred>
bool waitUntil(Pred done, int ms = 10000)
{
    QElapsedTimer guard;
    guard.start();
    while (!done() && guard.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return done();
}

// The colour of the 64 px block at a screen position: neighbours differ in every channel.
inline QRgb blockColour(int x, int y)
{
    static const QRgb colours[] = {qRgb(230, 40, 40),  qRgb(40, 200, 60),  qRgb(30, 60, 220),
                                   qRgb(240, 220, 40), qRgb(20, 20, 20),   qRgb(250, 250, 250),
                                   qRgb(150, 60, 200), qRgb(40, 200, 210), qRgb(128, 128, 128)};
    return colours[(x / 64 * 5 + y / 64 * 3) % 9];
}

// A frameless window over the whole screen showing a picture: the screen to be grabbed.
class ScreenPicture : public QWidget
{
public:
    explicit ScreenPicture(QImage picture)
        : QWidget(nullptr, Qt::FramelessWindowHint), m_picture(std::move(picture))
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(QGuiApplication::primaryScreen()->geometry());
    }

    static QImage blocks(const QSize &size)
    {
        QImage image(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                image.setPixel(x, y, blockColour(x, y));
        return image;
    }

    static QImage noise(const QSize &size)
    {
        QImage image(size, QImage::Format_RGB32);
        QRandomGenerator random(11);
        for (int y = 0; y < size.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
            for (int x = 0; x < size.width(); ++x)
                line[x] = 0xff000000u | (random.generate() & 0xffffffu);
        }
        return image;
    }

    // Shows the window and waits until the screen shows it (a grab sees its corners).
    bool showOnScreen()
    {
        show();
        raise();
        QScreen *screen = QGuiApplication::primaryScreen();
        return waitUntil([&] {
            const QImage grab = screen->grabWindow(0).toImage();
            const QPoint last(m_picture.width() - 1, m_picture.height() - 1);
            return grab.size() == m_picture.size()
                   && grab.pixel(0, 0) == m_picture.pixel(0, 0)
                   && grab.pixel(last) == m_picture.pixel(last);
        });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, m_picture);
    }

private:
    QImage m_picture;
};

// Mouse input as the user gives it, sent straight to the tool's windows.
inline void mouseOn(QWidget *w, QEvent::Type type, const QPoint &local,
                    Qt::MouseButton button = Qt::LeftButton)
{
    const bool move = type == QEvent::MouseMove;
    const bool release = type == QEvent::MouseButtonRelease;
    QMouseEvent event(type, local, w->mapToGlobal(local), move ? Qt::NoButton : button,
                      release ? Qt::NoButton : Qt::MouseButtons(button), Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// A drag on |w| from |from| to |to| through the middle.
inline void drag(QWidget *w, const QPoint &from, const QPoint &to)
{
    mouseOn(w, QEvent::MouseButtonPress, from);
    mouseOn(w, QEvent::MouseMove, (from + to) / 2);
    mouseOn(w, QEvent::MouseMove, to);
    mouseOn(w, QEvent::MouseButtonRelease, to);
}

inline QAction *toolAction(ScreenShot &shot, const QString &text)
{
    for (QAction *action : shot.mainToolBar()->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// The JPEG bytes of a fragment from the tool; empty when it is not one.
inline QByteArray fragmentJpeg(const QString &html)
{
    const QString prefix = QStringLiteral("<img src=\"data:image/jpeg;base64,");
    const QString suffix = QStringLiteral("\"/>");
    if (!html.startsWith(prefix) || !html.endsWith(suffix))
        return QByteArray();
    return QByteArray::fromBase64(
        html.mid(prefix.size(), html.size() - prefix.size() - suffix.size()).toLatin1());
}

inline int channelDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

// Checks every pixel of |picture| that lies 8 px or more inside a block (picture pixel (0, 0)
// is screen pixel |origin|), skipping the rows |skip| covers; returns how many were checked.
inline int expectBlockInteriors(const QImage &picture, const QPoint &origin, const QRect &skip)
{
    int checked = 0, worst = 0;
    QPoint worstAt;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const int sx = origin.x() + x, sy = origin.y() + y;
            if (sx % 64 < 8 || sx % 64 >= 56 || sy % 64 < 8 || sy % 64 >= 56
                || skip.contains(x, y))
                continue;
            const int d = channelDistance(picture.pixel(x, y), blockColour(sx, sy));
            if (d > worst) {
                worst = d;
                worstAt = QPoint(x, y);
            }
            ++checked;
        }
    }
    EXPECT_LE(worst, 4) << "at " << worstAt.x() << "," << worstAt.y();
    return checked;
}

// The annotated capture of the colour blocks: the choice, a 5 px stroke along one row of it
// with the brush, finished by "完成".
constexpr QPoint kBlocksPress(133, 97);
constexpr QPoint kBlocksRelease(612, 430);
constexpr int kStrokeY = 200;

inline void strokeAndFinish(ScreenShot &shot)
{
    toolAction(shot, QStringLiteral("画刷工具"))->trigger();
    shot.brushBar()->findChild<QSpinBox *>(QStringLiteral("penWidth"))->setValue(5);
    drag(shot.selectionLabel(), QPoint(40, kStrokeY), QPoint(420, kStrokeY));
    toolAction(shot, QStringLiteral("完成"))->trigger();
}

// |jpeg| is that capture: the blocks keep their colours, the stroke is red.
inline void expectBlocksAndStroke(const QByteArray &jpeg)
{
    const QImage picture = QImage::fromData(jpeg, "JPG");
    ASSERT_EQ(picture.size(), QRect(kBlocksPress, kBlocksRelease).size());
    EXPECT_GT(expectBlockInteriors(picture, kBlocksPress, QRect(0, kStrokeY - 12, 10000, 24)),
              50000);
    for (int x = 50; x <= 410; x += 10) {
        const QRgb p = picture.pixel(x, kStrokeY);
        EXPECT_GE(qRed(p), 200) << x;
        EXPECT_LE(std::max(qGreen(p), qBlue(p)), 60) << x;
    }
}

#endif
