/*
 * Builds the home view over a web page tied to the pages folder, and logs the SSL errors of the
 * network manager it is given. The first constructor only makes that page and passes it to the
 * second, which does the setup.
 */
#include "VelmarHomeWebView.h"

#include "PageMessages.h"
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
    : LocalPageWebView(page, manager, "velmar.html", parent)
{
    // The local pages talk to the web service through the shared manager.
    page->settings()->setAttribute(QWebSettings::LocalContentCanAccessRemoteUrls, true);
    if (manager)
        connect(manager, &QNetworkAccessManager::sslErrors, this,
                &VelmarHomeWebView::handleSslErrors);
}

bool VelmarHomeWebView::showsOwnPage() const
{
    return PageMessages::isOwnPage(webPage()->mainFrame()->url(), webPage()->pagesFolder());
}

void VelmarHomeWebView::preparePage(bool own)
{
    // Written both ways, so clipboard access given for an own page is withdrawn again when own is
    // false.
    webPage()->settings()->setAttribute(QWebSettings::JavascriptCanAccessClipboard, own);
}

void VelmarHomeWebView::handleSslErrors(QNetworkReply *, const QList<QSslError> &errors)
{
    // Logging only: ignoreSslErrors() is not called, so this slot does not let a failed handshake
    // go on.
    qDebug() << "handleSslErrors: ";
    for (const QSslError &error : errors)
        qDebug() << "ssl error: " << error.errorString();
}
