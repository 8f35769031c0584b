#ifndef CLOSETIPSWIDGET_H
#define CLOSETIPSWIDGET_H

#include <QPoint>
#include <QWidget>

class QCheckBox;
class QRadioButton;
class VelmarConfig;

// The application-modal prompt shown when the main window is closed: minimize to the tray or
// exit. The choice is stored in the settings store and announced by sigExitApp. Created once
// by the main window, then hidden and shown again.
class CloseTipsWidget : public QWidget
{
    Q_OBJECT

public:
    // config must outlive the widget.
    explicit CloseTipsWidget(VelmarConfig *config, QWidget *parent = nullptr);

signals:
    void sigExitApp(bool exit, bool showNextTime);
    void sigCloseTipsIsExit(bool exit);

public slots:
    void slotBtnTipsCloseClicked();
    void slotBtnConfirmClicked();
    void slotRbtnMinToggled(bool checked);
    void slotRbtnExitToggled(bool checked);
    void slotCbTipsToggled(bool checked);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    VelmarConfig *m_config;
    QRadioButton *m_rbtnMin;
    QRadioButton *m_rbtnExit;
    QCheckBox *m_cbTips;
    bool m_exit = false;
    bool m_dragging = false;
    QPoint m_lastGlobalPos;
};

#endif
