/*
 * Turns the client's log setting into option words for the kit's logger and points it at
 * velmar.log.
 */
#include "controller/SystemLog.h"

#include "kit/base/logging.h"

#include <QFile>

std::string SystemLog::options(const QString &clientLog)
{
    QString words = clientLog;
    words.replace(QLatin1Char('-'), QLatin1Char(' '));
    words += QStringLiteral(" file");
    return words.toStdString();
}

void SystemLog::configure(const QString &clientLog, unsigned logFileSize,
                          const QString &dataDirectory)
{
    // The two parts are joined as they are, so |dataDirectory| must end with a separator.
    const QByteArray fileName = QFile::encodeName(dataDirectory + QStringLiteral("velmar.log"));
    rtc::LogEntry::ApplyLogOptions(options(clientLog), fileName.toStdString(), logFileSize);
}
