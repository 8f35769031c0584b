/*
 * Keeps one frameless dialog for the process, held by a pointer that turns null when the box is
 * deleted. instance() builds it with a fixed layout measured from the background image, setInfo()
 * refills it before each exec(), and the two buttons end exec() through accept() or reject(). The
 * log link takes its visibility from InstallLog's path at each setInfo(), and a click reads that
 * path again. As with other widgets, this has to happen on the GUI thread.
 */
#include "setup/common/MsgBox.h"

#include "setup/common/InstallLog.h"
#include "setup/common/WindowDrag.h"

#include <QDesktopServices>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include <unistd.h>

// The box's images live in this library's resource file; a static library has to load
// them explicitly, outside any namespace.
static void initMsgBoxResources()
{
    Q_INIT_RESOURCE(msgbox);
}

namespace {

// Cleared by Qt when the box is deleted, also when its parent deletes it.
QPointer<MsgBox> s_instance;

bool openWithDesktop(const QString &path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// The static is built at first use, so it does not depend on the order of static initialisation.
// Returning a reference lets setFileOpener replace it in place.
MsgBox::FileOpener &fileOpener()
{
    static MsgBox::FileOpener opener = &openWithDesktop;
    return opener;
}

const char kBackground[] = ":/Resources/closeTips/bg_msg.png";

QString buttonStyle(const QString &name)
{
    // %1 is the button state, %2 the image name and %3 its variant; "confirm" with ":hover" uses
    // confirm-hover.png. The order of the joined rules matters: when several states hold at once
    // the later rule wins, so a pressed button under the pointer shows "active".
    const QString rule = QStringLiteral(
        "QPushButton%1{border-image: url(:/Resources/closeTips/%2-%3.png);border:0;outline:0;}");
    return rule.arg(QString(), name, "normal") + rule.arg(":hover", name, "hover")
        + rule.arg(":focus", name, "active") + rule.arg(":pressed", name, "active");
}

QPushButton *makeButton(QWidget *parent, const char *objectName, const QString &image)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(objectName);
    // Tab and clicks do not move the focus to the button, while the explicit setFocus() in setInfo
    // still can.
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(buttonStyle(image));
    return button;
}

} // namespace

MsgBox *MsgBox::instance(QWidget *parent, bool reparent)
{
    // setParent without flags would drop the window flags and turn the box into a plain child
    // inside its new parent, so the current ones are passed along.
    if (!s_instance)
        s_instance = new MsgBox(parent);
    else if (reparent)
        s_instance->setParent(parent, s_instance->windowFlags());
    return s_instance;
}

void MsgBox::setFileOpener(FileOpener opener)
{
    // Calling an empty std::function throws, so the default takes its place and OpenLog can call
    // the opener without a test.
    fileOpener() = opener ? std::move(opener) : MsgBox::FileOpener(&openWithDesktop);
}

void MsgBox::destroyInstance()
{
    // Deleting null does nothing, so this may be called before a box exists or twice in a row.
    delete s_instance.data();
}

