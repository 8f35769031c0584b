#ifndef CONTROLLER_SYSTEMLOG_H
#define CONTROLLER_SYSTEMLOG_H

#include <QString>

#include <string>

// The client's one log file, velmar.log in the data folder, set up from the
// settings Client/Log and Client/LogFileSize.
class SystemLog
{
public:
    // Client/Log as option words: each "-" read as a blank, " file" appended,
    // so that the file takes the last level the setting names.
    static std::string options(const QString &clientLog);

    // Configures the process's log once, before other threads log. A size of
    // 0 means no file.
    static void configure(const QString &clientLog, unsigned logFileSize,
                          const QString &dataDirectory);

private:
    SystemLog() = delete;
};

#endif
