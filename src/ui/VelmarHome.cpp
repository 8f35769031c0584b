/*
 * Builds the home page, a native header above an embedded web view, and carries calls between the
 * page's script and the rest of the client. Towards the page, callPage() and evaluate() run script
 * in the main frame; from the page, calls arrive at this widget's slots, which mostly pass them on
 * as signals. A member's picture takes several steps: the page is asked, slotGetUserImage() takes
 * its JSON, HomeRequests fetches the image and pictureArrived() sends it out. Two flags, page
 * loading and XMPP logged in, decide when the page hears of the login. Two more members, a switch
 * and a counter, drive the banner's count of new messages.
 */
#include "VelmarHome.h"

#include "DesktopOpener.h"
#include "HomeRequests.h"
#include "ImageButtonStyle.h"
#include "MyLabel.h"
#include "MyWidget.h"
#include "PageMessages.h"
#include "VelmarHomeWebView.h"
#include "controller/JingleGlue.h"
#include "controller/velmarQNetworkAccessManager.h"
#include "model/VelmarConfig.h"

#include <QButtonGroup>
#include <QDebug>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMovie>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>
#include <QWebFrame>

// The window's images live in this library's resource file; a static library has to load
// them explicitly, outside any namespace.
static void initHomeResources()
{
    Q_INIT_RESOURCE(home);
}

namespace {

// Shown at first and again after a click on the banner. The colour sits in the markup, as in the
// counted text that replaces it.
const char NoNewMessages[] = "<font color='#ffffff'>会议室暂无新消息</font>";
const char DefaultPicture[] = ":/Resources/login/login_photo.png";

// Gives a script expression, not a result; callers append the function call to it. The name goes
// in as it stands, so it must hold no quote or backslash.
QString lookup(const QString &controller)
{
    return "Velmar.__container__.lookup(\"" + controller + "\")";
}

// A button with a tool tip and an object name for the style sheet.
QPushButton *headerButton(QWidget *parent, const char *name, const QString &tip,
                          const QString &text, const QRect &geometry)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setToolTip(tip);
    button->setGeometry(geometry);
    // Neither a click nor the Tab key may move the keyboard focus here, so typing in the page goes
    // on undisturbed.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// A window button of the header, drawn by the images ":/Resources/home/<image>-*.png".
QPushButton *imageButton(QWidget *parent, const char *name, const QString &tip, const char *image,
                         const QRect &geometry)
{
    QPushButton *button = headerButton(parent, name, tip, QString(), geometry);
    button->setStyleSheet(imageButtonStyle(QStringLiteral(":/Resources/home/") + image));
    return button;
}

// The look of a navigation button: its images, its text below the picture.
QString navigationStyle(const QString &normal, const QString &hover)
{
    // The top padding of 44 leaves the lower 38 of the button's 82 pixels for the text. Passing
    // the same image name twice gives a button that does not change under the mouse.
    return QStringLiteral("QPushButton{border-image: url(:/Resources/home/%1.png);border: 1px;"
                          " outline:none; padding: 44px 0 0 0; min-width:0; color: #ffffff;}"
                          "QPushButton:hover{border-image: url(:/Resources/home/%2.png);}")
        .arg(normal, hover);
}

// Falls back to a plain 48 x 48 square when the resource cannot be read, so callers get a usable
// picture either way.
QPixmap defaultPicture()
{
    QPixmap picture(DefaultPicture);
    if (picture.isNull()) {
        picture = QPixmap(48, 48);
        picture.fill(QColor(121, 215, 255));
    }
    return picture;
}

} // namespace

