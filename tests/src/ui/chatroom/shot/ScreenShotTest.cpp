#include "ShotTestSupport.h"

#include "ui/MsgBox.h"
#include "ui/chatroom/ChatHtmlSanitizer.h"
#include "ui/chatroom/ChatPanel.h"
#include "ui/chatroom/ChatPanelMessageEdit.h"

#include "model/VelmarConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <memory>

namespace {

const QDateTime kNow(QDate(2026, 1, 2), QTime(3, 4, 5));

class ScreenShotTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_data.isValid());
        m_shot = std::make_unique<ScreenShot>(m_data.path() + "/");
        m_shot->setClock([] { return kNow; });
        QObject::connect(m_shot.get(), &ScreenShot::sigAddScreenshotToTextEdit,
                         [this](const QString &html) { m_fragments << html; });
        QObject::connect(m_shot.get(), &ScreenShot::sigScreenShotClosed, [this] { ++m_closed; });
    }

    QSize screenSize() const { return QGuiApplication::primaryScreen()->size(); }

    // Shows |picture| as the screen and starts a capture of it.
    void startOn(QImage picture)
    {
        m_screen = std::make_unique<ScreenPicture>(std::move(picture));
        ASSERT_TRUE(m_screen->showOnScreen());
        m_shot->startScreenShot();
        ASSERT_TRUE(m_shot->isRunning());
    }

    QLabel *overlay() const { return m_shot->fullScreenLabel(); }

    QTemporaryDir m_data;
    std::unique_ptr<ScreenPicture> m_screen;
    std::unique_ptr<ScreenShot> m_shot;
    QStringList m_fragments;
    int m_closed = 0;
};

// Colour blocks on the screen: the dark overlay halves colours but not alpha and carries the
// tool's own cursor (nothing else does); a drag chooses a region, a red stroke goes on it, and
// "完成" writes one new file and hands the chat the same JPEG, whose block interiors keep
// their colours and whose stroke is red.
TEST_F(ScreenShotTest, BlocksWithAStrokeBecomeTheFileAndTheChatCopy)
{
    startOn(ScreenPicture::blocks(screenSize()));
    const QImage dark = overlay()->pixmap(Qt::ReturnByValue).toImage();
    ASSERT_EQ(dark.size(), screenSize());
    for (const QPoint &p : {QPoint(10, 10), QPoint(700, 300), QPoint(1900, 1070)}) {
        const QRgb shown = dark.pixel(p), was = blockColour(p.x(), p.y());
        EXPECT_EQ(qAlpha(shown), 255);
        EXPECT_EQ(shown & 0xffffff, (was >> 1) & 0x7f7f7f);
    }
    EXPECT_TRUE(overlay()->isVisible());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(overlay()->cursor().shape(), Qt::BitmapCursor);

    const QPoint press = kBlocksPress, release = kBlocksRelease;
    drag(overlay(), press, release);
    QLabel *selection = m_shot->selectionLabel();
    ASSERT_TRUE(selection && selection->isVisible());
    EXPECT_EQ(selection->geometry(), QRect(press, release));
    EXPECT_EQ(m_shot->mainToolBar()->geometry(),
              QRect(ScreenShot::placeToolbar(screenSize(), press, release).toolbar,
                    QSize(ScreenShot::ToolbarWidth, ScreenShot::ToolbarHeight)));
    EXPECT_NE(overlay()->cursor().shape(), Qt::BitmapCursor);
    strokeAndFinish(*m_shot);

    EXPECT_FALSE(m_shot->isRunning());
    EXPECT_FALSE(overlay()->isVisible());
    EXPECT_EQ(m_closed, 1);
    ASSERT_EQ(m_fragments.size(), 1);
    const QString file = m_shot->lastFile();
    EXPECT_TRUE(QFileInfo(file).fileName().contains(
        QRegularExpression("^screen-20260102-[0-9a-f]{5}\\.jpg$")))
        << file.toStdString();
    EXPECT_EQ(QFileInfo(file).path() + "/", m_shot->folder());
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray jpeg = written.readAll();
    EXPECT_EQ(fragmentJpeg(m_fragments[0]), jpeg);
    EXPECT_TRUE(ChatHtmlSanitizer::isAllowedDataImage(
        m_fragments[0].section('"', 1, 1)));

    expectBlocksAndStroke(jpeg);
}

