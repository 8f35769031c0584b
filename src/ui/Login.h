#ifndef UI_LOGIN_H
#define UI_LOGIN_H

#include "controller/HttpTransport.h"
#include "ui/LoginAnswer.h"
#include "ui/RememberedNames.h"

#include <QDialog>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class JingleGlue;
template <typename Letter>
class Mailbox;
class MyLineEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMovie;
class QNetworkAccessManager;
class QProgressBar;
class QPushButton;
class QTimer;
class UpdateDownload;
class VelmarConfig;

// What the login dialog works with, given by its creator.
struct LoginContext {
    VelmarConfig *config = nullptr;          // loaded
    JingleGlue *glue = nullptr;              // the session controller (may be null in tests)
    QNetworkAccessManager *network = nullptr; // carries the update download
    QString dataFolder;                      // ends with "/"
    QString programFolder;                   // the running program's folder
    // Sends a check to the web service; its callbacks may run on any thread. By default the
    // controller's httpRequest.
    std::function<void(const QString &path, const QUrlQuery &form, funHttpSuccessCallback success,
                       funHttpErrorCallback error)>
        sendRequest;
    // Makes the timer that bounds each check (a plain QTimer unless a test injects its own).
    std::function<QTimer *(QObject *parent)> makeTimer;
    // Opens a web page in the user's browser (only http and https are passed on).
    std::function<bool(const QUrl &url)> openUrl;
    // Starts a program (no shell: each argument reaches it as it stands) in a working folder.
    std::function<bool(const QString &program, const QStringList &arguments,
                       const QString &workingFolder)>
        startProgram;

    // The defaults for the functions: the controller, QTimer, QDesktopServices and platform
    // Process.
    static LoginContext make(VelmarConfig *config, JingleGlue *glue,
                             QNetworkAccessManager *network, const QString &dataFolder,
                             const QString &programFolder);
};

// The modal dialog that runs before anything else: checks the client's version with the
// server (and offers, or demands, a signed update), remembers the user names that logged in
// here, and checks the typed user name and password with the server. It ends Accepted when
// the login check succeeds and Rejected when closed or when an update download has ended;
// a verified full update program is started by the destructor.
//
// Threads: everything runs on the GUI thread except the two check callbacks, which the HTTP
// transport runs on the controller thread; they only parse and emit copies, numbered with the
// request they answer, so that a late answer to an earlier check is never taken for the
// current one. The answers cross to the GUI thread through the dialog's mailbox.
class Login : public QDialog
{
    Q_OBJECT

public:
    enum Phase {
        VersionCheck = 0,
        LoginCheck = 2,
        LoggedIn = 3,
        Idle = 4,
        Downloading = 6,
        DownloadEnded = 7,
    };
    enum UpdateMode { NoUpdate = 0, Package = 1, FullProgram = 2 };

    static constexpr int WaitMs = 5000;

    explicit Login(const LoginContext &context, QWidget *parent = nullptr);
    ~Login() override;

    int phase() const { return m_phase; }
    int updateMode() const { return m_updateMode; }
    QString userName() const { return m_userName; }
    QString userId() const { return m_userId; }
    QString nickname() const { return m_nickname; }

    // MD5 over the text's UTF-8 bytes, as 32 lowercase hexadecimal characters.
    static QString str2Md5(const QString &text);

    // The update decision for a server version: NoUpdate when there is none to fetch (the
    // same or an empty version); Package when both versions agree in their first two
    // "."-parts, else FullProgram. path gets the download's path below the HTTPS base.
    static UpdateMode updateDecision(const QString &serverVersion, const QString &clientVersion,
                                     QString *path);

signals:
    // An answer (to any request, current or not) as it reaches the GUI thread, before the
    // dialog reacts to it.
    void sigAnswer(int request, const LoginAnswer &answer);

public slots:
    // Also Escape: a download under way stops and nothing will start.
    void reject() override;
    void slotLogin();
    // The reaction to a check's outcome (a LoginAnswer code) for the numbered request.
    void slotStateChange(int code, const QString &text, int request);
    void slotWaitTimeout();
    void slotBtnDeleteUserNameClicked(const QString &name);
    void slotBtnSelectUserClicked(bool checked);
    void slotItemClicked(QListWidgetItem *item);
    void sigEdtusernameFocusIn();
    void slotBtnRegisterClicked();
    void slotBtnFindPWClicked();
    void slotBtnLoginCloseClicked();
    void slotBtnLoginMinClicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    struct Letter;

    void buildWidgets();
    void checkVersion();
    // Sends a check to the server as a new numbered request and shows the busy look.
    void sendCheck(const QString &user, const QString &passwordHash, bool versionCheck);
    void slotAnswer(int request, const LoginAnswer &answer);
    // Takes the answers that the check callbacks left, on the GUI thread.
    void readMail();
    void loadUserList();
    void saveUserList();
    void addUserRow(const QString &name);
    void offerUpdate(const QString &serverVersion, bool demanded);
    void startUpdate(const QString &serverVersion);
    void slotDownloadFinished(int result);
    void slotDownloadProgress(qint64 received, qint64 total);
    void showMessage(const QString &text, int grade);
    void busyLook();
    void idleLook();
    void updatingLook();
    void openPage(const QString &page);
    QString updateProgramPath() const;

    LoginContext m_context;
    QString m_version;
    QString m_httpsBase;
    QString m_userName;
    QString m_password;
    QString m_userId;
    QString m_nickname;
    RememberedNames m_names;
    std::shared_ptr<Mailbox<Letter>> m_mailbox;
    int m_request = 0;
    int m_phase = VersionCheck;
    int m_updateMode = NoUpdate;
    bool m_dragging = false;
    QPoint m_dragOrigin;

    QTimer *m_waitTimer = nullptr;
    QMovie *m_movie = nullptr;
    UpdateDownload *m_download = nullptr;

    QWidget *m_background = nullptr;
    QPushButton *m_btnClose = nullptr;
    QPushButton *m_btnMin = nullptr;
    QPushButton *m_btnLogin = nullptr;
    QLabel *m_labInfo = nullptr;
    QLabel *m_labMovie = nullptr;
    QWidget *m_container = nullptr;
    QProgressBar *m_progressBar = nullptr;
    MyLineEdit *m_edtUserName = nullptr;
    QPushButton *m_btnSelectUser = nullptr;
    QLineEdit *m_edtPassword = nullptr;
    QListWidget *m_userList = nullptr;
    QPushButton *m_btnFindPW = nullptr;
    QPushButton *m_btnRegister = nullptr;
};

#endif
