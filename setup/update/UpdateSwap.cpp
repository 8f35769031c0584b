/*
 * Drives one update pass from run(): readSource() loads the delivered bytes and classifies them as
 * absent, signed or unsigned, waitForClient() polls the lock, swap() writes the bytes with one
 * retry, and startClient() brings the client back. Only a client that stays locked stops the pass
 * early; a rejected or failed swap still leads to the client's start and shows in the exit code.
 * Pauses, message boxes, the lock and the launch go through m_services, while files are accessed
 * here directly.
 */
#include "setup/update/UpdateSwap.h"

#include "platform/Ed25519Signature.h"
#include "setup/common/InstallLog.h"
#include "setup/common/MsgBox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kTitle[] = "更新异常";
const char kBannerStart[] = "自动升级程序---更新---开始";
const char kBannerEnd[] = "自动升级程序---更新---结束";
const char kBannerSuccess[] = "自动升级程序---更新---成功";

// A signature is 64 bytes; a file far larger is not one.
const qint64 kMaxSignatureSize = 4096;

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

QString lastError(const char *prefix, int error)
{
    return text(prefix) + QString::number(error);
}

// Writes all of data to fd; false (errno set) on the first failure.
bool writeAll(int fd, const QByteArray &data)
{
    // write() may take only part of the data: if it accepts 6 of 10 bytes, the next round sends
    // the 4 left. A signal that arrives before any byte is written only repeats the call.
    const char *p = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so one is supplied for the log.
            if (n == 0)
                errno = EIO;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// A rename changes the folder's entries, so the folder itself needs an fsync for the rename to
// survive a power loss.
bool syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

UpdateSwap::UpdateSwap(const QString &programFolder, const QString &keyFile,
                       const Services &services)
    : m_programFolder(QDir::cleanPath(programFolder)), m_keyFile(keyFile), m_services(services)
{
}

QString UpdateSwap::sourcePath() const
{
    return m_programFolder + QStringLiteral("/update");
}

QString UpdateSwap::signaturePath() const
{
    return m_programFolder + QStringLiteral("/update.sig");
}

QString UpdateSwap::targetPath() const
{
    // The .. is resolved in the text alone: /opt/app/bin gives /opt/app/update.
    return QDir::cleanPath(m_programFolder + QStringLiteral("/../update"));
}

QString UpdateSwap::clientPath() const
{
    return m_programFolder + QStringLiteral("/velmar");
}

int UpdateSwap::run()
{
    m_services.sleep(StartPause);
    InstallLog::writeBanner(text(kBannerStart));

    // The delivered program is read and checked before anything else; what is written later
    // is this copy, whatever happens to the file meanwhile.
    QByteArray program;
    const Source source = readSource(&program);

    if (!waitForClient()) {
        InstallLog::writeBanner(text(kBannerEnd));
        m_services.showBox(text(kTitle), text("相关程序正在运行"), MsgBox::Error);
        return Refused;
    }

    // NoSource leaves this true: with nothing delivered, starting the client is enough for Done.
    bool swapped = true;
    if (source == Signed) {
        swapped = swap(program);
    } else if (source == Unsigned) {
        writeInstallLog(text("update签名校验失败，未更新"));
        m_services.showBox(text(kTitle), text("update更新失败"), MsgBox::Warning);
        swapped = false;
    }

    if (!startClient())
        return Failed;
    return swapped ? Done : Failed;
}

UpdateSwap::Source UpdateSwap::readSource(QByteArray *program)
{
    QFile file(sourcePath());
    if (!file.exists())
        return NoSource;
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxProgramSize)
        return Unsigned;
    *program = file.read(MaxProgramSize + 1);
    // The read asked for one byte more than allowed, so a file that grew past the limit after the
    // size check is caught here.
    if (program->size() > MaxProgramSize || file.error() != QFileDevice::NoError)
        return Unsigned;

    QFile signatureFile(signaturePath());
    if (!signatureFile.open(QIODevice::ReadOnly))
        return Unsigned;
    const QByteArray signature = signatureFile.read(kMaxSignatureSize);
    const auto result = Ed25519Signature::verify(
        m_keyFile, reinterpret_cast<const unsigned char *>(program->constData()),
        size_t(program->size()), signature);
    // Each outcome but Valid counts as unsigned, so a check that could not be carried out blocks
    // the swap too.
    return result == Ed25519Signature::Valid ? Signed : Unsigned;
}

