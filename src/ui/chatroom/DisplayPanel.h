#ifndef DISPLAYPANEL_H
#define DISPLAYPANEL_H

#include <QList>
#include <QMetaObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

class ChatroomMe;
class MySlider;
class PanelShareView;
class QLabel;
class QPushButton;
class SettingWidget;
class UiTimerFactory;
class UiTimer;
class VelmarConfig;

// The left part of the room window: the render area of video and shared desktops, and under
// it the call toolbar (video, microphone, speaker, desktop sharing and control, device
// settings, file list, full screen, local preview). It passes the user's choices to the local
// member model, shows the states the models report, keeps the call clock, and tells the call
// client (on the signalling thread, through the room model) which native window to render into.
//
// GUI thread.
class DisplayPanel : public QWidget
{
    Q_OBJECT

public:
    // |config| null: the process's settings store; |timers| null: Qt timers. The settings
    // window is made as a child of |parent| (of this panel when there is none).
    explicit DisplayPanel(QWidget *parent = nullptr, VelmarConfig *config = nullptr,
                          UiTimerFactory *timers = nullptr);
    ~DisplayPanel() override;

    PanelShareView *shareView() const { return m_panelShare; }
    SettingWidget *settingWidget() const;
    // The elapsed call time; negative while none is known.
    int callSeconds() const { return m_callSeconds; }

public slots:
    // The room model's device lists: whether any device exists, and their names.
    void setVideoDevices(bool available, const QStringList &names);
    void setAudioInputDevices(bool available, const QStringList &names);
    void setAudioOutputDevices(bool available, const QStringList &names);
    // A device choice failed to start.
    void showDeviceInitFailed();
    // Full screen stays allowed (some member shows video or a desktop) or is left.
    void CloseFullWindows(bool allowed);
    // The local member of the entered room: the toolbar drives it from now on.
    void slotChatroomEntered(ChatroomMe *me);
    void slotUpdateDisplayPanelDesktopStatus(bool enabled, bool checked);
    void slotUpdateDisplayPanelControlStatus(bool enabled, bool checked);
    void clearContent();
    void markNewFile();

    void slotSendTimeToDisplay(const QString &seconds);
    void slotSendTimeToEnd(const QString &seconds);
    void slotDisplayPanelHideWidget();
    void slotTimeOutShow();

    void slotBtnVideoToggled(bool on);
    void slotBtnAudioToggled(bool checked);
    void slotBtnVolumeToggled(bool checked);
    void slotBtnDesktopShareToggled(bool on);
    void slotBtnDesktopControlToggled(bool on);
    void slotBtnDesktopMaxToggled(bool full);
    void slotBtnFileShareClicked();
    void slotBtnSettingClicked();
    void slotBtnWidVolumeVToggled(bool muted);
    void slotWidVolumeSChanged(int value);
    void slotBtnWidAudioVToggled(bool on);
    void slotWidAudioVChanged(int value);
    void slotBtnShowLocalRendererToggled(bool hidden);

signals:
    void sigTurnVideoOn(bool on);
    void sigTurnAudioOn(bool on);
    void sigTurnDesktopShareOn(bool on);
    void sigTurnDesktopControlOn(bool on);
    void sigSetVolume(int level);
    void sigSetInputVolume(int level);
    void sigSetLocalShow(bool show);
    void sigGetVideoDevice();
    void sigGetAudioInputDevice();
    void sigGetAudioOutputDevice();
    void sigNotifyStateChanged(const QString &text);
    void sigBtnFileShareClicked(bool show);
    void sigHideVelmar(bool full);
    // The receiver writes the elapsed call seconds into |seconds|.
    void sigNotifyFullScreenToWeb(bool full, int &seconds);
    // The native window (X window id) of the render area: on entering a room and after each
    // full-screen switch. For the call client, on the signalling thread.
    void sigSetRenderParent(quint64 xWindowId);
    void sigResizeLocalPreview();

private:
    QPushButton *toolButton(const char *name, const QRect &geometry, const QString &tip,
                            bool checkable, QWidget *parent);
    void setSpeakerLook(bool muted);
    void setMicrophoneLook(bool on);
    void setFileShareLook();
    void showClockIfDue();
    void setClockText();
    void emitRenderParent();
    void popUpToggled(QWidget *popUp, QPushButton *button);
    void disconnectMe();

    VelmarConfig *const m_config;
    PanelShareView *m_panelShare;
    QWidget *m_widBar;
    QPushButton *m_btnVideo;
    QPushButton *m_btnAudio;
    QPushButton *m_btnVolume;
    QPushButton *m_btnSetting;
    QPushButton *m_btnDesktopShare;
    QPushButton *m_btnDesktopControl;
    QPushButton *m_btnFileShare;
    QPushButton *m_btnDesktopMax;
    QPushButton *m_btnShowLocalRenderer;
    QWidget *m_widVolume;
    QPushButton *m_btnwidVolumeV;
    MySlider *m_slWidVolume;
    QWidget *m_widAudioV;
    QPushButton *m_btnwidAudioV;
    MySlider *m_slWidAudioV;
    QLabel *m_clockLabel;
    UiTimer *m_clockTimer;
    QPointer<SettingWidget> m_settingWidget;

    QPointer<ChatroomMe> m_me;
    QList<QMetaObject::Connection> m_meConnections;
    QPoint m_barHomePos;
    QSize m_barHomeSize;
    QPoint m_audioHome;
    QPoint m_volumeHome;
    int m_speakerLevel = 100;
    int m_microphoneLevel = 100;
    bool m_speakerMuted = false;
    bool m_microphoneOff = true;
    bool m_fullScreen = false;
    int m_callSeconds = -1;
    bool m_newFile = false;
};

#endif
