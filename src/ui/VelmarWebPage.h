#ifndef VELMARWEBPAGE_H
#define VELMARWEBPAGE_H

#include <QString>
#include <QWebPage>

class DesktopOpener;

// The web page of the client's views. It shows only the client's own local pages (files
// inside the Pages folder): every other navigation is refused, and a link the user follows to
// an http or https address opens in the user's browser instead. Pages open no windows.
class VelmarWebPage : public QWebPage
{
    Q_OBJECT

public:
    VelmarWebPage(const QString &pagesFolder, DesktopOpener *opener, QObject *parent = nullptr);

    const QString &pagesFolder() const { return m_pagesFolder; }

signals:
    // A navigation that was refused (tests, log).
    void sigNavigationRefused(const QUrl &url);
    // What the page's script wrote to the console.
    void sigConsoleMessage(const QString &message);
    // The page called alert(); no dialog opens.
    void sigAlert(const QString &message);

protected:
    bool acceptNavigationRequest(QWebFrame *frame, const QNetworkRequest &request,
                                 NavigationType type) override;
    QWebPage *createWindow(WebWindowType type) override;
    void javaScriptAlert(QWebFrame *frame, const QString &message) override;
    void javaScriptConsoleMessage(const QString &message, int lineNumber,
                                  const QString &sourceID) override;

private:
    const QString m_pagesFolder;
    DesktopOpener *const m_opener;
};

#endif
