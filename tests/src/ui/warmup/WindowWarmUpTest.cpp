#include "ui/IconCache.h"
#include "ui/WindowWarmUp.h"
#include "ui/chatroom/ChatPanel.h"
#include "ui/chatroom/ScreenShot.h"

#include "src/ui/WidgetTestSupport.h"

#include <QDeadlineTimer>
#include <QDialog>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebFrame>
#include <QWebView>

#include <memory>
#include <vector>

namespace {

class WindowWarmUpTest : public WidgetTest
{
protected:
    // Turns the event loop until |done| holds (false when it did not within 60 s), asking after
    // every single turn: a turn runs at most one step.
    static bool turnUntil(const std::function<bool()> &done)
    {
        QTimer heartbeat;
        heartbeat.start(100);
        QDeadlineTimer deadline(60000);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

    // A few turns of the event loop with nothing to wait for.
    static void turnAFewTimes()
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }

    // A web view as the main window makes one, loading a local page: the engine works.
    static void expectAPageLoads()
    {
        QTemporaryDir folder;
        QFile page(folder.filePath("page.html"));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write("<html><head><meta charset='utf-8'></head><body><p id='x'>墨舟</p><script>document.title='ready'</script></body></html>");
        page.close();
        QWebView view;
        bool finished = false;
        bool ok = false;
        QObject::connect(&view, &QWebView::loadFinished, [&](bool result) {
            finished = true;
            ok = result;
        });
        view.load(QUrl::fromLocalFile(page.fileName()));
        ASSERT_TRUE(turnUntil([&] { return finished; }));
        EXPECT_TRUE(ok);
        EXPECT_EQ(view.title(), QStringLiteral("ready"));
        EXPECT_EQ(view.page()->mainFrame()->evaluateJavaScript("document.getElementById('x').textContent").toString(),
                  QStringLiteral("墨舟"));
    }
};

// The steps begin once the dialog has painted itself and has been declared ready, in either
// order, and the dialog's own events are handled between two steps.
TEST_F(WindowWarmUpTest, StepsBeginWhenTheDialogHasPaintedAndIsReadyAndLetItsEventsThrough)
{
    for (const bool readyFirst : {true, false}) {
        SCOPED_TRACE(readyFirst ? "ready, then shown" : "shown, then ready");
        QDialog dialog;
        dialog.resize(200, 100);
        std::vector<QString> seen;
        // Each step posts an event to the dialog; the next step finds it handled.
        int posted = 0;
        int handled = 0;
        std::vector<WindowWarmUp::Step> steps;
        for (int i = 0; i < 3; ++i) {
            steps.push_back([&, i] {
                seen.push_back(QStringLiteral("step %1, earlier events handled: %2")
                                   .arg(i)
                                   .arg(handled == posted ? "yes" : "no"));
                ++posted;
                QTimer::singleShot(0, &dialog, [&] { ++handled; });
                return true;
            });
        }
        WindowWarmUp warmUp(&dialog, std::move(steps));
        int finished = 0;
        QObject::connect(&warmUp, &WindowWarmUp::sigFinished, [&] { ++finished; });

        if (readyFirst)
            warmUp.start();
        else
            dialog.show();
        turnAFewTimes();
        if (!readyFirst)
            ASSERT_TRUE(turnUntil([&] { return dialog.isVisible(); }));
        turnAFewTimes();
        EXPECT_TRUE(seen.empty()) << "nothing runs before both have happened";
        EXPECT_FALSE(warmUp.started());

        if (readyFirst)
            dialog.show();
        else
            warmUp.start();
        ASSERT_TRUE(turnUntil([&] { return finished > 0; }));
        turnAFewTimes();
        EXPECT_EQ(seen, (std::vector<QString>{"step 0, earlier events handled: yes",
                                               "step 1, earlier events handled: yes",
                                               "step 2, earlier events handled: yes"}));
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(warmUp.stepsLeft(), 0);
    }
}

TEST_F(WindowWarmUpTest, AStepThatIsNotReadyIsAskedAgainAndTheRestWaitForIt)
{
    QDialog dialog;
    bool ready = false;
    int asked = 0;
    bool lastRan = false;
    WindowWarmUp warmUp(&dialog, {[&] {
                                      ++asked;
                                      return ready;
                                  },
                                  [&] {
                                      lastRan = true;
                                      return true;
                                  }});
    warmUp.start();
    dialog.show();
    ASSERT_TRUE(turnUntil([&] { return asked >= 2; }));
    EXPECT_FALSE(lastRan);
    EXPECT_EQ(warmUp.stepsLeft(), 2);
    ready = true;
    ASSERT_TRUE(turnUntil([&] { return lastRan; }));
    EXPECT_EQ(warmUp.stepsLeft(), 0);
}

TEST_F(WindowWarmUpTest, ADialogThatGoesBeforeItIsShownStartsNothing)
{
    auto dialog = std::make_unique<QDialog>();
    bool ran = false;
    WindowWarmUp warmUp(dialog.get(), {[&] {
                                           ran = true;
                                           return true;
                                       }});
    warmUp.start();
    dialog.reset();
    turnAFewTimes();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(warmUp.started());
    warmUp.stop();
    EXPECT_EQ(warmUp.stepsLeft(), 0);
}

// The login dialog ends (a login, a close) at any point of the main window's warm-up: the steps
// left never run, the hidden web view is gone, and a web page made afterwards loads and runs its
// script as the main window's would. Each case stops after the given number of steps (-1: all).
TEST_F(WindowWarmUpTest, StoppedAtAnyPointItLeavesNothingHalfDoneAndTheWebEngineWorks)
{
    struct Case {
        const char *what;
        int stepsRun; // -1: to the end; -2: with the web view made, before it is dropped
    };
    const Case cases[] = {
        {"before the first step", 0},
        {"after GStreamer's start", 1},
        {"among the fonts", 3},
        {"among the images", 10},
        {"with the web view made", -2},
        {"at the end", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDialog dialog;
        dialog.resize(200, 100);
        WindowWarmUp warmUp(&dialog);
        const int total = warmUp.stepsLeft();
        ASSERT_GT(total, 12);
        warmUp.start();
        dialog.show();
        if (c.stepsRun == -2) {
            ASSERT_TRUE(turnUntil([&] { return warmUp.webView() != nullptr; }));
        } else {
            const int left = c.stepsRun < 0 ? 0 : total - c.stepsRun;
            ASSERT_TRUE(turnUntil([&] { return warmUp.stepsLeft() <= left; }));
        }
        const int left = warmUp.stepsLeft();
        warmUp.stop();
        EXPECT_EQ(warmUp.stepsLeft(), 0);
        EXPECT_EQ(warmUp.webView(), nullptr);
        turnAFewTimes();
        EXPECT_EQ(warmUp.webView(), nullptr) << "no step ran after the stop (" << left << " were left)";
        // A login that came first starts GStreamer's initialisation now.
        warmUp.startMedia();
        expectAPageLoads();
    }
}

TEST_F(WindowWarmUpTest, RunToTheEndItHasReadTheRoomsIconsOnceAndStartedGStreamer)
{
    QDialog dialog;
    WindowWarmUp warmUp(&dialog);
    bool finished = false;
    QObject::connect(&warmUp, &WindowWarmUp::sigFinished, [&] { finished = true; });
    warmUp.start();
    dialog.show();
    ASSERT_TRUE(turnUntil([&] { return finished; }));
    EXPECT_TRUE(warmUp.mediaFinished());
    EXPECT_EQ(warmUp.webView(), nullptr);

    // The icons come from the cache: the same icon for a file, whoever asks.
    const QStringList files = ChatPanel::iconFiles() + ScreenShot::iconFiles();
    ASSERT_GE(files.size(), 100);
    const int cached = IconCache::size();
    EXPECT_GE(cached, files.size());
    for (const QString &file : files) {
        const QIcon icon = IconCache::icon(file);
        ASSERT_FALSE(icon.isNull()) << file.toStdString();
        EXPECT_FALSE(icon.pixmap(24, 24).isNull()) << file.toStdString();
        EXPECT_EQ(icon.cacheKey(), IconCache::icon(file).cacheKey()) << file.toStdString();
    }
    EXPECT_EQ(IconCache::size(), cached) << "no file was read again";
    // A file that is not there gives an icon without pictures, as QIcon does.
    EXPECT_TRUE(IconCache::icon(QStringLiteral(":/Resources/no-such-image.png")).pixmap(24, 24).isNull());
}

} // namespace
