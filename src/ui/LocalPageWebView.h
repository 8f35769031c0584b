#ifndef LOCALPAGEWEBVIEW_H
#define LOCALPAGEWEBVIEW_H

#include "ScriptObjects.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QWebView>

class QNetworkAccessManager;
class VelmarWebPage;

// A web view over one of the client's own pages in the pages folder, with the client's network
// manager. Local storage is on, the clipboard and new windows are off. Each time the main
// frame's window object is cleared, the scripting objects are added only when the main frame
// shows a page the view calls its own; child frames never get them.
class LocalPageWebView : public QWebView
{
    Q_OBJECT

public:
    // The objects given to own pages, by script name. Call before loading.
    void setScriptObjects(const QList<QPair<QString, QObject *>> &objects);

    // The view's page file in the pages folder.
    QString pageFile() const;
    // Loads the page file (again).
    void loadPage();
    // Whether the main frame shows one of the view's own pages now. When the window object is
    // cleared, the frame's URL is already the new document's.
    virtual bool showsOwnPage() const = 0;
    VelmarWebPage *webPage() const { return m_page; }

signals:
    // The scripting objects were added (true) or withheld (false) for the main frame's page.
    void sigBridge(bool given, const QUrl &url);

protected:
    // Over a page of the caller's (which the view takes); fileName is the page's file in the
    // page's folder.
    LocalPageWebView(VelmarWebPage *page, QNetworkAccessManager *manager, const QString &fileName,
                     QWidget *parent);

    // Called at each clearing of the window object, before the objects are added to an own
    // page, with whether the main frame shows one.
    virtual void preparePage(bool own) { Q_UNUSED(own); }

private:
    void addScriptObjects();

    VelmarWebPage *m_page;
    const QString m_fileName;
    ScriptObjects m_objects;
};

#endif
