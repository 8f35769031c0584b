#ifndef VELMARHOMEWEBVIEW_H
#define VELMARHOMEWEBVIEW_H

#include "LocalPageWebView.h"

#include <QList>
#include <QSslError>

class DesktopOpener;
class QNetworkAccessManager;
class QNetworkReply;
class VelmarWebPage;

// The home page's web view: Pages/velmar.html over the client's network manager (and so its
// session cookie). Its own pages are all the client's pages (by canonical path); only they get
// the scripting objects and the clipboard.
class VelmarHomeWebView : public LocalPageWebView
{
    Q_OBJECT

public:
    VelmarHomeWebView(const QString &pagesFolder, DesktopOpener *opener,
                      QNetworkAccessManager *manager, QWidget *parent = nullptr);
    // Over a page of the caller's (which the view takes).
    VelmarHomeWebView(VelmarWebPage *page, QNetworkAccessManager *manager,
                      QWidget *parent = nullptr);

    bool showsOwnPage() const override;

public slots:
    void handleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);

protected:
    void preparePage(bool own) override;
};

#endif
