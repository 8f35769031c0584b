/*
 * Shows the uninstall on screen and steers the worker thread that does it. startUninstall() loads
 * the install record, creates the worker and arms a start timer; slotStart() runs the worker,
 * slotPro() turns counts into a bar position, and slotRunOver() joins the worker and picks the
 * success page or the delayed close. m_running, set just before the worker starts and cleared
 * after the join, decides whether closing asks first and whether destruction ends the whole
 * process.
 */
#include "setup/uninstall/uninstall_velmar.h"

#include "setup/common/InstallLog.h"
#include "setup/common/SetupBox.h"
#include "setup/common/WindowDrag.h"
#include "setup/uninstall/InstallRecord.h"
#include "setup/uninstall/RunUpdate.h"
#include "ui_uninstall_velmar.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QPixmap>
#include <QTimer>

#include <unistd.h>

static void initUninstallResources()
{
    // Q_INIT_RESOURCE declares a function, so it must be used outside any namespace; that keeps
    // this helper out of the unnamed one below.
    Q_INIT_RESOURCE(uninstall);
}

namespace {

const char kBackground[] = ":/Resources/main/main-bg.png";

QString imageButtonStyle(const QString &normal, const QString &hover, const QString &pressed)
{
    const QString rule = QStringLiteral("QPushButton%1{border-image:url(:/Resources/install/%2);border:0;outline:0;}");
    // The pressed rule comes last: a pressed button is usually hovered as well, and of two equally
    // specific rules the later one wins.
    return rule.arg(QString(), normal) + rule.arg(":hover", hover) + rule.arg(":pressed", pressed);
}

} // namespace

uninstall_velmar::uninstall_velmar(const InstallLayout &layout, QWidget *parent)
    : QMainWindow(parent), m_ui(new Ui::uninstall_velmarClass), m_layout(layout)
{
    new WindowDrag(this);
    initUninstallResources();
    m_ui->setupUi(this);

    setWindowTitle(QStringLiteral("安装"));
    // The size is read from the image file itself, so the resources must be registered by now.
    resize(QImageReader(kBackground).size() - QSize(2, 2));
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet("QWidget#widget_ok_show{ background-image:url(:/Resources/install/successed.png)}"
                  "QWidget#centralWidget{ background-image:url(:/Resources/main/main-bg.png)}");

    m_ui->pro_run_show->setStyleSheet(
        "QProgressBar{border:none; background:rgb(210, 225, 240); border-radius:3px; "
        "text-align:center; }QProgressBar::chunk{ background:rgb(60, 140, 220); border-radius:3px; }");
    m_ui->pro_run_show->setMaximum(100);
    m_ui->pro_run_show->setValue(0);

    m_ui->ptn_close->setStyleSheet(imageButtonStyle("close-normal.png", "close-hover.png", "close-active.png"));
    m_ui->ptn_close->setText(QString());
    m_ui->ptn_uninstall_exit->setStyleSheet(
        "QPushButton{font-size:14px;font-weight:bold;color:#666666;font-family:\"宋体\";}"
        + imageButtonStyle("calcle-normal.png", "cancle-hover.png", "cancle-active.png"));
    m_ui->ptn_uninstall_exit->setText(QStringLiteral("退出"));
    m_ui->lab_run_file->setStyleSheet("QLabel{font-size:12px;color:#999999;font-family:\"宋体\";}");
    m_ui->lab_uninstall_tip->setStyleSheet(
        "QLabel{font-size:18px;color:#4db117;font-family:\"微软雅黑\";}");
    m_ui->lab_uninstall_tip->setText(QStringLiteral("卸载成功，感谢您使用墨舟！"));
    m_ui->lab_tip->setStyleSheet("QLabel{font-size:12px;color:#ffffff;font-family:\"宋体\";}");

    m_ui->widget_run_pro->show();
    m_ui->widget_uninstall_success->hide();
    m_ui->widget_ok_show->hide();
    connect(m_ui->ptn_close, &QPushButton::clicked, this, &uninstall_velmar::slotClose);
    connect(m_ui->ptn_uninstall_exit, &QPushButton::clicked, this, &uninstall_velmar::slotClose);
}

