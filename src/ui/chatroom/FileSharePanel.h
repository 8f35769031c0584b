#ifndef FILESHAREPANEL_H
#define FILESHAREPANEL_H

#include <QString>
#include <QWidget>

#include "ui/WindowServices.h"

class FileDownload;
class FileSharePanelWebView;
class QLabel;
class QPushButton;
class ReadOnlyVelmarConfig;
class VelmarWebPage;

// The room window's pop-up list of the files shared in the room: the local page
// Pages/upload.html under a title strip with a reload and a close button. The page lists the
// room's files from the web service; the panel gives it the room id, and its FileDownload
// downloads, remembers and opens the files.
class FileSharePanel : public QWidget
{
    Q_OBJECT

public:
    explicit FileSharePanel(const WindowServices &services, QWidget *parent = nullptr);
    // Over a web page of the caller's (which the panel takes).
    FileSharePanel(const WindowServices &services, VelmarWebPage *page, QWidget *parent = nullptr);
    ~FileSharePanel() override;

    // Stores the room id and has the page list that room's files.
    void loadRoomFiles(const QString &roomId);
    const QString &roomId() const { return m_roomId; }

    FileSharePanelWebView *webView() const { return m_webView; }
    FileDownload *fileDownload() const { return m_fileDownload; }

signals:
    void sigBtnFSCloseClicked(bool show);

public slots:
    // Lists the stored room's files again; nothing before the first room.
    void slotBtnReloadClicked();
    void slotBtnFSCloseClicked();

private:
    void showDownloadError(const QString &title, const QString &text);
    void notifyDownloadProgress(const QString &attachId, const QString &progress);

    QLabel *m_content;
    QLabel *m_title;
    QPushButton *m_reload;
    QPushButton *m_close;
    FileSharePanelWebView *m_webView;
    FileDownload *m_fileDownload;
    ReadOnlyVelmarConfig *m_config;
    QString m_roomId;
};

#endif