// The dark picture halves red, green and blue and keeps alpha, with or without an alpha
// channel (an opaque image must stay opaque).
TEST_F(ScreenShotTest, DarkeningHalvesColoursButNotAlpha)
{
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32}) {
        QImage image(3, 1, format);
        image.setPixel(0, 0, qRgba(255, 128, 1, 255));
        image.setPixel(1, 0, format == QImage::Format_ARGB32 ? qRgba(200, 100, 50, 128)
                                                              : qRgb(200, 100, 50));
        image.setPixel(2, 0, qRgba(0, 0, 0, 255));
        const QImage dark = ScreenShot::darken(image);
        EXPECT_EQ(dark.pixel(0, 0), qRgba(127, 64, 0, 255)) << format;
        EXPECT_EQ(dark.pixel(1, 0), format == QImage::Format_ARGB32 ? qRgba(100, 50, 25, 128)
                                                                    : qRgb(100, 50, 25))
            << format;
        EXPECT_EQ(dark.pixel(2, 0), qRgba(0, 0, 0, 255)) << format;
    }
}

TEST_F(ScreenShotTest, ToolbarStandsNextToTheChoiceAndFlipsNearEdges)
{
    const QSize screen(1920, 1080);
    struct Case {
        const char *what;
        QPoint press, release, toolbar;
        bool barsBelow;
    } cases[] = {
        {"room below and right", {100, 100}, {400, 300}, {100, 302}, true},
        {"just room below", {100, 600}, {400, 1017}, {100, 1019}, true},
        {"no room below: above", {100, 600}, {400, 1018}, {100, 569}, false},
        {"tall choice from near the top: over it", {100, 59}, {400, 1079}, {100, 59}, true},
        {"tall choice from 60 px: above", {100, 60}, {400, 1079}, {100, 29}, false},
        {"just room on the right", {1500, 100}, {1745, 300}, {1500, 302}, true},
        {"no room on the right: right edges aligned", {1500, 100}, {1746, 300}, {1573, 302},
         true},
        {"bottom right corner", {1700, 900}, {1919, 1079}, {1746, 869}, false},
    };
    for (const Case &c : cases) {
        const ScreenShot::Placement p = ScreenShot::placeToolbar(screen, c.press, c.release);
        EXPECT_EQ(p.toolbar, c.toolbar) << c.what;
        EXPECT_EQ(p.barsBelow, c.barsBelow) << c.what;
    }
}

// The whole of a 1920 x 1080 noise screen, finished by a double click: the file keeps it at
// full size, the chat copy is scaled down until the chat panel sends it within the bound.
TEST_F(ScreenShotTest, NoiseScreenIsScaledToFitTheMessage)
{
    ASSERT_EQ(screenSize(), QSize(1920, 1080));
    startOn(ScreenPicture::noise(screenSize()));
    drag(overlay(), QPoint(0, 0), QPoint(1919, 1079));
    mouseOn(m_shot->selectionLabel(), QEvent::MouseButtonDblClick, QPoint(50, 50));
    ASSERT_EQ(m_fragments.size(), 1);
    EXPECT_EQ(QImage(m_shot->lastFile()).size(), QSize(1920, 1080));
    const QImage chat = QImage::fromData(fragmentJpeg(m_fragments[0]), "JPG");
    EXPECT_LT(chat.width(), 1920);
    EXPECT_GE(chat.width(), ScreenShotEncoder::MinWidth);
    EXPECT_NEAR(double(chat.width()) / chat.height(), 1920.0 / 1080.0, 0.02);

    VelmarConfig config(m_data.path() + "/");
    config.loadConfig();
    ChatPanel panel(&config, "user81", "nick");
    QStringList sent;
    QObject::connect(&panel, &ChatPanel::sigSendChatMessage,
                     [&](const QString &html) { sent << html; });
    panel.slotAddScreenshotToTextEdit(m_fragments[0]);
    panel.slotSendMessage();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_LE((sent[0].toUtf8().size() + 2) / 3 * 4, ChatHtmlSanitizer::MaxMessageBase64);
    EXPECT_TRUE(sent[0].contains(m_fragments[0].section('"', 1, 1)));
}

// A budget that not even the smallest allowed copy fits: nothing reaches the chat, and the
// user is told why.
TEST_F(ScreenShotTest, TooLargeForTheBudgetIsRefusedWithABox)
{
    m_shot->setBudget(4096);
    startOn(ScreenPicture::noise(screenSize()));
    drag(overlay(), QPoint(10, 10), QPoint(700, 500));
    QString told;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<MsgBox *>(QApplication::activeModalWidget())) {
            told = box->findChild<QLabel *>("labelText")->text();
            box->okOperate();
        }
    });
    closer.start(10);
    toolAction(*m_shot, "完成")->trigger();
    ASSERT_TRUE(waitUntil([&] { return !told.isEmpty(); }));
    EXPECT_EQ(told, QStringLiteral("截图过大，无法发送"));
    EXPECT_TRUE(m_fragments.isEmpty());
    MsgBox::destroyInstance();
}

