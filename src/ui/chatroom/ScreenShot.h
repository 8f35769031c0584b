#ifndef UI_CHATROOM_SCREENSHOT_H
#define UI_CHATROOM_SCREENSHOT_H

#include "ScreenShotEncoder.h"
#include "ScreenShotFolder.h"

#include <QColor>
#include <QCursor>
#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QTextEdit>
#include <QWidget>

#include <functional>
#include <memory>

class MyLabel;
class QAction;
class QScreen;
class QSpinBox;
class QToolBar;

// The screenshot tool of a room's chat panel: the user cuts a rectangle out of the screen
// under the pointer, draws or writes on it, and puts it into the chat editor
// (sigAddScreenshotToTextEdit) or saves it as a picture file.
//
// A capture shows a darkened still picture of the screen in a frameless full-screen window;
// the chosen rectangle shows at full brightness with a small toolbar next to it. The tool's
// cursor is set on these windows only. A finished picture is encoded once: that JPEG goes
// into a new file of the screenshot folder, and into the chat as it is when it fits the
// message budget, else re-encoded smaller (ScreenShotEncoder). The tool empties its folder
// when it is destroyed. The object itself is never shown; it owns the windows.
//
// Everything runs on the GUI thread, but for the encoder (setEncoder), which encoding threads
// call while the GUI thread waits for them.
class ScreenShot : public QWidget
{
    Q_OBJECT

public:
    // The screen's picture; a null image when it cannot be read.
    using Grabber = std::function<QImage(QScreen *screen)>;

    static constexpr int ToolbarWidth = 174;
    static constexpr int ToolbarHeight = 30;
    // The smallest choice, in pixels each way.
    static constexpr int MinChoice = 5;

    // |dataFolder| ends with "/"; its "screenshot/" is created when missing.
    explicit ScreenShot(const QString &dataFolder, QWidget *parent = nullptr);
    ~ScreenShot() override;

    // The image files of the tool bars' icons (read through IconCache).
    static QStringList iconFiles();

    // Where the main toolbar goes for a choice from |press| to |release| on an overlay of
    // |screen| size (overlay coordinates), and whether the tool bars stand below it.
    struct Placement {
        QPoint toolbar;
        bool barsBelow = true;
    };
    static Placement placeToolbar(const QSize &screen, const QPoint &press, const QPoint &release);
    // |image| with red, green and blue halved; alpha kept.
    static QImage darken(const QImage &image);
    // The default grabber: the whole screen.
    static QImage grabScreen(QScreen *screen);

    // Seams (tests and benchmarks): the grab, the JPEG encoder, the date of file names and
    // their numbers, and the budget of Base64 characters of the chat message.
    void setGrabber(Grabber grabber) { m_grab = std::move(grabber); }
    void setEncoder(ScreenShotEncoder::Encode encode) { m_encode = std::move(encode); }
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }
    void setRandom(std::function<quint32()> random) { m_random = std::move(random); }
    void setBudget(int base64Characters) { m_budget = base64Characters; }

    bool isRunning() const { return m_running; }
    QLabel *fullScreenLabel() const { return m_fullScreen.get(); }
    QLabel *selectionLabel() const { return m_selectionLabel; }
    QToolBar *mainToolBar() const { return m_mainBar; }
    QToolBar *brushBar() const { return m_brushBar; }
    QToolBar *textBar() const { return m_textBar; }
    QImage selectionPicture() const { return m_picture; }
    int undoSteps() const { return m_undo.size(); }
    QString lastFile() const { return m_lastFile; }
    QString folder() const { return m_folder.path(); }

public slots:
    // Starts a capture; ignored while one runs.
    void startScreenShot();
    void slotBrushScreen(bool on);
    void slotWriteFont(bool on);
    void slotRevoke();
    void slotSaveShotPixmap();
    void slotCancelScreen();
    void slotCompleteScreen();
    void slotSetPenWidth(int width);
    void slotSetFontSize(int size);
    void slotSetPenColor();
    void slotSetFontColor();
    void slotBrushLabelMoveIn();
    void slotBrushLabelMoveLeave();
    void slotFontLabelMoveIn();
    void slotFontLabelMoveLeave();

signals:
    void sigAddScreenshotToTextEdit(const QString &html);
    // A capture has ended, whichever way (the main window arms its hotkey again).
    void sigScreenShotClosed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildBars();
    QToolBar *makeBar(const char *name, const QString &background, const QSize &iconSize);
    // The tool bar's disabled tool button, |box| with its value, and a new colour swatch.
    MyLabel *fillChildBar(QToolBar *bar, const char *iconName, const QString &tool, QSpinBox *box,
                          const char *boxName, int value, const char *swatchName);
    void loadCursor();
    bool isWatched(QObject *watched) const;
    bool choose(QObject *watched, QEvent *event);
    bool draw(QObject *watched, QEvent *event);
    bool write(QObject *watched, QEvent *event);
    void strokeTo(const QPoint &point);
    void showPicture();
    void placeBar(QToolBar *bar);
    void settleTextBox(QTextEdit *box, bool disable);
    void refuse();
    QImage finishedPicture() const;
    void setWatching(bool on, std::initializer_list<QObject *> objects);

    ScreenShotFolder m_folder;
    Grabber m_grab;
    ScreenShotEncoder::Encode m_encode;
    std::function<QDateTime()> m_now;
    std::function<quint32()> m_random;
    int m_budget;

    std::unique_ptr<QLabel> m_fullScreen;
    QPointer<QLabel> m_selectionLabel;
    QToolBar *m_mainBar = nullptr;
    QToolBar *m_brushBar = nullptr;
    QToolBar *m_textBar = nullptr;
    QAction *m_brushAction = nullptr;
    QAction *m_textAction = nullptr;
    QSpinBox *m_penWidthBox = nullptr;
    QSpinBox *m_textSizeBox = nullptr;
    MyLabel *m_penSwatch = nullptr;
    MyLabel *m_textSwatch = nullptr;
    QCursor m_cursor;
    bool m_hasCursor = false;

    bool m_running = false;
    bool m_chosen = false;
    bool m_brushMode = false;
    bool m_textMode = false;
    bool m_selectionDone = false;
    bool m_pressing = false;
    QPoint m_press;
    QPoint m_release;
    QRect m_selection;
    QPoint m_toolbarPos;
    bool m_barsBelow = true;
    int m_penWidth = 3;
    QColor m_penColor = Qt::red;
    QColor m_textColor = Qt::red;
    int m_textSize = 12;
    QPointer<QTextEdit> m_currentTextBox;
    QPoint m_lastPoint;
    QImage m_desktop;
    QImage m_picture;
    // The picture before each step; a null image marks a text step.
    QList<QImage> m_undo;
    QList<QPointer<QTextEdit>> m_textBoxes;
    QString m_lastFile;
};

#endif
