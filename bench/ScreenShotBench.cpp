// A 1920x1080 screenshot of a desktop-like screen (a photograph as wallpaper with a few windows
// of text over it) from the start of the capture to the fragment for the chat, beside one bare
// grab of the screen plus one JPEG encoding of it (quality 100). The capture's choice is the
// whole screen, finished at once. Runs on an Xvfb of its own; prints a table of medians.

#include "bench/PhotoFrame.h"
#include "platform/PrivateXServer.h"
#include "ui/chatroom/ScreenShot.h"
#include "ui/chatroom/ScreenShotEncoder.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolBar>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// An odd count gives the sorted samples a true middle: with 15 runs median() returns v[7], which
// has seven samples on either side.
const int kRuns = 15;

// The vector is taken by value, so the sort leaves the caller's samples in run order. An empty
// vector gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

QImage desktopPicture(const QSize &size)
{
    const std::vector<uint8_t> rgb = loadPhotoRgb(size.width(), size.height());
    // This image only borrows the bytes in rgb. The row length is passed because QImage otherwise
    // expects rows padded to four bytes, which a width such as 1366 (4098 bytes) would not match.
    // The conversion below gives the image pixels of its own, so the result does not depend on rgb
    // after the return.
    QImage image(rgb.data(), size.width(), size.height(), size.width() * 3, QImage::Format_RGB888);
    image = image.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    // The coordinates assume a 1920x1080 screen: the last strip ends at 1040 + 40 = 1080. The
    // second window is painted over a corner of the first.
    const QRect windows[] = {{120, 90, 900, 620}, {700, 300, 820, 560}, {0, 1040, 1920, 40}};
    int line = 0;
    for (const QRect &w : windows) {
        painter.fillRect(w, QColor(250, 250, 250));
        painter.fillRect(QRect(w.topLeft(), QSize(w.width(), 28)), QColor(60, 110, 170));
        painter.setPen(Qt::black);
        // The first window has its top at 90 and its bottom at 709, so baselines run from 138 to
        // 696, which is 32 lines. The bottom strip would start at 1088, past its limit of 1069,
        // and stays without text.
        for (int y = w.top() + 48; y < w.bottom() - 10; y += 18)
            painter.drawText(w.left() + 12, y,
                             QStringLiteral("%1  The quick brown fox jumps over the lazy dog, "
                                            "0123456789 — 墨舟 会议记录 第%1行")
                                 .arg(++line));
    }
    return image;
}

class Screen : public QWidget
{
public:
    explicit Screen(QImage picture) : QWidget(nullptr, Qt::FramelessWindowHint), m_picture(picture)
    {
        // paintEvent covers the whole widget with the picture, so Qt need not clear the background
        // first.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(QGuiApplication::primaryScreen()->geometry());
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, m_picture); }

private:
    QImage m_picture;
};