bool UpdateSwap::waitForClient()
{
    int error = 0;
    for (int attempt = 0; attempt < LockAttempts; ++attempt) {
        errno = 0;
        if (m_services.tryClientLock() == NamedLock::Acquired)
            return true;
        // Kept before the pause, which may change errno. The pause follows the last attempt too,
        // so a refusal takes at least 3 * 500 ms.
        error = errno;
        m_services.sleep(LockPause);
    }
    writeInstallLog(text("update正在运行，无法执行更新操作"));
    writeInstallLog(lastError("updatefile---lasterr：", error));
    return false;
}

bool UpdateSwap::swap(const QByteArray &program)
{
    writeInstallLog(text("开始更新update"));
    int error = 0;
    bool done = replaceTarget(program, &error);
    if (!done) {
        m_services.sleep(RetryPause);
        // The first failure is neither logged nor shown; if this attempt fails too, its errno is
        // the one reported.
        done = replaceTarget(program, &error);
    }
    if (done) {
        writeInstallLog(text("更新update成功"));
        return true;
    }
    writeInstallLog(text("更新update失败"));
    writeInstallLog(lastError("updatefile---lasterr：", error));
    m_services.showBox(text(kTitle), text("update更新失败"), MsgBox::Warning);
    return false;
}

// The new program goes to a file of its own beside the target (created exclusively), is
// flushed to disk and then renamed over the target in one step: the old program is either
// still there whole or replaced whole. A failure removes the new file.
bool UpdateSwap::replaceTarget(const QByteArray &program, int *error)
{
    // The new file must be in the target's own folder because rename() works only within one
    // filesystem.
    const QString folder = QFileInfo(targetPath()).absolutePath();
    QByteArray temp = QFile::encodeName(folder + QStringLiteral("/.update-swap.XXXXXX"));
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    // mkostemp() gives access to the owner alone and no execute bit, so the mode is set here. The
    // fsync must precede the rename, else a crash could leave the target's name on incomplete
    // data.
    bool ok = writeAll(fd, program) && ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
    if (!ok)
        *error = errno;
    // close() can still report a write error; it is recorded only when no earlier step failed, so
    // the first errno survives.
    if (::close(fd) != 0 && ok) {
        *error = errno;
        ok = false;
    }
    if (ok && ::rename(temp.constData(), QFile::encodeName(targetPath()).constData()) != 0) {
        *error = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
    // The new program is in place by now, so the outcome of this flush does not change the result.
    syncFolder(folder);
    return true;
}

bool UpdateSwap::startClient()
{
    const QString client = clientPath();
    if (!QFileInfo(client).isFile()) {
        writeInstallLog(text("velmar缺失"));
        writeInstallLog(lastError("update---lasterr：", ENOENT));
        InstallLog::writeBanner(text(kBannerEnd));
        m_services.showBox(text(kTitle), text("客户端程序缺失，请重新安装"), MsgBox::Error);
        return false;
    }
    std::string why;
    const DetachedLauncher::Result result = m_services.startDetached(
        QFile::encodeName(client).toStdString(), QFile::encodeName(m_programFolder).toStdString(),
        &why);
    if (result == DetachedLauncher::Started) {
        InstallLog::writeBanner(text(kBannerSuccess));
        return true;
    }
    if (result == DetachedLauncher::NoInvokingUser)
        writeInstallLog(text("以root身份运行且不知由哪个用户启动，不以root启动客户端"));
    else
        writeInstallLog(text("启动velmar失败：") + QString::fromLocal8Bit(why.c_str()));
    InstallLog::writeBanner(text(kBannerEnd));
    m_services.showBox(text(kTitle), text("客户端启动失败，请手动启动墨舟"), MsgBox::Error);
    return false;
}
