#ifndef SETTINGWIDGET_H
#define SETTINGWIDGET_H

#include <QString>
#include <QWidget>

// The device settings window of the display panel. This stand-in keeps only the interface
// that the room window connects to.
class SettingWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SettingWidget(QWidget *parent = nullptr) : QWidget(parent) { hide(); }

    void showDeviceInitFailed() {}

signals:
    void sigSetVideoDevice(const QString &name);
    void sigSetAudioInputDevice(const QString &name);
    void sigSetAudioOutputDevice(const QString &name);
    void sigSetDesktopViewScale(bool fit);

public slots:
    void slotBtnSettingCloseClicked() { hide(); }
};

#endif