uninstall_velmar::~uninstall_velmar()
{
    InstallLog::writeBanner(QStringLiteral("墨舟安装程序---安装---退出"));
    delete m_closeTimer;
    delete m_startTimer;
    // A QThread must not be destroyed while it runs, and waiting for it here could hang: the
    // worker itself waits for this thread to handle its reports.
    if (m_running) {
        // Closed by the user while files were going: end at once, reporting an unfinished
        // uninstall.
        ::_exit(1);
    }
    delete m_worker;
}

bool uninstall_velmar::startUninstall()
{
    InstallRecord record;
    QString why;
    if (!InstallRecord::load(m_layout, &record, &why)) {
        writeInstallLog(QStringLiteral("未找到客户端程序,注册表数据异常-") + why);
        SetupBox::show(QStringLiteral("卸载异常"), QStringLiteral("未找到客户端程序"), 2, true, 0);
        return false;
    }
    m_installLocation = record.installLocation;

    m_closeTimer = new QTimer;
    m_closeTimer->setInterval(SetupBox::isUnattended() ? 0 : 2000);
    m_closeTimer->setSingleShot(true);
    connect(m_closeTimer, &QTimer::timeout, this, &uninstall_velmar::slotClose);

    // Created but not started: closing the window before the start timer fires removes nothing,
    // and succeeded() stays false.
    m_worker = new RunUpdate(this, m_layout, record, m_sleeper);
    connect(m_worker, &RunUpdate::sigRunOver, this, &uninstall_velmar::slotRunOver);

    m_startTimer = new QTimer;
    m_startTimer->setSingleShot(true);
    connect(m_startTimer, &QTimer::timeout, this, &uninstall_velmar::slotStart);
    m_startTimer->start(SetupBox::isUnattended() ? 0 : 3000);
    return true;
}

void uninstall_velmar::slotStart()
{
    // Set before the thread starts, so that a close from here on counts as one during the removal.
    m_running = true;
    m_worker->start();
}

void uninstall_velmar::slotClose()
{
    // Answer 0 keeps the window open. After any other answer, if the worker is still running, the
    // destructor ends the process with 1 in spite of the 0 passed below.
    if (m_running
        && SetupBox::show(QStringLiteral("卸载提示"), QStringLiteral("相关卸载正在运行，是否确认关闭"), 0,
                          false, 0) == 0)
        return;
    QCoreApplication::exit(0);
}

void uninstall_velmar::slotRunOver(bool bSuc)
{
    // run() may still be returning when its final report is handled; only after this join can the
    // destructor delete the worker.
    m_worker->wait();
    m_running = false;
    m_succeeded = bSuc;
    writeInstallLog(bSuc ? QStringLiteral("卸载成功") : QStringLiteral("卸载未完成"));
    if (bSuc) {
        m_ui->widget_run_pro->hide();
        m_ui->widget_uninstall_success->show();
        m_ui->widget_ok_show->show();
        if (SetupBox::isUnattended())
            QTimer::singleShot(0, this, &uninstall_velmar::slotClose);
    } else {
        m_closeTimer->start();
    }
}

void uninstall_velmar::setProgress(int maximum, int value, const QString &text)
{
    m_ui->pro_run_show->setMaximum(maximum);
    m_ui->pro_run_show->setValue(value);
    m_ui->lab_run_file->setText(text);
    emit progressShown(value, text);
}

void uninstall_velmar::slotPro(int allCount, int nowcount, QString sFile)
{
    // A total below 1 gives ratio 0, and qMin keeps a count beyond the total from overrunning the
    // step. With base 10, span 80 and 50 of 200 done, int(80 * 0.25) is 20 and the bar shows 30.
    const double ratio = allCount < 1 ? 0.0 : double(nowcount) / allCount;
    const int span = m_worker ? m_worker->progressSpan() : 0;
    const int base = m_worker ? m_worker->progressBase() : 0;
    setProgress(100, base + qMin(span, int(span * ratio)), sFile);
}

void uninstall_velmar::slotSetInfo(QString title, QString text, int grade, bool hideCancel, int focus)
{
    writeInstallLog(title + ":" + text);
    SetupBox::show(title, text, grade, hideCancel, focus);
}