// The glue, the configuration and the opener are used without a null test, here and in later
// slots, so they must be set and must outlive this widget. The glue must already know the user,
// since the greeting and the own user name are taken from it here.
VelmarHome::VelmarHome(const WindowServices &services, QWidget *parent)
    : QWidget(parent), m_services(services)
{
    setObjectName("VelmarHome");
    setAutoFillBackground(true);
    resize(998, 686);

    m_background = new QLabel(this);
    m_background->setObjectName("labWebViewContent");
    m_background->setGeometry(0, 100, 998, 586);
    buildHeader();

    // The view and the picture requests share the glue's network manager, and with it the session
    // cookie of the login.
    velmarQNetworkAccessManager *manager = m_services.glue->networkManager();
    m_webView = new VelmarHomeWebView(m_services.pagesFolder, m_services.opener, manager, this);
    m_webView->setObjectName("widVelmarhome");
    // Inset by one pixel in the 998 x 686 window: 1 + 996 leaves a column at the right and 100 +
    // 585 = 685 leaves a row at the bottom, where the background label shows.
    m_webView->setGeometry(1, 100, 996, 585);
    // The page's script finds these objects by name, so the two names, and the slots that the page
    // calls on this widget, can change only together with the page.
    m_webView->setScriptObjects({{"velmarconfig", m_services.config}, {"velmarhomewebview", this}});

    // A child of the view, not of this widget, so it covers the page and moves along when the view
    // is put into another window.
    m_loading = new QLabel(QStringLiteral("正在加载..."), m_webView);
    m_loading->setObjectName("labLoading");
    m_loading->setGeometry(0, 0, 996, 585);
    m_loading->setAlignment(Qt::AlignCenter);
    m_loading->setStyleSheet("font: 75 24pt \"宋体\";\ncolor: rgb(121, 215, 255);");

    JingleGlue *glue = m_services.glue;
    // The request function captures the glue pointer itself, not this widget, so HomeRequests
    // needs no access to the window to send a form.
    m_requests = new HomeRequests(
        m_services.config,
        [glue](const QString &path, const QUrlQuery &form, funHttpSuccessCallback success,
               funHttpErrorCallback error) { glue->httpRequest(path, form, success, error); },
        manager, this);
    connect(m_requests, &HomeRequests::sigChatLog, this, &VelmarHome::sigNotifyChatRoomChatLog);
    connect(m_requests, &HomeRequests::sigChatLogFinished, this,
            &VelmarHome::sigNotifyChatRoomChatLogFinished);
    connect(m_requests, &HomeRequests::sigPicture, this, &VelmarHome::pictureArrived);
    // Starts the picture path over: the page is asked for the member's data once more.
    connect(m_requests, &HomeRequests::sigAskPageAgain, this, &VelmarHome::sigGetMemberIcon);

    setGreeting(glue->nickname());
    // Compared in slotGetUserImage() to recognise the user's own entry among the members.
    m_ownUserName = glue->userName();
    m_firstRun = m_services.config->isFirstRun();

    auto *shortcut = new QShortcut(QKeySequence("Ctrl+Shift+V"), this);
    connect(shortcut, &QShortcut::activated, this, &VelmarHome::slotShowVerNumber);

    // The main frame's own load only: a frame inside the page starts no new document.
    QWebFrame *frame = m_webView->page()->mainFrame();
    connect(frame, &QWebFrame::loadStarted, this, [this] { m_pageLoading = true; });
    // A login reported during the load was only noted, and a newly loaded document knows nothing
    // of an earlier one, so the page is told here. The loading flag must be cleared first, or
    // notifyXMPPLoginFinished() would hold the call back again. A failed load counts as finished
    // too.
    connect(frame, &QWebFrame::loadFinished, this, [this](bool) {
        m_pageLoading = false;
        if (m_xmppLoggedIn)
            notifyXMPPLoginFinished();
    });
    // Last, so that the script objects, the request object and the load handlers are in place
    // before the page starts.
    m_webView->loadPage();
}

VelmarHome::~VelmarHome()
{
    // The view stops its page when it goes, and reports that load as finished: it must not
    // reach this window, which is half gone once the base class deletes the children.
    disconnect(m_webView, nullptr, this, nullptr);
    disconnect(m_webView->page(), nullptr, this, nullptr);
    disconnect(m_webView->page()->mainFrame(), nullptr, this, nullptr);
    // Deleted here, while this object is still whole, and whichever window holds the view at the
    // moment. A window that borrowed the view must therefore not have deleted it.
    delete m_webView;
}

