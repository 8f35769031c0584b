/*
 * Decides where a page may navigate and turns its console output and alerts into log lines and
 * signals. A URL passes if it is an own page or a frame's about:blank; the rest is refused and
 * signalled. Some refused web addresses go to the desktop opener first.
 */
#include "VelmarWebPage.h"

#include "DesktopOpener.h"
#include "PageMessages.h"

#include <QDebug>
#include <QNetworkRequest>

VelmarWebPage::VelmarWebPage(const QString &pagesFolder, DesktopOpener *opener, QObject *parent)
    : QWebPage(parent), m_pagesFolder(pagesFolder), m_opener(opener)
{
}

bool VelmarWebPage::acceptNavigationRequest(QWebFrame *frame, const QNetworkRequest &request,
                                            NavigationType type)
{
    const QUrl url = request.url();
    if (PageMessages::isOwnPage(url, m_pagesFolder))
        return true;
    // The empty document of a new frame carries nothing.
    if (frame && url.toString() == QLatin1String("about:blank"))
        return true;
    // A null frame means a new window was requested, so it counts like a click. A script redirect
    // to https inside a frame is just refused.
    if ((type == NavigationTypeLinkClicked || !frame) && DesktopOpener::isWebAddress(url))
        m_opener->openUrl(url);
    qDebug() << "navigation refused:" << url.toString();
    emit sigNavigationRefused(url);
    return false;
}

QWebPage *VelmarWebPage::createWindow(WebWindowType)
{
    return nullptr;
}

void VelmarWebPage::javaScriptConsoleMessage(const QString &message, int lineNumber,
                                             const QString &sourceID)
{
    qDebug().noquote() << "page:" << sourceID << lineNumber << message;
    emit sigConsoleMessage(message);
}

void VelmarWebPage::javaScriptAlert(QWebFrame *, const QString &message)
{
    qDebug().noquote() << "page alert:" << message;
    emit sigAlert(message);
}
