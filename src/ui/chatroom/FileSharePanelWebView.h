#ifndef FILESHAREPANELWEBVIEW_H
#define FILESHAREPANELWEBVIEW_H

#include "ui/ScriptObjects.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QWebView>

class QNetworkAccessManager;
class VelmarWebPage;

// The file-share panel's web view: Pages/upload.html over the client's network manager. The
// page may read no local file and reach no remote address but the web service's origin; its
// scripting objects are added at each clearing of the main frame's window object only while
// the main frame shows the upload page itself, and the client's calls run only there.
class FileSharePanelWebView : public QWebView
{
    Q_OBJECT

public:
    // Over a page of the caller's (which the view takes); service is the web service's base
    // URL, whose origin alone the page may reach.
    FileSharePanelWebView(VelmarWebPage *page, QNetworkAccessManager *manager, const QUrl &service,
                          QWidget *parent = nullptr);
    // Unloads the page before the view goes.
    ~FileSharePanelWebView() override;

    // The objects the upload page gets, by script name. Call before loading.
    void setScriptObjects(const QList<QPair<QString, QObject *>> &objects);

    QString uploadPageFile() const;
    void loadPage();
    // Whether the main frame shows the upload page now.
    bool showsUploadPage() const;
    // Runs script in the upload page; false, running nothing, when another page is shown.
    bool callPage(const QString &script);
    VelmarWebPage *webPage() const { return m_page; }

signals:
    // The scripting objects were added (true) or withheld (false) for the main frame's page.
    void sigBridge(bool given, const QUrl &url);

private:
    void addJSObject();
    void allowService();

    VelmarWebPage *m_page;
    const QUrl m_service;
    ScriptObjects m_objects;
};

#endif