void VelmarHome::buildHeader()
{
    // Must come first: the style sheets, the pictures and the animation below name files in these
    // resources.
    initHomeResources();
    m_header = new QWidget(this);
    m_header->setObjectName("widHomeHeader");
    m_header->setGeometry(0, 0, 998, 100);
    m_header->setAttribute(Qt::WA_StyledBackground);
    m_header->setStyleSheet("#widHomeHeader{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,"
                            "stop:0 #2f6fb3,stop:1 #3a7fc8);}");

    // The five window buttons stand 31 pixels apart, 30 wide with a gap of one: 840, 871, 902,
    // 933, 964. They are siblings of the header strip and made after it, so they lie on top of it.
    m_btnClose = imageButton(this, "btnHomeClose", QStringLiteral("关闭"), "close", {964, 0, 30, 30});
    m_btnMin = imageButton(this, "btnHomeMin", QStringLiteral("最小化"), "min", {933, 0, 30, 30});
    m_btnSetting =
        imageButton(this, "btnHomeSetting", QStringLiteral("设置"), "setting", {840, 0, 30, 30});
    m_btnSuggestion = imageButton(this, "btnSuggestion", QStringLiteral("反馈与建议"), "suggestion",
                                  {871, 0, 30, 30});
    m_btnUpGrade = imageButton(this, "btnUpGrade", QStringLiteral("检测最新版本并自动更新"),
                               "upgrade", {902, 0, 30, 30});
    m_btnWorkbench = headerButton(this, "btnWorkbench", QString(), QStringLiteral("工作台"),
                                  {197, 18, 84, 82});
    m_btnMyVelmar = headerButton(this, "btnMyVelmar", QString(), QStringLiteral("我的墨舟"),
                                 {297, 18, 84, 82});
    m_btnWorkbench->setCheckable(true);
    m_btnMyVelmar->setCheckable(true);
    // Exclusive, so checking one navigation button unchecks the other; setWorkbenchLook() relies
    // on this and checks only the chosen one.
    m_navigation = new QButtonGroup(this);
    m_navigation->setExclusive(true);
    m_navigation->addButton(m_btnWorkbench);
    m_navigation->addButton(m_btnMyVelmar);
    setWorkbenchLook(true);

    m_logo = new QLabel(QStringLiteral("墨舟"), this);
    m_logo->setObjectName("labVelmarLogo");
    m_logo->setGeometry(24, 25, 142, 52);
    m_logo->setStyleSheet("font: 75 22pt; color: rgb(121, 215, 255);");

    m_greeting = new MyLabel(this);
    m_greeting->setObjectName("labHomeUsername");
    m_greeting->setGeometry(590, 0, 241, 27);
    m_greeting->setFont(QFont(QStringLiteral("宋体"), 10));
    m_greeting->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    m_banner = new MyWidget(this);
    m_banner->setObjectName("widEnterChatroom");
    m_banner->setGeometry(788, 43, 195, 44);
    m_bannerGif = new MyLabel(m_banner);
    m_bannerGif->setObjectName("labEnterChatroomGif");
    m_bannerGif->setGeometry(1, 1, 33, 42);
    m_bannerGif->setAttribute(Qt::WA_TranslucentBackground);
    m_bannerGif->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_bannerMovie = new QMovie(QStringLiteral(":/Resources/home/进入聊天室.gif"), QByteArray(), this);
    m_bannerGif->setMovie(m_bannerMovie);
    m_bannerMovie->start();
    m_bannerText = new MyLabel(m_banner);
    m_bannerText->setObjectName("labEnterChatroom");
    m_bannerText->setGeometry(36, 1, 153, 42);
    m_bannerText->setAttribute(Qt::WA_TranslucentBackground);
    m_bannerText->setAlignment(Qt::AlignCenter);
    m_bannerText->setText(NoNewMessages);
    // Stays hidden until the user enters a room from the page, returns home, or
    // setEnterChatroomVisible() shows it.
    m_banner->hide();
    // Sets the normal image once by hand, as no mouse movement has done so yet.
    slotLabEnterChatroomLeave();

    connect(m_btnClose, &QPushButton::clicked, this, &VelmarHome::slotBtnCloseClicked);
    connect(m_btnMin, &QPushButton::clicked, this, &VelmarHome::slotBtnMinClicked);
    connect(m_btnWorkbench, &QPushButton::clicked, this, &VelmarHome::slotBtnWorkbenchClicked);
    connect(m_btnMyVelmar, &QPushButton::clicked, this, &VelmarHome::slotBtnMyvelmarClicked);
    connect(m_btnSuggestion, &QPushButton::clicked, this, &VelmarHome::slotSuggestionClicked);
    connect(m_btnUpGrade, &QPushButton::clicked, this, &VelmarHome::sigUpGrade);
    connect(m_banner, &MyWidget::sigMouseMoveIn, this, &VelmarHome::slotLabEnterChatroomIn);
    connect(m_banner, &MyWidget::sigMouseMoveOut, this, &VelmarHome::slotLabEnterChatroomLeave);
    // The two labels cover nearly the whole banner and receive the mouse presses there, so both
    // are connected. The hover look comes from the banner itself.
    for (MyLabel *label : {m_bannerGif, m_bannerText}) {
        connect(label, &MyLabel::pressed, this, &VelmarHome::slotLabEnterChatroomPressed);
        connect(label, &MyLabel::clicked, this, &VelmarHome::slotLabEnterChatroomClicked);
    }
    connect(m_greeting, &MyLabel::mouseMoveIn, this, &VelmarHome::slotLabHomeUsernameMouseMoveIn);
    connect(m_greeting, &MyLabel::mouseMoveLeave, this,
            &VelmarHome::slotLabHomeUsernameMouseMoveLeave);
    connect(m_greeting, &MyLabel::clicked, this, &VelmarHome::slotLabHomeUsernameClicked);
}

