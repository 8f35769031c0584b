#ifndef FILESHAREPANELWEBVIEW_H
#define FILESHAREPANELWEBVIEW_H

#include "ui/LocalPageWebView.h"

#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class VelmarWebPage;

// The file-share panel's web view: Pages/upload.html over the client's network manager. The
// page may read no local file and reach no remote address but the web service's origin; its
// own page is the upload page itself, and the client's calls run only there.
class FileSharePanelWebView : public LocalPageWebView
{
    Q_OBJECT

public:
    // Over a page of the caller's (which the view takes); service is the web service's base
    // URL, whose origin alone the page may reach.
    FileSharePanelWebView(VelmarWebPage *page, QNetworkAccessManager *manager, const QUrl &service,
                          QWidget *parent = nullptr);
    // Unloads the page before the view goes.
    ~FileSharePanelWebView() override;

    // Whether the main frame shows the upload page now.
    bool showsOwnPage() const override;
    // Runs script in the upload page; false, running nothing, when another page is shown.
    bool callPage(const QString &script);

protected:
    void preparePage(bool own) override;

private:
    const QUrl m_service;
};

#endif
