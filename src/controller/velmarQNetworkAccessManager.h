#ifndef CONTROLLER_VELMARQNETWORKACCESSMANAGER_H
#define CONTROLLER_VELMARQNETWORKACCESSMANAGER_H

#include <QNetworkAccessManager>

// The client's one network manager: every request of the client goes through it, so all of
// them share its cookies. It lives on the GUI thread.
class velmarQNetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit velmarQNetworkAccessManager(QObject *parent = nullptr) : QNetworkAccessManager(parent)
    {
    }
};

#endif