// The chosen button carries its hover image in both states, so it looks selected with or without
// the mouse. setChecked() does not emit clicked(), so this changes only the look and never sends
// the page elsewhere; callers do that themselves.
void VelmarHome::setWorkbenchLook(bool workbench)
{
    if (workbench) {
        m_btnWorkbench->setStyleSheet(navigationStyle("workbench-hover", "workbench-hover"));
        m_btnMyVelmar->setStyleSheet(navigationStyle("myvelmar-normal", "myvelmar-hover"));
    } else {
        m_btnWorkbench->setStyleSheet(navigationStyle("workbench-normal", "workbench-hover"));
        m_btnMyVelmar->setStyleSheet(navigationStyle("myvelmar-hover", "myvelmar-hover"));
    }
    (workbench ? m_btnWorkbench : m_btnMyVelmar)->setChecked(true);
}

void VelmarHome::setGreeting(const QString &nickname)
{
    // Plain text: a nickname is the service's data, never markup.
    m_greeting->setTextFormat(Qt::PlainText);
    m_greeting->setText(QStringLiteral("您好,%1").arg(nickname));
}

// Returns the text with its font markup, not just the words on screen.
QString VelmarHome::enterChatroomText() const
{
    return m_bannerText->text();
}

// A script that fails or yields nothing gives an empty string.
QString VelmarHome::evaluate(const QString &script)
{
    return m_webView->page()->mainFrame()->evaluateJavaScript(script).toString();
}

QVariant VelmarHome::callPage(const QString &controller, const QString &function,
                              const QStringList &arguments)
{
    // Each argument becomes a script literal, so quotes or code in a user's text stay data. The
    // controller and function names are not escaped and must be fixed names. For example,
    // "controller:application", "sendInfo2Client" and one argument give
    // Velmar.__container__.lookup("controller:application").sendInfo2Client(literal); an empty
    // list gives "()".
    QStringList literals;
    for (const QString &argument : arguments)
        literals << PageMessages::scriptLiteral(argument);
    // Runs synchronously: the page's script may call slots of this widget before this returns, so
    // callers should set their own state first where those slots read it.
    return m_webView->page()->mainFrame()->evaluateJavaScript(
        lookup(controller) + "." + function + "(" + literals.join(",") + ")");
}

