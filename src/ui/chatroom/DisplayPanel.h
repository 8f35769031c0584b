#ifndef DISPLAYPANEL_H
#define DISPLAYPANEL_H

#include "../WindowServices.h"

#include <QString>
#include <QStringList>
#include <QWidget>

class ChatroomMe;
class PanelShareView;
class QPushButton;

// The left part of the room window: the render area and the call toolbar. This stand-in
// keeps only the interface that the room window and the main window connect to.
class DisplayPanel : public QWidget
{
    Q_OBJECT

public:
    explicit DisplayPanel(const WindowServices &services, QWidget *parent = nullptr);

    void setVideoDevices(bool, const QStringList &) {}
    void setAudioInputDevices(bool, const QStringList &) {}
    void setAudioOutputDevices(bool, const QStringList &) {}
    void CloseFullWindows(bool) {}
    void clearContent();
    void markNewFile();

signals:
    void sigGetVideoDevice();
    void sigGetAudioInputDevice();
    void sigGetAudioOutputDevice();
    void sigNotifyStateChanged(const QString &text);
    void sigBtnFileShareClicked(bool show);
    void sigHideVelmar(bool hide);
    void sigNotifyFullScreenToWeb(bool full, int &seconds);
    void sigSetRenderParent(quint64 xWindowId);
    void sigResizeLocalPreview();

public slots:
    void slotChatroomEntered(ChatroomMe *) {}
    void slotUpdateDisplayPanelDesktopStatus(bool, bool) {}
    void slotDisplayPanelHideWidget() {}
    void slotSendTimeToDisplay(const QString &) {}
    void slotSendTimeToEnd(const QString &) {}

private:
    QPushButton *m_btnFileShare;
};

#endif
