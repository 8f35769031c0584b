/*
 * Shows a local page and decides, at each clearing of the main frame's window object, whether it
 * gets scripting objects. The constructor wires the page, style and settings; setScriptObjects()
 * fills the list that addScriptObjects() later hands out, and loadPage() starts the cycle.
 */
#include "LocalPageWebView.h"

#include "PatchedWebViewStyle.h"
#include "VelmarWebPage.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QWebFrame>
#include <QWebSettings>

LocalPageWebView::LocalPageWebView(VelmarWebPage *page, QNetworkAccessManager *manager,
                                   const QString &fileName, QWidget *parent)
    : QWebView(parent), m_page(page), m_fileName(fileName)
{
    m_page->setParent(this);
    auto *style = new PatchedWebViewStyle;
    // QWidget::setStyle() takes no ownership, so the view is made the style's parent.
    style->setParent(this);
    setStyle(style);
    setPage(m_page);
    QWebSettings *settings = m_page->settings();
    settings->setAttribute(QWebSettings::LocalStorageEnabled, true);
    settings->setAttribute(QWebSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebSettings::JavascriptCanOpenWindows, false);
    if (manager)
        m_page->setNetworkAccessManager(manager);
    connect(m_page->mainFrame(), &QWebFrame::javaScriptWindowObjectCleared, this,
            &LocalPageWebView::addScriptObjects);
}

void LocalPageWebView::setScriptObjects(const QList<QPair<QString, QObject *>> &objects)
{
    m_objects.set(objects);
}

QString LocalPageWebView::pageFile() const
{
    return m_page->pagesFolder() + "/" + m_fileName;
}

void LocalPageWebView::loadPage()
{
    setUrl(QUrl::fromLocalFile(pageFile()));
}

void LocalPageWebView::addScriptObjects()
{
    QWebFrame *frame = m_page->mainFrame();
    const QUrl url = frame->url();
    // Asked once, so that preparePage(), the objects and the signal all act on the same answer.
    const bool own = showsOwnPage();
    preparePage(own);
    if (own) {
        m_objects.addTo(frame);
    } else {
        qDebug() << "no scripting objects for" << url.toString();
    }
    emit sigBridge(own, url);
}