void VelmarHome::loadCurrentUser()
{
    // A load that ends from now on no longer reports a login, until notifyXMPPLoginFinished() is
    // called again.
    m_xmppLoggedIn = false;
    callPage("controller:main", "loadCurrentUser");
}

void VelmarHome::notifyXMPPLoginFinished()
{
    // Set before the test, because during a load this flag is all that is kept; the loadFinished
    // handler then makes the call.
    m_xmppLoggedIn = true;
    if (!m_pageLoading)
        callPage("controller:main", "notifyXMPPLoginFinished");
}

void VelmarHome::enterChatroomPage()
{
    callPage("controller:application", "EnterChatroom");
}

void VelmarHome::closeChatroomPage()
{
    callPage("controller:application", "CloseChatroom");
}

void VelmarHome::returnHomePage()
{
    // Messages count as new only from here on, while the user is away from the room, until the
    // banner is clicked or a room is entered from the page.
    m_countingMessages = true;
    m_banner->show();
    callPage("controller:application", "ReturnHome");
}

void VelmarHome::setFirstRun()
{
    qDebug() << callPage("controller:application", "firstRunApplication");
}

QString VelmarHome::getJsVersion()
{
    return evaluate("Common.getJsVer()");
}

void VelmarHome::loadHomePage()
{
    // The login flag is kept, so the fresh document is told of an existing XMPP login when it has
    // loaded.
    m_webView->loadPage();
    m_webView->show();
}

void VelmarHome::takeBackWebView()
{
    // A new parent hides a widget and moves it to the corner, so the geometry from the constructor
    // and the visibility have to be restored.
    m_webView->setParent(this);
    m_webView->setGeometry(1, 100, 996, 585);
    m_webView->show();
}

void VelmarHome::setEnterChatroomVisible(bool visible)
{
    // Changes the visibility only; the counting of messages goes on or stays off as before.
    m_banner->setVisible(visible);
}

// ---- the page interface ----------------------------------------------------------------

void VelmarHome::sigGetMemberIcon(const QString &userId)
{
    // The call's own return value is dropped; a member's data come in through slotGetUserImage().
    callPage("controller:application", "sendInfo2Client", {userId});
}

void VelmarHome::slotGetUserImage(const QString &json)
{
    // Sent once, with the first report from the page. This stands before the JSON check, so a
    // report that cannot be read uses it up as well.
    if (m_firstRun) {
        setFirstRun();
        m_firstRun = false;
    }
    PageMessages::MemberPicture picture;
    if (!PageMessages::parseMemberPicture(json, &picture))
        return;
    // Gives the member the default icon at once, so there is something to show while the real
    // picture is fetched; pictureArrived() replaces it.
    emit sigSetMemberIcon(picture.userName, QIcon(defaultPicture()), picture.nickname);
    // An empty own name must match nobody, or an entry without a user name would change the
    // greeting. For the user's own entry, the greeting, the glue and the listeners take the new
    // nickname together.
    if (!m_ownUserName.isEmpty() && picture.userName == m_ownUserName) {
        setGreeting(picture.nickname);
        m_services.glue->setNickname(picture.nickname);
        emit sigSetNickName(picture.nickname);
    }
    m_requests->requestPicture(picture);
}

void VelmarHome::pictureArrived(const QString &userName, const QImage &image,
                                const QString &nickname)
{
    // A null image is replaced by the default picture, so receivers of both signals need no test
    // of their own.
    QPixmap picture = image.isNull() ? defaultPicture() : QPixmap::fromImage(image);
    emit sigSetMemberPixmap(userName, picture);
    emit sigSetMemberIcon(userName, QIcon(picture), nickname);
}

void VelmarHome::slotBtnCloseClicked()
{
    emit sigBtnCloseClicked();
}

