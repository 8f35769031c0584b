#include "DisplayPanel.h"

#include "PanelShareView.h"
#include "SettingWidget.h"

#include <QPushButton>

DisplayPanel::DisplayPanel(const WindowServices &, QWidget *parent) : QWidget(parent)
{
    setFixedSize(678, 649);
    auto *view = new PanelShareView(this);
    view->setObjectName("panelShare");
    view->setGeometry(31, 127, 618, 472);
    m_btnFileShare = new QPushButton(this);
    m_btnFileShare->setObjectName("btnFileShare");
    m_btnFileShare->setGeometry(376, 616, 89, 28);
    connect(m_btnFileShare, &QPushButton::clicked, this, [this] {
        m_btnFileShare->setStyleSheet(QString());
        emit sigBtnFileShareClicked(true);
    });
    new SettingWidget(parent);
}

void DisplayPanel::clearContent()
{
    emit sigBtnFileShareClicked(false);
}

void DisplayPanel::markNewFile()
{
    m_btnFileShare->setStyleSheet(
        "QPushButton#btnFileShare{border-image:url(:/Resources/chatroom_/chatroom_display/"
        "toolbarBtn/Normal/file-share_new.png);}");
}
