#ifndef SETTINGWIDGET_H
#define SETTINGWIDGET_H

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QRadioButton;
class VelmarConfig;

// The room's small settings window: the camera, microphone and loudspeaker of the calls,
// whether shared desktops are scaled to their window, and whether members that view the local
// shared desktop may copy its clipboard texts. The two choices are stored in the settings and
// reported at once; the devices are only reported (the room model applies them).
//
// The device lists are filled by the display panel; filling never reports a choice: the lists'
// signals stay blocked from construction and from each closing until unblockDeviceSignals,
// which the display panel calls just before it shows the window. GUI thread.
class SettingWidget : public QWidget
{
    Q_OBJECT

public:
    // |config| null: the process's settings store.
    explicit SettingWidget(QWidget *parent = nullptr, VelmarConfig *config = nullptr);

    void setAudioInputDevices(const QStringList &names);
    void setAudioOutputDevices(const QStringList &names);
    void setVideoDevices(const QStringList &names);
    void unblockDeviceSignals();
    // Tells the user that a device failed to start (modal).
    void showDeviceInitFailed();

    bool allowRemoteCopy() const;

public slots:
    void slotBtnSettingCloseClicked();
    void slotCBVideoDevicesIndexChanged(int index);
    void slotCBAudioInputDevicesIndexChanged(int index);
    void slotCBAudioOutputDevicesIndexChanged(int index);
    void slotChbAutoToggled(bool scaled);
    void slotChbCVToggled(bool allowed);

signals:
    void sigSetVideoDevice(const QString &name);
    void sigSetAudioInputDevice(const QString &name);
    void sigSetAudioOutputDevice(const QString &name);
    void sigSetDesktopViewScale(bool scaled);
    void sigSetAllowRemoteCopy(bool allowed);
    // Declared for the room model's connections; the display panel asks for the lists itself.
    void sigGetVideoDevice();
    void sigGetAudioInputDevice();
    void sigGetAudioOutputDevice();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    static void fill(QComboBox *box, const QStringList &names);
    void blockDeviceSignals(bool block);

    VelmarConfig *const m_config;
    QComboBox *m_cbVideoDevices;
    QComboBox *m_cbAudioInputDevices;
    QComboBox *m_cbAudioOutputDevices;
    QRadioButton *m_rbAuto;
    QRadioButton *m_rbOriginal;
    QCheckBox *m_chbCV;
    QString m_lastVideoDevice;
    bool m_dragging = false;
    QPoint m_dragOrigin;
};

#endif