void VelmarHome::slotBtnMinClicked()
{
    emit sigBtnMinClicked();
}

void VelmarHome::slotBtnWorkbenchClicked()
{
    setWorkbenchLook(true);
    callPage("controller:application", "moveToMainpage");
}

void VelmarHome::slotBtnMyvelmarClicked()
{
    setWorkbenchLook(false);
    callPage("controller:application", "moveToMyVelmar");
}

void VelmarHome::slotBtnEnterChatroomClicked()
{
    emit sigGoChatroom();
}

void VelmarHome::slotWebEnterChatroom(const QString &roomId)
{
    // Goes out before the chat log is requested, so directly connected receivers have dealt with
    // the room by then. Counting stops because the user is now in the room.
    emit sigEnterChatroom(roomId);
    m_requests->requestChatLog(roomId);
    m_countingMessages = false;
    m_banner->show();
}

void VelmarHome::slotVelmarHomeMemberEnteredOrExited(bool, const QString &) {}

void VelmarHome::slotOpenUrl(const QString &text)
{
    // Strict parsing does not repair malformed text. Whatever isWebAddress() refuses is logged and
    // dropped, so it does not reach the desktop's opener.
    const QUrl url(text, QUrl::StrictMode);
    if (!DesktopOpener::isWebAddress(url)) {
        qDebug() << "not opened:" << text;
        return;
    }
    m_services.opener->openUrl(url);
}

void VelmarHome::slotOpenUrl_Website(const QString &path)
{
    // Server address and path are joined as they stand, with no slash added, and the result passes
    // the same check as any other address.
    slotOpenUrl(m_services.config->getServer_http_() + path);
}

void VelmarHome::slotSuggestionClicked()
{
    callPage("controller:application", "startSuggestion");
}

void VelmarHome::slotUpdateBtnWorkbenchFromWeb()
{
    // For a page that has already moved: only the button follows. Calling the page here, as the
    // click slot does, would send it there a second time.
    setWorkbenchLook(true);
}

void VelmarHome::slotUpdateBtnMyvelmarFromWeb()
{
    setWorkbenchLook(false);
}

void VelmarHome::slotNotifyFullScreenToWeb(bool full, int &result)
{
    bool ok = false;
    // The boolean is written into the script because callPage() takes its arguments as strings.
    // The caller gets the page's number through |result|, and 0 when the answer is no number.
    result = m_webView->page()
                 ->mainFrame()
                 ->evaluateJavaScript(lookup("controller:application")
                                      + (full ? ".notifyFullScreenToWeb(true)"
                                              : ".notifyFullScreenToWeb(false)"))
                 .toInt(&ok);
    if (!ok)
        result = 0;
}

void VelmarHome::slotGetTimeFromWeb(const QString &text)
{
    emit sigSendTimeToDispaly(text);
}

void VelmarHome::slotEndTimeFromWeb(const QString &text)
{
    emit sigSendTimeToEnd(text);
}

void VelmarHome::slotExit()
{
    if (m_webView->page())
        callPage("controller:application", "exit");
}

void VelmarHome::slotHttpReloginRequired()
{
    qInfo() << "Http network connection breakdown!";
    // The web session's loss is reported on channel 0; nothing is retried here.
    m_services.glue->notifyConnectionBreakdown(0);
}

void VelmarHome::slotNotifyChatroomMessageFromWeb(const QString &text)
{
    emit sigNotifyChatroomMessageFromHome(text);
    emit sigNotifyChatroomMsgTipsFromWeb(QString());
}

void VelmarHome::slotLabHomeUsernameClicked()
{
    {
        // Holds back the button's toggled() signal while the look changes. The inner braces end
        // this before the page is called.
        const QSignalBlocker blocker(m_btnMyVelmar);
        setWorkbenchLook(false);
    }
    callPage("controller:application", "moveToMyselfInfo");
}

void VelmarHome::slotLabHomeUsernameMouseMoveIn()
{
    m_greeting->setStyleSheet("color:blue;");
}

