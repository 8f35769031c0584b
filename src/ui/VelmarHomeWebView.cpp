#include "VelmarHomeWebView.h"

#include "PageMessages.h"
#include "PatchedWebViewStyle.h"
#include "VelmarWebPage.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebFrame>
#include <QWebSettings>

VelmarHomeWebView::VelmarHomeWebView(const QString &pagesFolder, DesktopOpener *opener,
                                     QNetworkAccessManager *manager, QWidget *parent)
    : VelmarHomeWebView(new VelmarWebPage(pagesFolder, opener), manager, parent)
{
}

VelmarHomeWebView::VelmarHomeWebView(VelmarWebPage *page, QNetworkAccessManager *manager,
                                     QWidget *parent)
    : QWebView(parent), m_page(page)
{
    m_page->setParent(this);
    auto *style = new PatchedWebViewStyle;
    style->setParent(this);
    setStyle(style);
    setPage(m_page);
    QWebSettings *settings = m_page->settings();
    settings->setAttribute(QWebSettings::LocalStorageEnabled, true);
    // The local pages talk to the web service through the shared manager.
    settings->setAttribute(QWebSettings::LocalContentCanAccessRemoteUrls, true);
    settings->setAttribute(QWebSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebSettings::JavascriptCanOpenWindows, false);
    if (manager) {
        m_page->setNetworkAccessManager(manager);
        connect(manager, &QNetworkAccessManager::sslErrors, this,
                &VelmarHomeWebView::handleSslErrors);
    }
    connect(m_page->mainFrame(), &QWebFrame::javaScriptWindowObjectCleared, this,
            &VelmarHomeWebView::addJSObject);
}

void VelmarHomeWebView::setScriptObjects(const QList<QPair<QString, QObject *>> &objects)
{
    m_objects.set(objects);
}

QString VelmarHomeWebView::homePageFile() const
{
    return m_page->pagesFolder() + "/velmar.html";
}

void VelmarHomeWebView::loadPage()
{
    setUrl(QUrl::fromLocalFile(homePageFile()));
}

void VelmarHomeWebView::addJSObject()
{
    // The frame's URL is already the new page's here.
    QWebFrame *frame = m_page->mainFrame();
    const QUrl url = frame->url();
    const bool own = PageMessages::isOwnPage(url, m_page->pagesFolder());
    m_page->settings()->setAttribute(QWebSettings::JavascriptCanAccessClipboard, own);
    if (own) {
        m_objects.addTo(frame);
    } else {
        qDebug() << "no scripting objects for" << url.toString();
    }
    emit sigBridge(own, url);
}

void VelmarHomeWebView::handleSslErrors(QNetworkReply *, const QList<QSslError> &errors)
{
    qDebug() << "handleSslErrors: ";
    for (const QSslError &error : errors)
        qDebug() << "ssl error: " << error.errorString();
}
