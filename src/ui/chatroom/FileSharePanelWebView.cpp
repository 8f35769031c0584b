#include "FileSharePanelWebView.h"

#include "ui/PatchedWebViewStyle.h"
#include "ui/VelmarWebPage.h"

#include <QDebug>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QWebFrame>
#include <QWebSecurityOrigin>
#include <QWebSettings>

FileSharePanelWebView::FileSharePanelWebView(VelmarWebPage *page, QNetworkAccessManager *manager,
                                             const QUrl &service, QWidget *parent)
    : QWebView(parent), m_page(page), m_service(service)
{
    m_page->setParent(this);
    auto *style = new PatchedWebViewStyle;
    style->setParent(this);
    setStyle(style);
    setPage(m_page);
    QWebSettings *settings = m_page->settings();
    settings->setAttribute(QWebSettings::LocalStorageEnabled, true);
    settings->setAttribute(QWebSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebSettings::JavascriptCanOpenWindows, false);
    if (manager)
        m_page->setNetworkAccessManager(manager);
    connect(m_page->mainFrame(), &QWebFrame::javaScriptWindowObjectCleared, this,
            &FileSharePanelWebView::addJSObject);
}

FileSharePanelWebView::~FileSharePanelWebView()
{
    setUrl(QUrl());
}

void FileSharePanelWebView::setScriptObjects(const QList<QPair<QString, QObject *>> &objects)
{
    m_objects.set(objects);
}

QString FileSharePanelWebView::uploadPageFile() const
{
    return m_page->pagesFolder() + "/upload.html";
}

void FileSharePanelWebView::loadPage()
{
    setUrl(QUrl::fromLocalFile(uploadPageFile()));
}

bool FileSharePanelWebView::showsUploadPage() const
{
    // When the window object is cleared, url() is already the new document's.
    const QUrl url = m_page->mainFrame()->url();
    if (!url.isLocalFile() || !url.host().isEmpty())
        return false;
    const QString shown = QFileInfo(url.toLocalFile()).canonicalFilePath();
    return !shown.isEmpty() && shown == QFileInfo(uploadPageFile()).canonicalFilePath();
}

bool FileSharePanelWebView::callPage(const QString &script)
{
    if (!showsUploadPage())
        return false;
    m_page->mainFrame()->evaluateJavaScript(script);
    return true;
}

void FileSharePanelWebView::allowService()
{
    if (!m_service.isValid() || m_service.host().isEmpty())
        return;
    // A local page without file access has an origin of its own kind ("null"), which the
    // entry names: the one remote origin such a page may reach is the web service's. The
    // client's views show no other page of that kind.
    QWebSecurityOrigin origin = m_page->mainFrame()->securityOrigin();
    origin.removeAccessWhitelistEntry(m_service.scheme(), m_service.host(),
                                      QWebSecurityOrigin::DisallowSubdomains);
    origin.addAccessWhitelistEntry(m_service.scheme(), m_service.host(),
                                   QWebSecurityOrigin::DisallowSubdomains);
}

void FileSharePanelWebView::addJSObject()
{
    QWebFrame *frame = m_page->mainFrame();
    const bool own = showsUploadPage();
    if (own) {
        allowService();
        m_objects.addTo(frame);
    } else {
        qDebug() << "no scripting objects for" << frame->url().toString();
    }
    emit sigBridge(own, frame->url());
}
