#ifndef VELMARHOMEWEBVIEW_H
#define VELMARHOMEWEBVIEW_H

#include "ScriptObjects.h"

#include <QList>
#include <QPair>
#include <QSslError>
#include <QString>
#include <QWebView>

class DesktopOpener;
class QNetworkAccessManager;
class QNetworkReply;
class VelmarWebPage;

// The home page's web view. Its page shares the client's network manager (and so its
// session cookie) and shows Pages/velmar.html. Each time the main frame's window object is
// cleared, the scripting objects are added, and the clipboard allowed, only when the main
// frame shows one of the client's own pages (by canonical path); child frames never get them.
class VelmarHomeWebView : public QWebView
{
    Q_OBJECT

public:
    VelmarHomeWebView(const QString &pagesFolder, DesktopOpener *opener,
                      QNetworkAccessManager *manager, QWidget *parent = nullptr);
    // Over a page of the caller's (which the view takes).
    VelmarHomeWebView(VelmarWebPage *page, QNetworkAccessManager *manager,
                      QWidget *parent = nullptr);

    // The objects given to own pages, by script name. Call before loading.
    void setScriptObjects(const QList<QPair<QString, QObject *>> &objects);

    QString homePageFile() const;
    // Loads Pages/velmar.html (again).
    void loadPage();
    VelmarWebPage *webPage() const { return m_page; }

signals:
    // The scripting objects were added (true) or withheld (false) for the main frame's page.
    void sigBridge(bool given, const QUrl &url);

public slots:
    void addJSObject();
    void handleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);

private:
    VelmarWebPage *m_page;
    ScriptObjects m_objects;
};

#endif
