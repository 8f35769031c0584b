#include "FileSharePanelWebView.h"

#include "ui/VelmarWebPage.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QWebFrame>
#include <QWebSecurityOrigin>
#include <QWebSettings>

FileSharePanelWebView::FileSharePanelWebView(VelmarWebPage *page, QNetworkAccessManager *manager,
                                             const QUrl &service, QWidget *parent)
    : LocalPageWebView(page, manager, "upload.html", parent), m_service(service)
{
    QWebSettings *settings = page->settings();
    settings->setAttribute(QWebSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebSettings::LocalContentCanAccessRemoteUrls, false);
}

FileSharePanelWebView::~FileSharePanelWebView()
{
    setUrl(QUrl());
}

bool FileSharePanelWebView::showsOwnPage() const
{
    const QUrl url = webPage()->mainFrame()->url();
    if (!url.isLocalFile() || !url.host().isEmpty())
        return false;
    const QString shown = QFileInfo(url.toLocalFile()).canonicalFilePath();
    return !shown.isEmpty() && shown == QFileInfo(pageFile()).canonicalFilePath();
}

bool FileSharePanelWebView::callPage(const QString &script)
{
    if (!showsOwnPage())
        return false;
    webPage()->mainFrame()->evaluateJavaScript(script);
    return true;
}

void FileSharePanelWebView::preparePage(bool own)
{
    if (!own || !m_service.isValid() || m_service.host().isEmpty())
        return;
    // A local page without file access has an origin of its own kind ("null"), which the
    // entry names: the one remote origin such a page may reach is the web service's. The
    // client's views show no other page of that kind.
    QWebSecurityOrigin origin = webPage()->mainFrame()->securityOrigin();
    origin.removeAccessWhitelistEntry(m_service.scheme(), m_service.host(),
                                      QWebSecurityOrigin::DisallowSubdomains);
    origin.addAccessWhitelistEntry(m_service.scheme(), m_service.host(),
                                   QWebSecurityOrigin::DisallowSubdomains);
}
