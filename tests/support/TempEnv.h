/*
 * The first set() or unset() of a variable records its old value and the destructor writes that
 * record back, so later changes through the same object cannot replace what gets restored.
 */
#ifndef TESTS_SUPPORT_TEMPENV_H
#define TESTS_SUPPORT_TEMPENV_H

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>

#include <map>
#include <string>

// Points the per-user folders (data home and runtime folder) of this process at fresh
// temporary folders for the life of the object, and restores them afterwards.
class TempEnv
{
public:
    TempEnv()
    {
        set("XDG_DATA_HOME", m_dir.path() + "/data");
        set("XDG_RUNTIME_DIR", m_dir.path() + "/run");
        QDir().mkpath(m_dir.path() + "/data");
        QDir().mkpath(m_dir.path() + "/run");
    }
    ~TempEnv()
    {
        for (const auto &kv : m_saved) {
            // A null value marks a variable that did not exist before, so it is removed again
            // instead of being left as an empty string.
            if (kv.second.isNull())
                qunsetenv(kv.first.c_str());
            else
                qputenv(kv.first.c_str(), kv.second);
        }
    }
    QString path() const { return m_dir.path(); }
    QString dataHome() const { return m_dir.path() + "/data"; }
    QString runtimeDir() const { return m_dir.path() + "/run"; }

    void set(const char *name, const QString &value)
    {
        if (!m_saved.count(name))
            m_saved[name] = qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray();
        qputenv(name, value.toUtf8());
    }
    void unset(const char *name)
    {
        if (!m_saved.count(name))
            m_saved[name] = qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray();
        qunsetenv(name);
    }

private:
    // Deleted after the destructor's body has run, so the variables stop pointing at the folder
    // before it disappears.
    QTemporaryDir m_dir;
    std::map<std::string, QByteArray> m_saved;
};


#endif
