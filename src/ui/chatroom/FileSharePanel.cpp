/*
 * Shows a room's shared files in an embedded web page and runs the downloads that page asks for.
 * The constructor builds the frame, the web view and the downloader, offers three objects to the
 * page's script and only then loads the page. Room ids and download progress travel the other way,
 * as script calls into the page. The current room id is kept, so that a finished load and the
 * reload button can both repeat the request.
 */
#include "FileSharePanel.h"

#include "FileSharePanelWebView.h"
#include "controller/DownloadStatus.h"
#include "controller/FileDownload.h"
#include "controller/JingleGlue.h"
#include "controller/velmarQNetworkAccessManager.h"
#include "model/ReadOnlyVelmarConfig.h"
#include "model/VelmarConfig.h"
#include "ui/DesktopOpener.h"
#include "ui/MsgBox.h"
#include "ui/PageMessages.h"
#include "ui/VelmarWebPage.h"

#include <QLabel>
#include <QPushButton>
#include <QUrl>

FileSharePanel::FileSharePanel(const WindowServices &services, QWidget *parent)
    : FileSharePanel(services, new VelmarWebPage(services.pagesFolder, services.opener), parent)
{
}

FileSharePanel::FileSharePanel(const WindowServices &services, VelmarWebPage *page,
                               QWidget *parent)
    : QWidget(parent)
{
    setObjectName("FileSharePanel");
    resize(584, 305);
    setMinimumSize(478, 229);
    setMaximumSize(584, 305);

    // Created first, so it lies beneath its siblings. The web view covers x 2 to 582 and y 47 to
    // 303 of the 584 by 305 area, which leaves a 2 pixel edge of this label showing. There is no
    // layout: a smaller panel cuts the children off instead of rearranging them.
    m_content = new QLabel(this);
    m_content->setObjectName("labFSContent");
    m_content->setGeometry(0, 0, 584, 305);
    m_title = new QLabel(QStringLiteral("  文件共享"), this);
    m_title->setObjectName("labFSTitle");
    m_title->setGeometry(2, 2, 580, 45);
    m_reload = new QPushButton(QStringLiteral("⟳"), this);
    m_reload->setObjectName("btnFSReload");
    m_reload->setGeometry(499, 2, 42, 42);
    m_reload->setToolTip(QStringLiteral("刷新"));
    m_reload->setFocusPolicy(Qt::NoFocus);
    m_close = new QPushButton(QStringLiteral("×"), this);
    m_close->setObjectName("btnFSClose");
    m_close->setGeometry(540, 2, 42, 42);
    m_close->setToolTip(QStringLiteral("关闭"));
    m_close->setFocusPolicy(Qt::NoFocus);

    velmarQNetworkAccessManager *manager =
        services.glue ? services.glue->networkManager() : nullptr;
    m_webView = new FileSharePanelWebView(page, manager, QUrl(services.config->getServer_https()),
                                          this);
    m_webView->setObjectName("widFSWebView");
    m_webView->setGeometry(2, 47, 580, 256);

    connect(m_close, &QPushButton::clicked, this, &FileSharePanel::slotBtnFSCloseClicked);
    connect(m_reload, &QPushButton::clicked, this, &FileSharePanel::slotBtnReloadClicked);

    // The callback outlives this constructor, so it captures the opener pointer and not the
    // services reference. With no opener it reports false.
    DesktopOpener *opener = services.opener;
    m_fileDownload = new FileDownload(
        manager, services.config->getDownloadPath(), services.config->dataFolder(),
        [opener](const QString &path) { return opener && opener->openLocalFile(path); }, this);
    m_config = new ReadOnlyVelmarConfig(services.config, this);
    QObject *status = m_fileDownload->status();
    m_webView->setScriptObjects({{"velmarconfig", static_cast<QObject *>(m_config)},
                                 {"filedownload", static_cast<QObject *>(m_fileDownload)},
                                 {"downloadstatus", status}});
    connect(m_fileDownload, &FileDownload::sigNotifyProgress, this,
            &FileSharePanel::notifyDownloadProgress);
    // After the page's call has returned: the box runs its own event loop.
    connect(m_fileDownload, &FileDownload::sigDownloadError, this,
            &FileSharePanel::showDownloadError, Qt::QueuedConnection);
    // A room asked for before the page was ready is listed once it is.
    connect(m_webView, &QWebView::loadFinished, this, [this](bool ok) {
        // This runs after later loads too, so a reloaded page gets its list back. A failed load
        // leaves the id stored for the next one.
        if (ok && !m_roomId.isEmpty())
            loadRoomFiles(m_roomId);
    });
    // Comes last, so that the script objects and the handler above are in place before the page
    // can finish loading.
    m_webView->loadPage();
}

FileSharePanel::~FileSharePanel()
{
    // The downloads end (their partial files go), then the view unloads its page while the
    // panel is still whole; the page's last load tells the panel nothing.
    disconnect(m_webView, nullptr, this, nullptr);
    delete m_fileDownload;
    m_fileDownload = nullptr;
    delete m_webView;
    m_webView = nullptr;
}

void FileSharePanel::loadRoomFiles(const QString &roomId)
{
    // Stored before the call, because callPage runs nothing while the upload page is not shown;
    // the load handler then repeats the request from this id.
    m_roomId = roomId;
    m_webView->callPage("loadRoomFilesByRoomId(" + PageMessages::scriptLiteral(roomId) + ")");
}

void FileSharePanel::slotBtnReloadClicked()
{
    if (!m_roomId.isEmpty())
        loadRoomFiles(m_roomId);
}

void FileSharePanel::slotBtnFSCloseClicked()
{
    // The panel does not hide itself: it sends false as the show flag and leaves the rest to the
    // receiver.
    emit sigBtnFSCloseClicked(false);
}

void FileSharePanel::notifyDownloadProgress(const QString &attachId, const QString &progress)
{
    // The result is ignored: progress that arrives while the upload page is not shown is dropped,
    // not queued.
    m_webView->callPage("notifyDownloadProgress(" + PageMessages::scriptLiteral(attachId) + ", "
                        + PageMessages::scriptLiteral(progress) + ")");
}

void FileSharePanel::showDownloadError(const QString &title, const QString &text)
{
    MsgBox *box = MsgBox::instance(this);
    box->setInfo(title, text, MsgBox::Warning, true, 0);
    box->exec();
}