// A start while a capture runs grabs nothing; a grab or an encoding that fails sends nothing
// and leaves no file; after each end the tool starts again.
TEST_F(ScreenShotTest, OneCaptureAtATimeAndNothingFromFailures)
{
    int grabs = 0;
    bool grabFails = false, encodeFails = false;
    m_shot->setGrabber([&](QScreen *screen) {
        ++grabs;
        return grabFails ? QImage() : ScreenShot::grabScreen(screen);
    });
    m_shot->setEncoder([&](const QImage &image, int quality) {
        return encodeFails ? QByteArray() : ScreenShotEncoder::jpeg(image, quality);
    });
    startOn(ScreenPicture::blocks(screenSize()));
    m_shot->startScreenShot();
    EXPECT_EQ(grabs, 1);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(overlay(), &escape);
    EXPECT_FALSE(m_shot->isRunning());
    EXPECT_FALSE(overlay()->isVisible());
    EXPECT_EQ(m_closed, 1);

    grabFails = true;
    m_shot->startScreenShot();
    EXPECT_EQ(grabs, 2);
    EXPECT_FALSE(m_shot->isRunning());
    EXPECT_FALSE(overlay()->isVisible());
    EXPECT_EQ(m_closed, 2);

    grabFails = false;
    encodeFails = true;
    m_shot->startScreenShot();
    ASSERT_TRUE(m_shot->isRunning());
    drag(overlay(), QPoint(100, 100), QPoint(300, 300));
    mouseOn(m_shot->selectionLabel(), QEvent::MouseButtonDblClick, QPoint(5, 5));
    EXPECT_FALSE(m_shot->isRunning());
    EXPECT_EQ(grabs, 3);
    EXPECT_TRUE(m_fragments.isEmpty());
    EXPECT_TRUE(QDir(m_shot->folder()).isEmpty());
}

// A name that is taken, even by a link to a file elsewhere, is never written through: the
// next number is drawn.
TEST_F(ScreenShotTest, FileNamesAreNeverReusedOrFollowed)
{
    QTemporaryDir outside;
    const QString target = outside.path() + "/keep";
    QFile keep(target);
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("keep");
    keep.close();
    const QString folder = m_shot->folder();
    ASSERT_TRUE(QFile::link(target, folder + "screen-20260102-00001.jpg"));
    ASSERT_TRUE(QFile::link(outside.path() + "/missing", folder + "screen-20260102-00002.jpg"));
    quint32 next = 0x100001;
    m_shot->setRandom([&] { return next++; });

    startOn(ScreenPicture::blocks(screenSize()));
    drag(overlay(), QPoint(100, 100), QPoint(300, 300));
    toolAction(*m_shot, "完成")->trigger();
    EXPECT_EQ(m_shot->lastFile(), folder + "screen-20260102-00003.jpg");
    EXPECT_EQ(m_fragments.size(), 1);
    ASSERT_TRUE(keep.open(QIODevice::ReadOnly));
    EXPECT_EQ(keep.readAll(), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo::exists(outside.path() + "/missing"));
}

// The tool's end empties its folder, hidden entries and subfolders included, and removes
// links as links: what they point to stays.
TEST_F(ScreenShotTest, DestructionEmptiesTheFolderWithoutFollowingLinks)
{
    QTemporaryDir outside;
    QDir(outside.path()).mkdir("sub");
    for (const QString &name : {outside.path() + "/file", outside.path() + "/sub/inner"}) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    const QString folder = m_shot->folder();
    QDir dir(folder);
    ASSERT_TRUE(dir.mkpath("deep/er"));
    for (const QString &name : {QString("a.jpg"), QString(".hidden"), QString("deep/er/b")}) {
        QFile f(folder + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(outside.path() + "/sub", folder + "linkdir"));
    ASSERT_TRUE(QFile::link(outside.path() + "/file", folder + "deep/linkfile"));
    ASSERT_TRUE(QFile::link(outside.path() + "/gone", folder + "dangling"));
    m_shot.reset();
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                       | QDir::NoDotAndDotDot)
                    .isEmpty());
    EXPECT_TRUE(QFileInfo::exists(outside.path() + "/file"));
    EXPECT_TRUE(QFileInfo::exists(outside.path() + "/sub/inner"));
}

