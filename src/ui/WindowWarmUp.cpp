#include "WindowWarmUp.h"

#include "IconCache.h"
#include "MediaWarmUp.h"
#include "chatroom/ChatPanel.h"
#include "chatroom/ScreenShot.h"

#include <QApplication>
#include <QDirIterator>
#include <QEvent>
#include <QFontMetrics>
#include <QTimer>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>
#include <QWebView>

// The main window's image resources, as its parts register them; outside any namespace.
static void initWindowResources()
{
    Q_INIT_RESOURCE(home);
    Q_INIT_RESOURCE(chat);
    Q_INIT_RESOURCE(display);
    Q_INIT_RESOURCE(room);
}

namespace {

// Files read in one step.
const int kFilesPerStep = 12;
// A step that is not ready is asked again after this many milliseconds.
const int kRetryMs = 20;

// Adds steps that each hand kFilesPerStep of |files| to |read|.
void addFileSteps(std::vector<WindowWarmUp::Step> *steps, const QStringList &files,
                  const std::function<void(const QString &)> &read)
{
    for (int first = 0; first < files.size(); first += kFilesPerStep) {
        const QStringList chunk = files.mid(first, kFilesPerStep);
        steps->push_back([chunk, read] {
            for (const QString &file : chunk)
                read(file);
            return true;
        });
    }
}

} // namespace

WindowWarmUp::WindowWarmUp(QWidget *dialog, QObject *parent)
    : WindowWarmUp(dialog, {}, parent)
{
    m_steps = windowSteps();
}

WindowWarmUp::WindowWarmUp(QWidget *dialog, std::vector<Step> steps, QObject *parent)
    : QObject(parent), m_dialog(dialog), m_steps(std::move(steps)), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &WindowWarmUp::runStep);
    dialog->installEventFilter(this);
}

WindowWarmUp::~WindowWarmUp()
{
    stop();
}

void WindowWarmUp::startMedia()
{
    if (!m_media)
        m_media = std::make_unique<MediaWarmUp>();
}

bool WindowWarmUp::mediaFinished() const
{
    return m_media && m_media->finished();
}

void WindowWarmUp::stop()
{
    m_timer->stop();
    m_next = m_steps.size();
    if (m_dialog)
        m_dialog->removeEventFilter(this);
    delete m_view;
    m_view = nullptr;
}

void WindowWarmUp::start()
{
    if (m_ready)
        return;
    m_ready = true;
    begin();
}

bool WindowWarmUp::eventFilter(QObject *watched, QEvent *event)
{
    // Painted once: the dialog is on the screen.
    if (watched == m_dialog && event->type() == QEvent::Paint && !m_painted) {
        m_painted = true;
        m_dialog->removeEventFilter(this);
        begin();
    }
    return QObject::eventFilter(watched, event);
}

void WindowWarmUp::begin()
{
    // A zero timer fires once the events that wait have been handled.
    if (started() && stepsLeft() > 0)
        m_timer->start(0);
}

void WindowWarmUp::runStep()
{
    if (stepsLeft() <= 0)
        return;
    const bool ran = m_steps[m_next]();
    if (!ran) {
        m_timer->start(kRetryMs);
        return;
    }
    ++m_next;
    if (stepsLeft() > 0)
        m_timer->start(0);
    else
        emit sigFinished();
}

std::vector<WindowWarmUp::Step> WindowWarmUp::windowSteps()
{
    std::vector<Step> steps;
    steps.push_back([this] {
        startMedia();
        return true;
    });

    // Each new font file costs a few milliseconds to open: the application's font, the style
    // sheet's (as the shown dialog has it) and the Chinese face the window names, plain and
    // bold, each with its Chinese fallback.
    for (int face = 0; face < 3; ++face) {
        for (const bool bold : {false, true}) {
            steps.push_back([this, face, bold] {
                QFont font = face == 0 ? QApplication::font()
                                       : face == 1 && m_dialog ? m_dialog->font()
                                                               : QFont(QStringLiteral("宋体"));
                font.setBold(bold);
                QFontMetrics(font).horizontalAdvance(QStringLiteral("Velmar 墨舟会议室 0123"));
                m_fonts << font;
                return true;
            });
        }
    }

    // The style images of the window's parts (the login dialog has its own): a style sheet
    // reads them through the pixmap cache.
    initWindowResources();
    QStringList images;
    QDirIterator it(QStringLiteral(":/Resources"), {QStringLiteral("*.png")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (!file.startsWith(QLatin1String(":/Resources/login/")))
            images << file;
    }
    images.sort();
    addFileSteps(&steps, images, [this](const QString &file) { m_pixmaps << QPixmap(file); });
    addFileSteps(&steps, ChatPanel::iconFiles() + ScreenShot::iconFiles(),
                 [](const QString &file) { IconCache::icon(file); });

    // The web engine: its settings, a page and a view (most of the first view's cost), and its
    // script engine, whose first start initialises GStreamer on this thread unless that is done.
    steps.push_back([] {
        QWebSettings::globalSettings();
        return true;
    });
    steps.push_back([this] {
        m_view = new QWebView;
        m_view->setPage(new QWebPage(m_view));
        return true;
    });
    steps.push_back([this] {
        if (!mediaFinished())
            return false;
        m_view->page()->mainFrame()->evaluateJavaScript(QStringLiteral("0"));
        return true;
    });
    steps.push_back([this] {
        delete m_view;
        m_view = nullptr;
        return true;
    });
    return steps;
}
