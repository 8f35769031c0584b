/*
 * Builds the prompt with fixed geometry, preselects the stored choice and reports the user's
 * answer. Confirm writes both settings, hides the window and then emits sigExitApp; close and
 * cancel only hide it, so they neither store nor announce anything. The window has no frame to
 * drag it by, so the three mouse handlers move it, sharing m_dragging and m_lastGlobalPos.
 */
#include "CloseTipsWidget.h"

#include "model/VelmarConfig.h"

#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>

CloseTipsWidget::CloseTipsWidget(VelmarConfig *config, QWidget *parent)
    : QWidget(parent)
    , m_config(config)
{
    setWindowTitle("CloseTipsWidget");
    setFixedSize(320, 160);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);

    auto *background = new QWidget(this);
    background->setObjectName("widCloseTips");
    background->setGeometry(0, 0, 320, 160);

    auto *closeButton = new QPushButton(background);
    closeButton->setObjectName("btnTipsClose");
    closeButton->setGeometry(290, 0, 28, 28);

    auto *label = new QLabel(QStringLiteral("关闭窗口时"), background);
    label->setObjectName("label");
    label->setGeometry(20, 40, 61, 16);

    // The two radio buttons share a parent, which makes them auto-exclusive: checking one unchecks
    // the other.
    m_rbtnMin = new QRadioButton(QStringLiteral("最小化到托盘"), background);
    m_rbtnMin->setObjectName("rbtnMin");
    m_rbtnMin->setGeometry(34, 80, 101, 20);

    m_rbtnExit = new QRadioButton(QStringLiteral("退出程序"), background);
    m_rbtnExit->setObjectName("rbtnExit");
    m_rbtnExit->setGeometry(186, 80, 81, 16);

    m_cbTips = new QCheckBox(QStringLiteral("下次不显示提示框"), background);
    m_cbTips->setObjectName("cbTips");
    m_cbTips->setGeometry(10, 136, 151, 16);
    m_cbTips->hide();

    auto *confirmButton = new QPushButton(background);
    confirmButton->setObjectName("btnConfirm");
    confirmButton->setGeometry(180, 130, 64, 26);

    auto *cancelButton = new QPushButton(background);
    cancelButton->setObjectName("btnCancel");
    cancelButton->setGeometry(250, 130, 64, 26);

    // Done before the connects below, so the initial check runs none of the slots; m_exit is
    // therefore set directly.
    m_exit = m_config->getCloseTipsIsExit();
    (m_exit ? m_rbtnExit : m_rbtnMin)->setChecked(true);

    connect(closeButton, &QPushButton::clicked, this, &CloseTipsWidget::slotBtnTipsCloseClicked);
    connect(cancelButton, &QPushButton::clicked, this, &CloseTipsWidget::slotBtnTipsCloseClicked);
    connect(confirmButton, &QPushButton::clicked, this, &CloseTipsWidget::slotBtnConfirmClicked);
    connect(m_rbtnMin, &QRadioButton::toggled, this, &CloseTipsWidget::slotRbtnMinToggled);
    connect(m_rbtnExit, &QRadioButton::toggled, this, &CloseTipsWidget::slotRbtnExitToggled);
    connect(m_cbTips, &QCheckBox::toggled, this, &CloseTipsWidget::slotCbTipsToggled);
}

void CloseTipsWidget::slotBtnTipsCloseClicked()
{
    hide();
}

void CloseTipsWidget::slotBtnConfirmClicked()
{
    const bool exit = m_rbtnExit->isChecked();
    const bool showNextTime = !m_cbTips->isChecked();
    // Both settings are written before sigExitApp goes out, so a receiver can already rely on
    // them.
    m_config->setCloseTipsIsShow(showNextTime);
    m_config->setCloseTipsIsExit(exit);
    hide();
    emit sigExitApp(exit, showNextTime);
}

void CloseTipsWidget::slotRbtnMinToggled(bool)
{
}

void CloseTipsWidget::slotRbtnExitToggled(bool checked)
{
    m_exit = checked;
}

void CloseTipsWidget::slotCbTipsToggled(bool)
{
}

void CloseTipsWidget::mousePressEvent(QMouseEvent *event)
{
    // Another left press during a drag does not reset the start point.
    if (event->button() == Qt::LeftButton && !m_dragging) {
        m_lastGlobalPos = event->globalPos();
        m_dragging = true;
    }
    QWidget::mousePressEvent(event);
}

void CloseTipsWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging) {
        // Moves by the distance since the last event: from (500, 300) to (510, 305), a window at
        // (100, 100) goes to (110, 105). Global positions are needed because local ones shift
        // along with the window.
        move(pos() + event->globalPos() - m_lastGlobalPos);
        // Without this step, distance already covered would be added again on the next move.
        m_lastGlobalPos = event->globalPos();
    }
    QWidget::mouseMoveEvent(event);
}

void CloseTipsWidget::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}
