#ifndef VELMARHOME_H
#define VELMARHOME_H

#include "WindowServices.h"

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

class HomeRequests;
class MyLabel;
class MyWidget;
class QButtonGroup;
class QImage;
class QLabel;
class QMovie;
class QPushButton;
class VelmarHomeWebView;

// The main window's home page: a native header above the web view that shows the local
// page Pages/velmar.html. The page reaches the client through two scripting objects, the
// settings store as "velmarconfig" and this window as "velmarhomewebview": every public
// slot below is callable by the page's script. The client calls into the page by evaluating
// scripts on its main frame; texts enter those scripts only as escaped string literals.
class VelmarHome : public QWidget
{
    Q_OBJECT

public:
    explicit VelmarHome(const WindowServices &services, QWidget *parent = nullptr);
    ~VelmarHome() override;

    VelmarHomeWebView *webView() const { return m_webView; }
    HomeRequests *requests() const { return m_requests; }
    int newMessageCount() const { return m_newMessages; }
    QString enterChatroomText() const;

    // Calls a function of one of the page's controllers ("controller:main", ...) with text
    // arguments; the script's value.
    QVariant callPage(const QString &controller, const QString &function,
                      const QStringList &arguments = {});

    // Client calls into the page.
    void loadCurrentUser();
    // While the page loads, it hears of the login once it has loaded.
    void notifyXMPPLoginFinished();
    void enterChatroomPage();
    void closeChatroomPage();
    void returnHomePage();
    void setFirstRun();
    QString getJsVersion();

    void loadHomePage();
    void takeBackWebView();
    void setEnterChatroomVisible(bool visible);

signals:
    void sigGoChatroom();
    void sigBtnCloseClicked();
    void sigBtnMinClicked();
    void sigEnterChatroom(const QString &roomId);
    void sigSendTimeToDispaly(const QString &text);
    void sigSendTimeToEnd(const QString &text);
    void sigNotifyChatroomMessageFromHome(const QString &text);
    void sigShowWebPage(bool show, int index);
    void sigSetMemberIcon(const QString &userName, const QIcon &icon, const QString &nickname);
    void sigSetMemberPixmap(const QString &userName, const QPixmap &picture);
    void sigChatroomReady();
    void sigHomeReady();
    void sigSetNickName(const QString &nickname);
    void sigUpGrade();
    void sigShowNormal();
    void sigHttpLoginFinished();
    void sigNotifyChatRoomChatLog(const QString &sender, const QString &time,
                                  const QString &content);
    void sigNotifyChatRoomChatLogFinished();
    void sigNotifyChatroomMsgTipsFromWeb(const QString &text);
    void sigNotifyVelmarMsgTips(const QString &text);
    void sigNotifyChatroomFileShareReload(const QString &meetingid, const QString &uploader,
                                          const QString &filename);

public slots:
    void sigGetMemberIcon(const QString &userId);
    void slotGetUserImage(const QString &json);
    void slotBtnCloseClicked();
    void slotBtnMinClicked();
    void slotBtnWorkbenchClicked();
    void slotBtnMyvelmarClicked();
    void slotBtnEnterChatroomClicked();
    void slotWebEnterChatroom(const QString &roomId);
    void slotVelmarHomeMemberEnteredOrExited(bool entered, const QString &name);
    void slotOpenUrl(const QString &text);
    void slotOpenUrl_Website(const QString &path);
    void slotSuggestionClicked();
    void slotUpdateBtnWorkbenchFromWeb();
    void slotUpdateBtnMyvelmarFromWeb();
    void slotNotifyFullScreenToWeb(bool full, int &result);
    void slotGetTimeFromWeb(const QString &text);
    void slotEndTimeFromWeb(const QString &text);
    void slotExit();
    void slotHttpReloginRequired();
    void slotNotifyChatroomMessageFromWeb(const QString &text);
    void slotLabHomeUsernameClicked();
    void slotLabHomeUsernameMouseMoveIn();
    void slotLabHomeUsernameMouseMoveLeave();
    void slotSendMsg2Client(const QString &json);
    void slotShowWebPageInChatroom(bool show, int index);
    void slotShowWebPageInChatroom(bool show);
    void slotNotifySetPreferencesToWeb(const QString &a, const QString &b, const QString &c);
    void slotLoadingFinished();
    void slotHomeReady();
    void slotChatroomReady();
    void slotUpdateVelmar(bool update);
    void slotChatroomFileShareReload(const QString &meetingid, const QString &uploader,
                                     const QString &filename);
    void slotLabEnterChatroomIn();
    void slotLabEnterChatroomLeave();
    void slotLabEnterChatroomPressed();
    void slotLabEnterChatroomClicked();
    void slotNotifyNumOfChatroomReceivedMsg();
    void slotShowVerNumber();
    QString getUserName();
    // Never the password nor its hash: pages have no use for either.
    QString getPassword();
    void slotLoginFinished();
    void slotHttpErrorResponse(const QString &text);

private:
    void buildHeader();
    void setWorkbenchLook(bool workbench);
    void setGreeting(const QString &nickname);
    void pictureArrived(const QString &userName, const QImage &image, const QString &nickname);
    QString evaluate(const QString &script);
    // The banner's images: "normal", "hover" or "active".
    void setBannerLook(const char *state);

    const WindowServices m_services;
    VelmarHomeWebView *m_webView = nullptr;
    HomeRequests *m_requests = nullptr;
    QWidget *m_header = nullptr;
    QPushButton *m_btnClose = nullptr;
    QPushButton *m_btnMin = nullptr;
    QPushButton *m_btnSetting = nullptr;
    QPushButton *m_btnSuggestion = nullptr;
    QPushButton *m_btnUpGrade = nullptr;
    QPushButton *m_btnWorkbench = nullptr;
    QPushButton *m_btnMyVelmar = nullptr;
    QButtonGroup *m_navigation = nullptr;
    QLabel *m_logo = nullptr;
    MyLabel *m_greeting = nullptr;
    MyWidget *m_banner = nullptr;
    MyLabel *m_bannerGif = nullptr;
    QMovie *m_bannerMovie = nullptr;
    MyLabel *m_bannerText = nullptr;
    QLabel *m_loading = nullptr;
    QLabel *m_background = nullptr;
    QString m_ownUserName;
    bool m_firstRun = false;
    bool m_countingMessages = true;
    // The XMPP login has completed and not broken since: a page loaded later hears of it.
    bool m_xmppLoggedIn = false;
    // Between the main frame's load start and its end: a call then reaches a page that is not
    // (or not yet all) there, and the end tells the page of the login instead.
    bool m_pageLoading = false;
    int m_newMessages = 0;
};

#endif