void VelmarHome::slotLabHomeUsernameMouseMoveLeave()
{
    m_greeting->setStyleSheet("color:#e5f5ff");
}

void VelmarHome::slotSendMsg2Client(const QString &json)
{
    emit sigNotifyVelmarMsgTips(json);
}

void VelmarHome::slotShowWebPageInChatroom(bool show, int index)
{
    emit sigShowWebPage(show, index);
}

void VelmarHome::slotShowWebPageInChatroom(bool show)
{
    // The short form for callers without an index; same as index 0.
    emit sigShowWebPage(show, 0);
}

void VelmarHome::slotNotifySetPreferencesToWeb(const QString &a, const QString &b,
                                               const QString &c)
{
    callPage("controller:systemSetting", "notifySetPreferencesToWeb", {a, b, c});
}

void VelmarHome::slotLoadingFinished()
{
    // The page decides when the loading text goes: loadFinished does not hide it, and
    // loadHomePage() does not bring it back.
    m_loading->hide();
}

void VelmarHome::slotHomeReady()
{
    emit sigHomeReady();
}

void VelmarHome::slotChatroomReady()
{
    emit sigChatroomReady();
}

void VelmarHome::slotUpdateVelmar(bool) {}

void VelmarHome::slotChatroomFileShareReload(const QString &meetingid, const QString &uploader,
                                             const QString &filename)
{
    emit sigNotifyChatroomFileShareReload(meetingid, uploader, filename);
}

void VelmarHome::setBannerLook(const char *state)
{
    // |state| completes an image name: "hover" gives enterChatroom-hover.png. The callers use
    // hover, normal and active. The selector names the banner, so the labels inside do not get the
    // image too.
    m_banner->setStyleSheet(
        QStringLiteral("#widEnterChatroom{border-image: url(:/Resources/home/enterChatroom-%1.png)}")
            .arg(QLatin1String(state)));
}

void VelmarHome::slotLabEnterChatroomIn()
{
    setBannerLook("hover");
}

void VelmarHome::slotLabEnterChatroomLeave()
{
    setBannerLook("normal");
}

void VelmarHome::slotLabEnterChatroomPressed()
{
    setBannerLook("active");
}

void VelmarHome::slotLabEnterChatroomClicked()
{
    // Switched off before the signal, so messages that arrive while the room is being shown are
    // not counted. The number and the text are then reset together, so the next count starts at 1.
    m_countingMessages = false;
    emit sigGoChatroom();
    m_newMessages = 0;
    m_bannerText->setText(NoNewMessages);
}

void VelmarHome::slotNotifyNumOfChatroomReceivedMsg()
{
    // Messages seen in the room itself are not new. After returnHomePage() with a count of 0, two
    // calls show 1 and then 2.
    if (!m_countingMessages)
        return;
    ++m_newMessages;
    m_bannerText->setText(QStringLiteral("<font color='#ffffff'>会议室有 <font "
                                         "color='#f2ff00'><b>%1</b></font> 条新消息</font>")
                              .arg(m_newMessages));
}

void VelmarHome::slotShowVerNumber()
{
    // The three versions have separate sources: the configuration, a constant written here, and
    // the page's script, whose line stays empty when the page gives no answer. The box is modal,
    // but events go on being handled while it is open.
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("版本信息"),
                    QStringLiteral("产品版本：") + m_services.config->getVersion()
                        + QStringLiteral("\n执行文件版本：") + "V0.2.0022"
                        + QStringLiteral("\nJS版本：") + getJsVersion(),
                    QMessageBox::Ok, this, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.exec();
}

QString VelmarHome::getUserName()
{
    return m_services.glue->userName();
}

QString VelmarHome::getPassword()
{
    return QString();
}

void VelmarHome::slotLoginFinished()
{
    // Concerns the web login alone: the XMPP flag is not touched. The preferences are requested
    // before the listeners hear of the login.
    m_requests->requestPreferences();
    emit sigHttpLoginFinished();
}

void VelmarHome::slotHttpErrorResponse(const QString &) {}