// Choosing: a 5 x 5 drag is the smallest choice, a 4 px one or one toward the upper left
// chooses nothing and the next drag may try again.
TEST_F(ScreenShotTest, SmallestChoiceAndTryingAgain)
{
    startOn(ScreenPicture::blocks(screenSize()));
    struct Drag {
        QPoint from, to;
        bool chosen;
    } drags[] = {
        {{100, 100}, {103, 200}, false},
        {{100, 100}, {200, 103}, false},
        {{300, 300}, {200, 200}, false},
        {{100, 100}, {104, 104}, true},
    };
    for (const Drag &d : drags) {
        drag(overlay(), d.from, d.to);
        EXPECT_EQ(m_shot->mainToolBar()->isVisible(), d.chosen)
            << d.from.x() << "," << d.from.y() << " to " << d.to.x() << "," << d.to.y();
    }
    EXPECT_EQ(m_shot->selectionPicture().size(), QSize(5, 5));
}

// Undo: two strokes then two undos bring back the picture before the second stroke and then
// the untouched choice; a text step's undo leaves its box disabled and takes two entries. Once
// a tool has been on, a double click no longer finishes.
TEST_F(ScreenShotTest, UndoAndToolsAfterAChoice)
{
    startOn(ScreenPicture::blocks(screenSize()));
    drag(overlay(), QPoint(64, 64), QPoint(320, 320));
    const QImage untouched = m_shot->selectionPicture();
    toolAction(*m_shot, "画刷工具")->trigger();
    QLabel *selection = m_shot->selectionLabel();
    drag(selection, QPoint(10, 10), QPoint(100, 10));
    const QImage oneStroke = m_shot->selectionPicture();
    drag(selection, QPoint(10, 50), QPoint(100, 50));
    EXPECT_NE(m_shot->selectionPicture(), oneStroke);
    toolAction(*m_shot, "撤销")->trigger();
    EXPECT_EQ(m_shot->selectionPicture(), oneStroke);
    toolAction(*m_shot, "撤销")->trigger();
    EXPECT_EQ(m_shot->selectionPicture(), untouched);

    toolAction(*m_shot, "文字工具")->trigger();
    EXPECT_FALSE(toolAction(*m_shot, "画刷工具")->isChecked());
    mouseOn(selection, QEvent::MouseButtonPress, QPoint(20, 20));
    auto *box = selection->findChild<QTextEdit *>();
    ASSERT_NE(box, nullptr);
    box->insertPlainText("hi");
    EXPECT_EQ(m_shot->undoSteps(), 2);
    toolAction(*m_shot, "撤销")->trigger();
    EXPECT_EQ(m_shot->undoSteps(), 0);
    EXPECT_FALSE(box->isEnabled());
    EXPECT_TRUE(box->toPlainText().isEmpty());

    toolAction(*m_shot, "文字工具")->trigger();
    mouseOn(selection, QEvent::MouseButtonDblClick, QPoint(30, 30));
    EXPECT_TRUE(m_shot->isRunning());
    toolAction(*m_shot, "完成")->trigger();
    EXPECT_FALSE(m_shot->isRunning());
    EXPECT_EQ(m_fragments.size(), 1);
}

// Text written with the text tool is part of the finished picture, in the text colour.
TEST_F(ScreenShotTest, WrittenTextIsInThePicture)
{
    // A white area of the blocks: the sixth colour.
    startOn(ScreenPicture::blocks(screenSize()));
    QPoint white;
    for (int y = 0; y < 1024 && white.isNull(); y += 64)
        for (int x = 0; x < 1024 && white.isNull(); x += 64)
            if (blockColour(x, y) == qRgb(250, 250, 250))
                white = QPoint(x, y);
    ASSERT_FALSE(white.isNull());
    drag(overlay(), white, white + QPoint(63, 63));
    toolAction(*m_shot, "文字工具")->trigger();
    m_shot->textBar()->findChild<QSpinBox *>("textSize")->setValue(22);
    mouseOn(m_shot->selectionLabel(), QEvent::MouseButtonPress, QPoint(2, 2));
    auto *box = m_shot->selectionLabel()->findChild<QTextEdit *>();
    ASSERT_NE(box, nullptr);
    box->insertPlainText(QStringLiteral("██"));
    toolAction(*m_shot, "完成")->trigger();
    ASSERT_EQ(m_fragments.size(), 1);
    const QImage picture = QImage::fromData(fragmentJpeg(m_fragments[0]), "JPG");
    int red = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            red += channelDistance(picture.pixel(x, y), qRgb(255, 0, 0)) < 40;
    EXPECT_GT(red, 100);
}

} // namespace
