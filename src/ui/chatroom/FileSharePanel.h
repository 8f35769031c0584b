#ifndef FILESHAREPANEL_H
#define FILESHAREPANEL_H

#include "../WindowServices.h"

#include <QString>
#include <QWidget>

// The room's file list. This stand-in keeps only the interface that the room window
// connects to.
class FileSharePanel : public QWidget
{
    Q_OBJECT

public:
    explicit FileSharePanel(const WindowServices &, QWidget *parent = nullptr) : QWidget(parent)
    {
        setFixedSize(584, 305);
    }

    void loadRoomFiles(const QString &roomId) { m_roomId = roomId; }

signals:
    void sigBtnFSCloseClicked(bool show);

public slots:
    void slotBtnReloadClicked()
    {
        if (!m_roomId.isEmpty())
            loadRoomFiles(m_roomId);
    }
    void slotBtnFSCloseClicked() { emit sigBtnFSCloseClicked(false); }

private:
    QString m_roomId;
};

#endif