MsgBox::MsgBox(QWidget *parent)
    : QDialog(parent)
{
    // No pointer is kept: the filter is a child of the box and is deleted with it.
    new WindowDrag(this);
    initMsgBoxResources();
    // The box is one pixel smaller than the image on each side, and paintEvent draws from -1,-1 at
    // the full size. A 402x202 image gives a 400x200 box, unscaled, with its outermost pixels cut
    // off.
    const QSize size = QImageReader(kBackground).size() - QSize(2, 2);
    setFixedSize(size);
    const int w = size.width();
    const int h = size.height();
    setWindowFlags(windowFlags() | Qt::Tool | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    m_titleLabel = new QLabel(this);
    m_titleLabel->setObjectName("labelOne");
    m_titleLabel->setGeometry(0, 0, w - 50, 30);
    QFont font = m_titleLabel->font();
    font.setWeight(QFont::Normal);
    m_titleLabel->setFont(font);
    m_titleLabel->setStyleSheet("QLabel{color:#ffffff}");

    m_iconLabel = new QLabel(this);
    m_iconLabel->setObjectName("labelIcon");
    m_iconLabel->setGeometry(20, 60, 34, 35);
    // A pixmap of another size is stretched to the label's 34x35.
    m_iconLabel->setScaledContents(true);

    m_textLabel = new QLabel(this);
    m_textLabel->setObjectName("labelText");
    m_textLabel->setGeometry(78, 60, w - 100, 50);
    m_textLabel->setWordWrap(true);
    m_textLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_linkLabel = new QLabel(this);
    m_linkLabel->setObjectName("labelLink");
    m_linkLabel->setGeometry(28, h - 26, w, 50);
    m_linkLabel->setWordWrap(true);
    m_linkLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The anchor works only as rich text. Its href is just a marker, because OpenLog takes the
    // path from InstallLog.
    m_linkLabel->setTextFormat(Qt::RichText);
    m_linkLabel->setText(QStringLiteral("<a href=\"log\" style=\"color:#2e9e2e\"> 查看日志</a>"));
    m_linkLabel->setVisible(false);
    connect(m_linkLabel, &QLabel::linkActivated, this, &MsgBox::OpenLog);

    m_confirmButton = makeButton(this, "pushButtonOne", "confirm");
    // Both buttons are 64 wide: confirm ends at w - 84 and cancel spans w - 74 to w - 10, leaving
    // gaps of 10.
    m_confirmButton->setGeometry(w - 148, h - 32, 64, 26);
    m_cancelButton = makeButton(this, "pushButtonTwo", "cancle");
    m_cancelButton->setGeometry(w - 74, h - 32, 64, 26);

    connect(m_confirmButton, &QPushButton::clicked, this, &MsgBox::okOperate);
    connect(m_cancelButton, &QPushButton::clicked, this, &MsgBox::cancelOperate);
}

MsgBox::~MsgBox() = default;

void MsgBox::setInfo(const QString &title, const QString &text, int grade, bool hideCancel, int focus)
{
    // The leading spaces go to the drawn title only; the window title is set without them.
    m_titleLabel->setText(QStringLiteral("       ") + title);
    setWindowTitle(title);
    m_textLabel->setText(text);
    m_linkLabel->setVisible(!InstallLog::openLogPath().isEmpty());

    // Indexed by Grade, so the order must follow the enum, and a new grade needs an entry here and
    // a wider range check below.
    static const char *const icons[] = {
        ":/Resources/closeTips/message.png",
        ":/Resources/closeTips/warning.png",
        ":/Resources/closeTips/error.png",
    };
    if (grade >= Message && grade <= Error)
        m_iconLabel->setPixmap(QPixmap(icons[grade]));

    const int w = width();
    const int h = height();
    m_cancelButton->setVisible(!hideCancel);
    // Without cancel, confirm takes over its place at the right. The box is reused, so both
    // positions are set each time; otherwise a one-button layout would carry over to the next
    // question.
    m_confirmButton->move(hideCancel ? w - 74 : w - 148, h - 32);
    m_cancelButton->move(w - 74, h - 32);

    if (focus == 0)
        m_confirmButton->setFocus();
    else if (focus == 1)
        m_cancelButton->setFocus();
}

void MsgBox::okOperate()
{
    accept();
}

void MsgBox::cancelOperate()
{
    reject();
}

void MsgBox::OpenLog(const QString &)
{
    const QString path = InstallLog::openLogPath();
    if (path.isEmpty())
        return;
    if (::geteuid() == 0) {
        // Plain text shows the path literally, whatever characters it holds, and leaves no anchor
        // to click.
        m_linkLabel->setTextFormat(Qt::PlainText);
        m_linkLabel->setText(path);
        return;
    }
    fileOpener()(path);
}

void MsgBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(QRect(-1, -1, width() + 2, height() + 2), QPixmap(kBackground));
}