// Delivers the event straight to the widget, without the X server, and returns after its handler
// has run. A move names no changed button but reports the left one as held; a release names the
// left button and reports none held.
void mouse(QWidget *w, QEvent::Type type, const QPoint &at)
{
    QMouseEvent event(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

} // namespace

int main(int argc, char **argv)
{
    // The server has to run and both variables have to be set before QApplication is constructed,
    // since Qt picks its platform and display there. Being declared first, the server is also
    // destroyed last.
    PrivateXServer server;
    const std::string error = server.start("1920x1080x24");
    if (!error.empty()) {
        std::fprintf(stderr, "Xvfb: %s\n", error.c_str());
        return 1;
    }
    ::setenv("DISPLAY", server.name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    QScreen *qscreen = QGuiApplication::primaryScreen();
    const QImage picture = desktopPicture(qscreen->size());
    Screen screen(picture);
    screen.show();
    QElapsedTimer settle;
    settle.start();
    // Pixel (5, 5) is wallpaper, outside every painted window. Waiting for it on the real screen
    // keeps the runs from measuring a desktop that is not drawn yet.
    while (qscreen->grabWindow(0).toImage().pixel(5, 5) != picture.pixel(5, 5)) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        if (settle.elapsed() > 10000) {
            std::fprintf(stderr, "the screen never showed the picture\n");
            return 1;
        }
    }

    QTemporaryDir data;
    ScreenShot shot(data.path() + "/");
    int chatBytes = 0;
    QSize chatSize;
    // Takes the text between the first two double quotes and drops everything up to its first
    // comma, which leaves the base64 data. In src="data:image/jpeg;base64,AAAA" that is AAAA.
    QObject::connect(&shot, &ScreenShot::sigAddScreenshotToTextEdit, [&](const QString &html) {
        chatBytes = html.size();
        chatSize = QImage::fromData(
            QByteArray::fromBase64(html.section('"', 1, 1).section(',', 1).toLatin1()), "JPG").size();
    });
    // The action is found by its visible label, so a changed label in the toolbar must be changed
    // here too.
    QAction *complete = nullptr;
    for (QAction *action : shot.mainToolBar()->actions())
        if (action->text() == QStringLiteral("完成"))
            complete = action;

    std::vector<double> grab, encode, bare, start, finish, whole;
    int fileBytes = 0;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer t;
        t.start();
        const QImage grabbed = qscreen->grabWindow(0).toImage();
        const double g = t.nsecsElapsed() / 1e6;
        t.restart();
        fileBytes = ScreenShotEncoder::jpeg(grabbed, ScreenShotEncoder::FileQuality).size();
        const double e = t.nsecsElapsed() / 1e6;
        grab.push_back(g);
        encode.push_back(e);
        // Sums are kept for each run because a median of sums is not the sum of medians: grabs 1,
        // 2, 9 with encodings 9, 1, 2 have medians 2 and 2, but their sums 10, 3, 11 have median
        // 10.
        bare.push_back(g + e);

        t.restart();
        shot.startScreenShot();
        const double s = t.nsecsElapsed() / 1e6;
        QLabel *overlay = shot.fullScreenLabel();
        // Drags from the first pixel to the last one to select the whole screen. The restart after
        // the drag keeps it out of both timings.
        mouse(overlay, QEvent::MouseButtonPress, QPoint(0, 0));
        mouse(overlay, QEvent::MouseMove, QPoint(1919, 1079));
        mouse(overlay, QEvent::MouseButtonRelease, QPoint(1919, 1079));
        t.restart();
        complete->trigger();
        const double f = t.nsecsElapsed() / 1e6;
        start.push_back(s);
        finish.push_back(f);
        whole.push_back(s + f);
        // Pending events are handled here, outside the timers, rather than during the next run's
        // measurements.
        QCoreApplication::processEvents();
    }
    const double ratio = median(whole) / median(bare);
    std::printf("1920x1080 desktop-like screen, medians of %d runs (ms)\n", kRuns);
    std::printf("%-44s %9s\n", "step", "ms");
    std::printf("%-44s %9.1f\n", "bare grab (QScreen::grabWindow)", median(grab));
    std::printf("%-44s %9.1f\n", "bare JPEG encoding, quality 100", median(encode));
    std::printf("%-44s %9.1f\n", "bare grab + encoding", median(bare));
    std::printf("%-44s %9.1f\n", "screenshot start (grab, darken, show)", median(start));
    std::printf("%-44s %9.1f\n", "screenshot completion (file, chat copy)", median(finish));
    std::printf("%-44s %9.1f\n", "screenshot start + completion", median(whole));
    std::printf("%-44s %9.2f  (goal: within 3)\n", "ratio to bare grab + encoding", ratio);
    std::printf("file %d bytes at quality 100; chat copy %dx%d, fragment %d characters\n",
                fileBytes, chatSize.width(), chatSize.height(), chatBytes);
    return 0;
}
