#ifndef TESTS_SUPPORT_STUBCLIENT_H
#define TESTS_SUPPORT_STUBCLIENT_H

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QThread>

#include <map>
#include <sys/stat.h>

// A stand-in for the client program: a shell script that records who and where it runs as
// into a file, written whole under a temporary name and then renamed, so that a reader never
// sees half of it. The record holds "uid=", "gid=", "groups=" (id -G), "cwd=", "pid=", "ppid=",
// "session=", "args=" (the arguments, one "|" before each) and one "env:" line per variable
// of its environment as the kernel handed it over.
struct StubClient
{
    QString program;
    QString record;

    // Writes the script to program (mode 0755); its record goes to recordFile, which must lie
    // in a folder that the user it runs as may write.
    static StubClient write(const QString &program, const QString &recordFile)
    {
        QFile f(program);
        if (f.open(QIODevice::WriteOnly)) {
            f.write("#!/bin/sh\n"
                    "out=" + shellQuoted(recordFile) + "\n"
                    "args=''\n"
                    "for a in \"$@\"; do args=\"$args|$a\"; done\n"
                    "read -r stat < /proc/$$/stat\n"
                    "set -- ${stat##*) }\n" // after the program's name: state ppid pgrp session
                    "{\n"
                    "  echo \"uid=$(/usr/bin/id -u)\"\n"
                    "  echo \"gid=$(/usr/bin/id -g)\"\n"
                    "  echo \"groups=$(/usr/bin/id -G)\"\n"
                    "  echo \"cwd=$(pwd -P)\"\n"
                    "  echo \"pid=$$\"\n"
                    "  echo \"ppid=$2\"\n"
                    "  echo \"session=$4\"\n"
                    "  echo \"args=$args\"\n"
                    "  /usr/bin/tr '\\0' '\\n' < /proc/$$/environ | /usr/bin/sed 's/^/env:/'\n"
                    "} > \"$out.part\" && /bin/mv -f \"$out.part\" \"$out\"\n");
            f.close();
        }
        ::chmod(QFile::encodeName(program).constData(), 0755);
        return StubClient{program, recordFile};
    }

    // The text as one single-quoted shell word.
    static QByteArray shellQuoted(const QString &text)
    {
        return "'" + text.toUtf8().replace("'", "'\\''") + "'";
    }

    bool ran() const { return QFileInfo::exists(record); }

    // Waits up to timeoutMs for the record (the client runs detached, so only its record
    // tells that it has run). Empty when it never came.
    std::map<QString, QString> waitForRecord(int timeoutMs = 20000) const
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!ran() && !deadline.hasExpired())
            QThread::msleep(10);
        std::map<QString, QString> values;
        QFile f(record);
        if (!f.open(QIODevice::ReadOnly))
            return values;
        for (const QString &line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)) {
            const int eq = line.indexOf('=');
            values[line.left(eq)] = line.mid(eq + 1);
        }
        return values;
    }

    // The "env:" lines of a record as NAME -> value.
    static std::map<QString, QString> environment(const std::map<QString, QString> &record)
    {
        std::map<QString, QString> env;
        for (const auto &kv : record) {
            if (kv.first.startsWith("env:"))
                env[kv.first.mid(4)] = kv.second;
        }
        return env;
    }
};

#endif
