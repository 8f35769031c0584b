/*
 * Signs the user in through a dialog that first asks the service about the client's version and
 * then, on request, posts the name and password to the same address. Both checks go out through
 * sendCheck(); their answers come back by mailbox to readMail() on the GUI thread, and
 * slotStateChange() acts on the code according to m_phase. A differing version leads through
 * offerUpdate() to a download, whose end closes the dialog. The update program itself is started
 * by the destructor, from m_phase and m_updateMode.
 */
#include "ui/Login.h"

#include "controller/JingleGlue.h"
#include "model/VelmarConfig.h"
#include "platform/Process.h"
#include "ui/DeleteUserPushButton.h"
#include "ui/ImageButtonStyle.h"
#include "platform/Mailbox.h"
#include "ui/MsgBox.h"
#include "ui/MyLineEdit.h"
#include "ui/UpdateDownload.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QMovie>
#include <QSocketNotifier>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrlQuery>

#include <exception>

// The dialog's images live in this library's resource file; a static library has to load
// them explicitly, outside any namespace.
static void initLoginResources()
{
    Q_INIT_RESOURCE(login);
}

namespace {

const char kCheckPath[] = "/user/pre-login-check.json";
const char kVersionCheckUser[] = "versionCheck";
const char kNamesFile[] = "Config/user.ini";
const char kPackageFile[] = "update.zip";
const char kProgramFile[] = "velmar_update";
const char kUpdateProgram[] = "update";

const char kEmptyFields[] = "用户名或者密码不能为空";
const char kWrongPassword[] = "用户名或者密码错误";
const char kTimedOut[] = "服务器连接超时";
const char kNetworkFault[] = "登录异常，请检查网络连接或稍候再试";
const char kCodePrefix[] = "异常代码";
const char kUpdating[] = "版本自动更新中";
const char kUpdateTitle[] = "升级确认";
const char kNoUpdateProgram[] =
    "<p>升级包已通过签名校验并保存在数据目录中，但还没有可以安装它的升级程序</p>";
const char kDownloadFailed[] = "<p>升级文件下载失败，没有保存任何文件</p>";
const char kBadSignature[] = "<p>升级文件未通过签名校验，已被丢弃</p>";
const char kNoKey[] = "<p>没有配置升级签名密钥，无法校验升级文件，没有保存任何文件</p>";
const char kCreateFailed[] = "<p>无法在数据目录中保存升级文件</p>";

const char kDeleteButtonStyle[] =
    "QPushButton{border-image: url(:/Resources/login/deleteNumber-normal.png);border:0;outline:0;}"
    "QPushButton:hover{border-image: url(:/Resources/login/deleteNumber-hover.png);border:0;outline:0;}"
    "QPushButton:pressed{border-image: url(:/Resources/login/deleteNumber-active.png);border:0;outline:0;}";

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

QPushButton *makeButton(QWidget *parent, const char *name, const QRect &geometry,
                        const QString &label, bool focus)
{
    auto *button = new QPushButton(label, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    // In a QDialog, push buttons are auto-default unless told otherwise, and Enter clicks such a
    // button. With that off, Enter in the password field acts only through returnPressed, which is
    // connected to slotLogin().
    button->setAutoDefault(false);
    button->setDefault(false);
    if (!focus)
        button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

// An answer of a check, left by its callback (controller thread) for the GUI thread.
struct Login::Letter {
    // The value of m_request when the check was sent; compared with the current one to recognise
    // an outdated answer.
    int request;
    bool failed;
    // Left default-constructed when failed is true.
    LoginAnswer answer;
};

LoginContext LoginContext::make(VelmarConfig *config, JingleGlue *glue,
                                QNetworkAccessManager *network, const QString &dataFolder,
                                const QString &programFolder)
{
    LoginContext context;
    context.config = config;
    context.glue = glue;
    context.network = network;
    // The sender calls glue directly, so glue must not be null and must live for as long as the
    // dialog can send a check.
    context.sendRequest = [glue](const QString &path, const QUrlQuery &form,
                                 funHttpSuccessCallback success, funHttpErrorCallback error) {
        glue->httpRequest(path, form, std::move(success), std::move(error));
    };
    context.dataFolder = dataFolder;
    context.programFolder = programFolder;
    context.makeTimer = [](QObject *parent) { return new QTimer(parent); };
    context.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    context.startProgram = [](const QString &program, const QStringList &arguments,
                              const QString &workingFolder) {
        // Program, arguments and folder are turned into the byte encoding the system uses for file
        // names, since they carry paths.
        std::vector<std::string> args;
        for (const QString &argument : arguments)
            args.push_back(QFile::encodeName(argument).toStdString());
        Process process(QFile::encodeName(program).toStdString(), args);
        process.setWorkingDirectory(QFile::encodeName(workingFolder).toStdString());
        // A failed start becomes a logged reason and false. Login calls this from its destructor,
        // where an exception that got out would end the whole application.
        try {
            process.start();
        } catch (const std::exception &e) {
            qWarning("velmar: %s", e.what());
            return false;
        }
        return true;
    };
    return context;
}

Login::Login(const LoginContext &context, QWidget *parent)
    : QDialog(parent),
      m_context(context),
      m_names(context.dataFolder + kNamesFile),
      m_mailbox(std::make_shared<Mailbox<Letter>>())
{
    initLoginResources();
    qRegisterMetaType<LoginAnswer>("LoginAnswer");
    // A context filled in by hand may leave out makeTimer, openUrl and startProgram, which are
    // tested before use. config and sendRequest are needed at once: the constructor reads the one
    // and, through checkVersion(), calls the other.
    if (!m_context.makeTimer)
        m_context.makeTimer = [](QObject *parent) { return new QTimer(parent); };

    buildWidgets();

    m_version = m_context.config->getVersion();
    m_httpsBase = m_context.config->getServer_https();
    connect(m_btnLogin, &QPushButton::clicked, this, &Login::slotLogin);
    connect(m_edtPassword, &QLineEdit::returnPressed, this, &Login::slotLogin);
    // The notifier watches the mailbox's descriptor from the GUI thread's event loop, so
    // readMail() and all it calls run on the GUI thread although the letters are posted from
    // another.
    auto *mail = new QSocketNotifier(m_mailbox->fd(), QSocketNotifier::Read, this);
    connect(mail, &QSocketNotifier::activated, this, &Login::readMail);
    m_waitTimer = m_context.makeTimer(this);
    m_waitTimer->setSingleShot(true);
    m_waitTimer->setInterval(WaitMs);
    connect(m_waitTimer, &QTimer::timeout, this, &Login::slotWaitTimeout);
    m_movie = new QMovie(QStringLiteral(":/Resources/login/login_movie.gif"), QByteArray(), this);
    m_labMovie->setMovie(m_movie);

    m_userList->hide();
    loadUserList();
    raise();
    activateWindow();
    // Comes last because it uses m_version, the wait timer, the movie and the widgets. Even an
    // immediate answer stays in the mailbox until the event loop runs, so no answer is handled
    // inside the constructor.
    checkVersion();
}

Login::~Login()
{
    // Callbacks still pending own the mailbox through their shared pointer. They can therefore
    // outlive the dialog and still post to an existing object.
    m_mailbox->close();
    delete m_download; // a running download stops and leaves nothing behind
    m_download = nullptr;
    m_movie->stop();
    m_waitTimer->stop();

    // Only an update whose download ended verified starts.
    QString program;
    QStringList arguments;
    QString folder;
    // Any other phase counts as no update, so a login or a download given up midway starts
    // nothing, whatever m_updateMode still holds.
    const int mode = m_phase == DownloadEnded ? m_updateMode : NoUpdate;
    if (mode == Package) {
        // The update program installs the package from the data folder it is given.
        program = updateProgramPath();
        arguments << m_context.dataFolder;
        folder = QFileInfo(program).absolutePath();
    } else if (mode == FullProgram) {
        program = m_context.dataFolder + kProgramFile;
        folder = m_context.dataFolder;
    }
    if (!program.isEmpty() && m_context.startProgram)
        m_context.startProgram(program, arguments, folder);
}

void Login::buildWidgets()
{
    setObjectName(QStringLiteral("Login"));
    setWindowTitle(QStringLiteral("Login"));
    resize(398, 288);
    setFixedSize(398, 288);
    setWindowFlags(Qt::WindowFlags(0xC800));
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowIcon(QIcon(QStringLiteral(":/Resources/velmar.ico")));

    // The dialog itself is translucent, so this child paints the visible background. Being created
    // first, it lies beneath the sibling widgets made after it.
    m_background = new QWidget(this);
    m_background->setObjectName(QStringLiteral("widLoginBG"));
    m_background->setGeometry(0, 0, 398, 288);
    m_background->setAttribute(Qt::WA_StyledBackground);
    m_background->setStyleSheet(QStringLiteral(
        "#widLoginBG{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #3a7fc8,"
        "stop:0.35 #eaf2fb,stop:1 #f7f9fc);border:1px solid #2f6fb3;border-radius:4px;}"));

    m_btnClose = makeButton(this, "btnLoginClose", QRect(365, 4, 29, 22), QString(), false);
    m_btnClose->setToolTip(QStringLiteral("关闭"));
    m_btnClose->setStyleSheet(imageButtonStyle(QStringLiteral(":/Resources/login/close")));
    m_btnMin = makeButton(this, "btnLoginMin", QRect(335, 4, 29, 22), QString(), false);
    m_btnMin->setToolTip(QStringLiteral("最小化"));
    m_btnMin->setStyleSheet(imageButtonStyle(QStringLiteral(":/Resources/login/min")));
    m_btnLogin = makeButton(this, "btnLogin", QRect(94, 223, 210, 34), QStringLiteral("登  录"), true);

    m_labInfo = new QLabel(this);
    m_labInfo->setObjectName(QStringLiteral("labInfo"));
    m_labInfo->setGeometry(6, 258, 386, 24);
    m_labInfo->setAlignment(Qt::AlignCenter);

    m_labMovie = new QLabel(this);
    m_labMovie->setObjectName(QStringLiteral("labMovie"));
    m_labMovie->setGeometry(120, 140, 138, 51);
    m_labMovie->setAlignment(Qt::AlignCenter);

    m_container = new QWidget(this);
    m_container->setObjectName(QStringLiteral("widContainer"));
    m_container->setGeometry(50, 112, 321, 111);

    m_progressBar = new QProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setGeometry(80, 165, 271, 16);
    // Centres the bar and replaces the x given above: (398 - 271) / 2 = 63 in integer division,
    // with y kept at 165.
    m_progressBar->move((width() - m_progressBar->width()) / 2, m_progressBar->y());
    m_progressBar->hide();

    QFont font(QStringLiteral("宋体"), 10);
    auto *labId = new QLabel(QStringLiteral("账号"), m_container);
    labId->setObjectName(QStringLiteral("labID"));
    labId->setGeometry(10, 10, 35, 30);
    labId->setFont(font);
    auto *labPw = new QLabel(QStringLiteral("密码"), m_container);
    labPw->setObjectName(QStringLiteral("labPW"));
    labPw->setGeometry(10, 50, 35, 30);
    labPw->setFont(font);

    m_edtUserName = new MyLineEdit(m_container);
    m_edtUserName->setObjectName(QStringLiteral("edtusername"));
    m_edtUserName->setGeometry(44, 10, 187, 30);
    m_edtUserName->setFont(font);

    m_btnSelectUser = makeButton(m_container, "btnSelectUser", QRect(230, 10, 25, 30),
                                 QStringLiteral("▾"), false);
    // Being checkable, the button passes its new state with clicked(): true opens the name list
    // and false closes it.
    m_btnSelectUser->setCheckable(true);

    m_edtPassword = new QLineEdit(m_container);
    m_edtPassword->setObjectName(QStringLiteral("edtpassword"));
    m_edtPassword->setGeometry(44, 50, 210, 30);
    m_edtPassword->setFont(font);
    m_edtPassword->setEchoMode(QLineEdit::Password);

    // The list covers y 40 to 110 of the container and so overlaps the password field at 50 to 79.
    // It is created after that field, which stacks it on top when shown.
    m_userList = new QListWidget(m_container);
    m_userList->setObjectName(QStringLiteral("tblUserNameList"));
    m_userList->setGeometry(44, 40, 210, 71);
    m_userList->setMouseTracking(true);

    QFont small;
    small.setPixelSize(11);
    m_btnFindPW = makeButton(m_container, "btnFindPW", QRect(265, 59, 50, 12),
                             QStringLiteral("找回密码"), false);
    m_btnFindPW->setFont(small);
    m_btnFindPW->setFlat(true);
    m_btnRegister = makeButton(m_container, "btnRegister", QRect(265, 19, 50, 12),
                               QStringLiteral("注册账号"), false);
    m_btnRegister->setFont(small);
    m_btnRegister->setFlat(true);

    setTabOrder(m_edtUserName, m_edtPassword);
    setTabOrder(m_edtPassword, m_btnLogin);
    setTabOrder(m_btnLogin, m_btnSelectUser);
    setTabOrder(m_btnSelectUser, m_userList);
    m_edtUserName->setFocus();

    connect(m_btnClose, &QPushButton::clicked, this, &Login::slotBtnLoginCloseClicked);
    connect(m_btnMin, &QPushButton::clicked, this, &Login::slotBtnLoginMinClicked);
    connect(m_btnSelectUser, &QPushButton::clicked, this, &Login::slotBtnSelectUserClicked);
    connect(m_userList, &QListWidget::itemClicked, this, &Login::slotItemClicked);
    connect(m_btnRegister, &QPushButton::clicked, this, &Login::slotBtnRegisterClicked);
    connect(m_btnFindPW, &QPushButton::clicked, this, &Login::slotBtnFindPWClicked);
}

// Hashes the UTF-8 bytes and returns 32 lowercase hex digits, so the result does not depend on the
// local encoding.
QString Login::str2Md5(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// --- the two checks -------------------------------------------------------------------------

void Login::checkVersion()
{
    // The phase is what tells the two checks apart later: slotStateChange() reads the same code
    // differently in VersionCheck and in LoginCheck.
    m_phase = VersionCheck;
    sendCheck(QLatin1String(kVersionCheckUser),
              str2Md5(m_context.config->versionCheckPassword()), true);
}

void Login::slotLogin()
{
    // Busy with a check or a download: the button is disabled, and Enter does nothing either.
    if (!m_btnLogin->isEnabled())
        return;
    m_userName = m_edtUserName->text().trimmed();
    m_password = m_edtPassword->text().trimmed();
    if (m_userName.isEmpty() || m_password.isEmpty()) {
        m_labInfo->setText(text(kEmptyFields));
        return;
    }
    // From here the member holds the hash of the trimmed password, which is the form that both the
    // glue and the check receive.
    m_password = str2Md5(m_password);
    if (m_context.glue)
        m_context.glue->setUserInfo(m_userName, m_password);
    m_phase = LoginCheck;
    sendCheck(m_userName, m_password, false);
}

void Login::sendCheck(const QString &user, const QString &passwordHash, bool versionCheck)
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("username"), user);
    form.addQueryItem(QStringLiteral("password"), passwordHash);
    form.addQueryItem(QStringLiteral("version"), m_version);
    if (versionCheck)
        form.addQueryItem(QStringLiteral("reconnect"), QStringLiteral("true"));

    // Ties an answer to its check. If check 1 times out and the user then logs in as check 2, a
    // late answer to 1 no longer equals m_request and is dropped. The local copies let the
    // callbacks do without the dialog, which may be gone when they run.
    const int request = ++m_request;
    const QString clientVersion = m_version;
    std::shared_ptr<Mailbox<Letter>> mailbox = m_mailbox;
    // A single-shot timer started again counts from zero, so each check gets the full WaitMs.
    m_waitTimer->start();
    busyLook();
    // Both callbacks run on the controller thread and touch nothing but copies.
    m_context.sendRequest(
        QLatin1String(kCheckPath), form,
        [mailbox, request, clientVersion](const QJsonObject &result) {
            mailbox->post({request, false, LoginAnswer::parse(result, clientVersion)});
        },
        [mailbox, request](const QString &) { mailbox->post({request, true, LoginAnswer()}); });
}

void Login::readMail()
{
    for (const Letter &letter : m_mailbox->take()) {
        // Emitted for every letter, before any test: listeners also see outdated answers, and an
        // empty answer for a failed request.
        emit sigAnswer(letter.request, letter.answer);
        if (letter.failed)
            slotStateChange(LoginAnswer::Failed, text(kNetworkFault), letter.request);
        else
            slotAnswer(letter.request, letter.answer);
    }
}

void Login::slotAnswer(int request, const LoginAnswer &answer)
{
    if (request != m_request)
        return;
    // The fields are stored and handed to the glue before the state change, because an accepted
    // login closes the dialog from inside slotStateChange(). A field the answer lacks keeps its
    // earlier value.
    if (answer.hasUserId)
        m_userId = answer.userId;
    if (answer.hasNickname)
        m_nickname = answer.nickname;
    if ((answer.hasUserId || answer.hasNickname) && m_context.glue)
        m_context.glue->setLoginAnswer(m_userId, m_nickname);
    // Without a code the check stays open: the wait timer runs on and ends it as a timeout.
    if (answer.hasRetCode)
        slotStateChange(answer.code, answer.text, request);
}

void Login::slotWaitTimeout()
{
    // Uses the current number, so only the phase test can turn it away. The request itself is not
    // cancelled; its answer may still arrive.
    slotStateChange(LoginAnswer::TimedOut, QString(), m_request);
}

void Login::slotStateChange(int code, const QString &text, int request)
{
    // An answer to an earlier check (one that timed out or was replaced) decides nothing.
    if (request != m_request)
        return;
    // Catches what the number cannot: after a timeout m_request is unchanged until the next check,
    // but the phase is Idle, so a late answer to that same check ends here.
    if (m_phase != VersionCheck && m_phase != LoginCheck)
        return;
    m_waitTimer->stop();
    // Must come before the switch, since it clears the info label that the cases below write to.
    // It also makes the form usable again before an update question is shown.
    idleLook();
    switch (code) {
    case LoginAnswer::Current:
    case LoginAnswer::Accepted:
        // In a login both codes mean success. In a version check, text is the server's version:
        // with client 2.3.1, "2.3.7" brings an optional update and "2.3.1" brings nothing.
        if (m_phase == LoginCheck) {
            // The name is remembered only here, once the server has accepted it, so mistyped names
            // do not enter the list.
            saveUserList();
            m_phase = LoggedIn;
            accept();
        } else if (!text.isEmpty() && text != m_version) {
            // An empty version (as "030014" carries) names no update.
            offerUpdate(text, false);
        }
        break;
    case LoginAnswer::WrongPassword:
        if (m_phase == LoginCheck) {
            // The parameter text hides the helper function of the same name; the leading ::
            // reaches the helper.
            m_labInfo->setText(::text(kWrongPassword));
            m_phase = Idle;
        } else {
            m_labInfo->setText(::text(kCodePrefix) + QString::number(code));
        }
        break;
    // Handled alike in both phases. The download begins whatever the user answers in the box.
    case LoginAnswer::UpdateDemanded:
        offerUpdate(text, true);
        break;
    case LoginAnswer::TimedOut:
        m_labInfo->setText(::text(kTimedOut));
        m_phase = Idle;
        break;
    case LoginAnswer::Failed:
        m_labInfo->setText(text);
        m_phase = Idle;
        break;
    default:
        if (m_phase == VersionCheck)
            m_labInfo->setText(::text(kCodePrefix) + QString::number(code));
        break;
    }
}

// --- updates --------------------------------------------------------------------------------

Login::UpdateMode Login::updateDecision(const QString &serverVersion,
                                        const QString &clientVersion, QString *path)
{
    // Versions are compared as text for equality only, not for which is newer. On this return
    // *path is left untouched.
    if (serverVersion.isEmpty() || serverVersion == clientVersion)
        return NoUpdate;
    const QStringList server = serverVersion.split(QLatin1Char('.'));
    const QStringList client = clientVersion.split(QLatin1Char('.'));
    // Versions with fewer than two parts cannot be compared part by part: the full program.
    const bool samePackageLine = server.size() >= 2 && client.size() >= 2
                                 && server[0] == client[0] && server[1] == client[1];
    const QString query = QStringLiteral("?version=")
                          + QString::fromLatin1(QUrl::toPercentEncoding(clientVersion));
    if (path)
        *path = (samePackageLine ? QStringLiteral("/client-file/download")
                                 : QStringLiteral("/client/download"))
                + query;
    return samePackageLine ? Package : FullProgram;
}

void Login::offerUpdate(const QString &serverVersion, bool demanded)
{
    MsgBox *box = MsgBox::instance(this);
    // The box text is HTML, so both versions are escaped; a "<" in the server's text would
    // otherwise be read as markup.
    box->setInfo(text(kUpdateTitle),
                 QStringLiteral("<p>当前版本:") + m_version.toHtmlEscaped() + QStringLiteral("</p></br>")
                     + QStringLiteral("<p>更新版本:") + serverVersion.toHtmlEscaped()
                     + QStringLiteral("</p>"),
                 MsgBox::Message, demanded, 0);
    const bool confirmed = box->exec() == QDialog::Accepted;
    if (confirmed || demanded)
        startUpdate(serverVersion);
}

void Login::startUpdate(const QString &serverVersion)
{
    QString path;
    const UpdateMode mode = updateDecision(serverVersion, m_version, &path);
    // Reached even for a demanded update if the server names no version or the client's own:
    // nothing is fetched, and phase and looks stay as they were.
    if (mode == NoUpdate)
        return;
    m_updateMode = mode;
    updatingLook();
    // Phase, mode and connections are all set before start(), so that a result reported from
    // within start() would be handled like a later one.
    m_phase = Downloading;
    delete m_download;
    m_download = new UpdateDownload(m_context.network, m_context.config->caFile(), this);
    connect(m_download, &UpdateDownload::progress, this, &Login::slotDownloadProgress);
    connect(m_download, &UpdateDownload::finished, this, &Login::slotDownloadFinished);
    const QString file = mode == Package ? QLatin1String(kPackageFile) : QLatin1String(kProgramFile);
    m_download->start(QUrl(m_httpsBase + path, QUrl::TolerantMode), m_context.dataFolder + file,
                      m_context.config->updateKeyFile(), mode == FullProgram);
}

void Login::slotDownloadProgress(qint64 received, qint64 total)
{
    // A total of zero or less gives no scale, and one above INT_MAX does not fit the bar's int
    // range; in both cases the bar stays as it is.
    if (total > 0 && total <= INT_MAX) {
        // The maximum goes first, because QProgressBar ignores a value outside its range: with
        // 1250000 of 5000000 bytes, the value would be refused under the initial maximum of 100.
        // qMin() keeps received within the range for the same reason.
        m_progressBar->setMaximum(int(total));
        m_progressBar->setValue(int(qMin(received, total)));
    }
}

void Login::slotDownloadFinished(int result)
{
    if (m_phase != Downloading)
        return;
    const char *message = nullptr;
    switch (result) {
    case UpdateDownload::Saved:
        if (m_updateMode == Package && !QFileInfo(updateProgramPath()).isExecutable()) {
            // The package stays in the data folder for an update program to come.
            message = kNoUpdateProgram;
            // Keeps the destructor from starting a program that is not there, although the
            // download itself succeeded.
            m_updateMode = NoUpdate;
        }
        break;
    case UpdateDownload::NoKey:
        message = kNoKey;
        break;
    case UpdateDownload::CreateFailed:
        message = kCreateFailed;
        break;
    case UpdateDownload::BadSignature:
        message = kBadSignature;
        break;
    default:
        message = kDownloadFailed;
        break;
    }
    if (result != UpdateDownload::Saved)
        m_updateMode = NoUpdate;
    if (message)
        showMessage(text(message), result == UpdateDownload::Saved ? MsgBox::Message : MsgBox::Error);
    // Must precede reject(), which drops the update while the phase is still Downloading. With
    // DownloadEnded set, m_updateMode survives and the destructor starts the program.
    m_phase = DownloadEnded;
    reject();
}

QString Login::updateProgramPath() const
{
    // With the program folder "/opt/app/bin" this gives "/opt/app/update". cleanPath() resolves
    // the ".." in the text alone, without following symbolic links.
    return QDir::cleanPath(m_context.programFolder + QStringLiteral("/../") + kUpdateProgram);
}

void Login::showMessage(const QString &message, int grade)
{
    MsgBox *box = MsgBox::instance(this);
    box->setInfo(text(kUpdateTitle), message, grade, true, 0);
    box->exec();
}

// --- looks ----------------------------------------------------------------------------------

void Login::busyLook()
{
    m_container->hide();
    m_btnLogin->setEnabled(false);
    m_labMovie->show();
    m_movie->start();
    m_labInfo->clear();
}

void Login::idleLook()
{
    m_labInfo->clear();
    m_container->show();
    m_btnLogin->setEnabled(true);
    m_labMovie->hide();
    m_movie->stop();
}

void Login::updatingLook()
{
    // No step leads back from this look to the form: the end of the download closes the dialog.
    m_container->hide();
    m_labMovie->hide();
    m_movie->stop();
    m_progressBar->show();
    m_btnLogin->setEnabled(false);
    m_labInfo->setText(text(kUpdating));
}

// --- remembered names -----------------------------------------------------------------------

void Login::loadUserList()
{
    for (const QString &name : m_names.load()) {
        // Each row is inserted at the top, and each name overwrites the last in the field. Names
        // a, b, c therefore list as c, b, a, with c filled in.
        addUserRow(name);
        m_edtUserName->setText(name);
    }
}

void Login::addUserRow(const QString &name)
{
    auto *item = new QListWidgetItem;
    // The item has no text of its own, as the row widget draws the name. The click and delete
    // slots read it back from this role.
    item->setData(Qt::UserRole, name);
    item->setSizeHint(QSize(m_userList->width(), 30));
    // The item has to be in the list before setItemWidget() below can attach the row to it.
    m_userList->insertItem(0, item);

    auto *row = new QWidget;
    row->setFixedHeight(30);
    row->setWindowFlags(Qt::FramelessWindowHint);
    row->setStyleSheet(QStringLiteral("border:0"));
    auto *layout = new QHBoxLayout(row);
    auto *label = new QLabel(name, row);
    // A name containing markup is shown as typed instead of being rendered.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(12);
    label->setFont(font);
    label->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    auto *remove = new DeleteUserPushButton(row);
    remove->setObjectName(QStringLiteral("btnDeleteUser"));
    remove->setFixedSize(15, 15);
    remove->setFocusPolicy(Qt::NoFocus);
    remove->setStyleSheet(QLatin1String(kDeleteButtonStyle));
    remove->setUserName(name);
    layout->addWidget(label);
    layout->addWidget(remove);
    m_userList->setItemWidget(item, row);
    // Queued because the slot deletes the row this button sits in; the button's own click handling
    // must finish first.
    connect(remove, &DeleteUserPushButton::sigClicked, this, &Login::slotBtnDeleteUserNameClicked,
            Qt::QueuedConnection);
}

void Login::saveUserList()
{
    if (!m_names.remember(m_userName))
        qWarning("velmar: the user name was not remembered");
}

void Login::slotBtnDeleteUserNameClicked(const QString &name)
{
    if (name.isEmpty())
        return;
    // Runs from the bottom up, so taking a row out does not shift those still to be visited, and
    // duplicates of the name go too. takeItem() hands the item over, hence the delete.
    for (int row = m_userList->count() - 1; row >= 0; --row) {
        QListWidgetItem *item = m_userList->item(row);
        if (item->data(Qt::UserRole).toString() == name) {
            m_userList->removeItemWidget(item);
            delete m_userList->takeItem(row);
        }
    }
    if (!m_names.remove(name))
        qWarning("velmar: the names file could not be rewritten");
}

void Login::slotBtnSelectUserClicked(bool checked)
{
    if (checked) {
        // Focus returning to the name field closes the list. The connection has to be unique
        // because a window drag hides the list without disconnecting, and the next opening would
        // otherwise add a second one.
        connect(m_edtUserName, &MyLineEdit::sigFousIn, this, &Login::sigEdtusernameFocusIn,
                Qt::UniqueConnection);
        m_userList->setFocus();
        m_userList->show();
    } else {
        disconnect(m_edtUserName, &MyLineEdit::sigFousIn, this, &Login::sigEdtusernameFocusIn);
        m_userList->hide();
    }
}

void Login::sigEdtusernameFocusIn()
{
    // setChecked() does not emit clicked(), so the closing slot is called by hand. That call also
    // disconnects this slot before setFocus(), which could otherwise trigger it again.
    m_btnSelectUser->setChecked(false);
    slotBtnSelectUserClicked(false);
    m_edtUserName->setFocus();
}

void Login::slotItemClicked(QListWidgetItem *item)
{
    if (!item)
        return;
    m_edtUserName->setText(item->data(Qt::UserRole).toString());
    m_btnSelectUser->setChecked(false);
    slotBtnSelectUserClicked(false);
}

// --- pages, window buttons and dragging -----------------------------------------------------

void Login::openPage(const QString &page)
{
    // The page names have no leading slash, so the configured base must end with one. The download
    // paths are the opposite: they bring their own slash.
    const QUrl url(m_context.config->getServer_http_() + page);
    // Limits what reaches the desktop's URL handler to web pages; a base with another scheme, such
    // as file, opens nothing.
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        return;
    if (m_context.openUrl)
        m_context.openUrl(url);
}

void Login::slotBtnRegisterClicked()
{
    openPage(QStringLiteral("website/register.html"));
}

void Login::slotBtnFindPWClicked()
{
    openPage(QStringLiteral("website/findback.html"));
}

void Login::slotBtnLoginCloseClicked()
{
    m_updateMode = NoUpdate;
    reject();
}

void Login::reject()
{
    // QDialog also calls this for Escape and for closing a visible window, so those cancel a
    // running download as well. Clearing the mode leaves the destructor nothing to start.
    if (m_phase == Downloading) {
        m_updateMode = NoUpdate;
        if (m_download)
            m_download->abort();
    }
    QDialog::reject();
}

void Login::slotBtnLoginMinClicked()
{
    showMinimized();
}

void Login::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && !m_dragging) {
        m_dragOrigin = event->globalPos();
        m_dragging = true;
        m_userList->hide();
        // This changes only the button's look; the list is hidden directly, without passing
        // through slotBtnSelectUserClicked().
        m_btnSelectUser->setChecked(false);
    }
    QDialog::mousePressEvent(event);
}

void Login::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging) {
        // Moves by the cursor's step since the previous event: a window at (100,100) with the
        // cursor going from (300,200) to (310,205) lands at (110,105). The origin then advances,
        // so no step is counted twice.
        move(pos() + event->globalPos() - m_dragOrigin);
        m_dragOrigin = event->globalPos();
        setWindowOpacity(0.6);
    }
    QDialog::mouseMoveEvent(event);
}

void Login::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing any mouse button ends the drag, not just the left one that began it.
    m_dragging = false;
    setWindowOpacity(0.99);
    QDialog::mouseReleaseEvent(event);
}
