/*
 * Supplies the process-wide opener, built on QDesktopServices and QProcess, with isWebAddress as
 * the gate in front of openUrl.
 */
#include "DesktopOpener.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace {

class SystemOpener : public DesktopOpener
{
public:
    bool openUrl(const QUrl &url) override
    {
        return isWebAddress(url) && QDesktopServices::openUrl(url);
    }
    bool startProgram(const QString &path, const QStringList &arguments) override
    {
        return QProcess::startDetached(path, arguments);
    }
    bool openLocalFile(const QString &path) override
    {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
};

} // namespace

bool DesktopOpener::openLocalFile(const QString &)
{
    return false;
}

bool DesktopOpener::isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

DesktopOpener *DesktopOpener::system()
{
    // Built on the first call and shared; callers must not delete it.
    static SystemOpener opener;
    return &opener;
}
