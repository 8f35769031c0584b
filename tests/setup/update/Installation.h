#ifndef TESTS_SETUP_UPDATE_INSTALLATION_H
#define TESTS_SETUP_UPDATE_INSTALLATION_H

#include "support/StubClient.h"
#include "support/TempEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <map>
#include <sys/stat.h>
#include <unistd.h>

// A throwaway installation for the update tests, in a folder whose name holds blanks, quotes
// and shell syntax:
//   <root>/velmar/            the prefix: update (the update program), share/velmar/ (the
//                             public key), bin/velmar (a stub client that records its start)
//   <root>/keys/              the signing key pair, outside the installation
//   <root>/records/           where the stub client records (writable for the nobody account)
// The folders are open to other users, so that a client started as nobody can run.
class Installation
{
public:
    Installation()
    {
        ::chmod(QFile::encodeName(m_env.path()).constData(), 0755);
        m_root = m_env.path() + "/a b 'c' \"d\" $(touch pwned) `touch pwned`";
        QDir().mkpath(bin());
        QDir().mkpath(prefix() + "/share/velmar");
        QDir().mkpath(m_root + "/records");
        ::chmod(QFile::encodeName(m_root + "/records").constData(), 0777);
        m_client = StubClient::write(bin() + "/velmar", m_root + "/records/client");
        tool({"key", keyFolder()});
        QFile::copy(keyFolder() + "/update-signing.pub", installedKey());
    }

    TempEnv &env() { return m_env; }
    QString root() const { return m_root; }
    QString prefix() const { return m_root + "/velmar"; }
    QString bin() const { return prefix() + "/bin"; }
    QString keyFolder() const { return m_root + "/keys"; }
    QString installedKey() const { return prefix() + "/share/velmar/update-signing.pub"; }
    const StubClient &client() const { return m_client; }

    // Runs tests/setup/update/package.py; true when it succeeded.
    static bool tool(const QStringList &arguments)
    {
        QProcess p;
        p.start(VELMAR_PYTHON, QStringList{"-B", VELMAR_PACKAGE_TOOL} + arguments);
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit
               && p.exitCode() == 0;
    }
    bool sign(const QString &file) const { return tool({"sign", keyFolder(), file}); }

    static bool write(const QString &path, const QByteArray &bytes, int mode = 0644)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return false;
        f.close();
        return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
    }
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }

    // Every entry under the prefix: relative path -> type, mode and content hash.
    std::map<QString, QString> snapshot() const
    {
        std::map<QString, QString> result;
        QDirIterator it(prefix(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat st;
            ::lstat(QFile::encodeName(path).constData(), &st);
            QString value = QString::number(st.st_mode, 8);
            if (S_ISREG(st.st_mode))
                value += " " + QCryptographicHash::hash(read(path), QCryptographicHash::Sha256).toHex();
            result[path.mid(prefix().size() + 1)] = value;
        }
        return result;
    }

    // Names under the prefix that start with a dot: staging folders and temporary files.
    QStringList hiddenLeftovers() const
    {
        QStringList found;
        QDirIterator it(prefix(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            if (it.fileName().startsWith('.'))
                found << it.filePath();
        }
        return found;
    }

    // Whether the shell syntax in the folder names ran anywhere.
    bool shellSyntaxRan() const
    {
        QDirIterator it(m_env.path(), {"pwned"}, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext();
    }

private:
    TempEnv m_env;
    QString m_root;
    StubClient m_client;
};

#endif
