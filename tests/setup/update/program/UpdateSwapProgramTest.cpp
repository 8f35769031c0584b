#include "setup/update/Installation.h"

#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

const QByteArray kOld = "#!/bin/sh\necho old update program\n";

// The real update_swap, copied into the installation's bin/ (it finds its installation
// through its own path), run unattended: its boxes are answered at once and go to standard
// error.
struct ProgramFixture : Installation
{
    QString errors;

    ProgramFixture()
    {
        EXPECT_TRUE(QFile::copy(VELMAR_UPDATE_SWAP, bin() + "/update_swap"));
        write(prefix() + "/update", kOld, 0755);
    }

    void deliver(const QByteArray &program)
    {
        ASSERT_TRUE(write(bin() + "/update", program));
        ASSERT_TRUE(sign(bin() + "/update"));
    }

    // Runs update_swap through sh, which applies the shell commands first (limits); its exit code.
    int run(const QString &before = QString())
    {
        return runProgram(bin() + "/update_swap", {}, before);
    }

    int runProgram(const QString &program, const QStringList &arguments, const QString &before)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELMAR_SETUP_UNATTENDED", "1");
        // The test run's X server when there is one (Qt's offscreen platform never frees its
        // screen, which the leak checker reports).
        if (!env.contains("DISPLAY"))
            env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_STATE_HOME", root() + "/state");
        env.insert("XDG_RUNTIME_DIR", this->env().runtimeDir());
        env.remove("PKEXEC_UID");
        if (::geteuid() == 0)
            env.insert("SUDO_UID", "65534"); // as root the client starts as nobody
        else
            env.remove("SUDO_UID");
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(root()); // where shell syntax that ran would leave its mark
        p.start("/bin/sh", QStringList{"-c", before + "\nexec \"$0\" \"$@\"", program} + arguments);
        const bool finished = p.waitForFinished(120000);
        errors = QString::fromUtf8(p.readAllStandardError());
        return finished && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QString log() const { return QString::fromUtf8(read(root() + "/state/velmar/install.log")); }

    void expectClientStartedWithoutRoot()
    {
        const auto record = client().waitForRecord();
        ASSERT_FALSE(record.empty()) << "the client did not start";
        EXPECT_EQ(record.at("cwd"), QFileInfo(bin()).canonicalFilePath());
        if (::geteuid() != 0)
            return;
        EXPECT_EQ(record.at("uid"), "65534");
        EXPECT_EQ(record.at("gid"), "65534");
        EXPECT_EQ(record.at("groups"), "65534");
        for (const auto &kv : StubClient::environment(record)) {
            EXPECT_FALSE(kv.first.startsWith("SUDO_") || kv.first.startsWith("VELMAR_")
                         || kv.first.startsWith("QT_") || kv.second.contains("/root"))
                << kv.first.toStdString() << "=" << kv.second.toStdString();
        }
    }
};

} // namespace

TEST(UpdateSwapProgram, SwapsTheSignedProgramAndStartsTheClient)
{
    ProgramFixture f;
    const QByteArray program = "#!/bin/sh\necho new update program\n";
    f.deliver(program);
    EXPECT_EQ(f.run(), 0) << f.errors.toStdString();
    EXPECT_EQ(Installation::read(f.prefix() + "/update"), program);
    EXPECT_TRUE(f.hiddenLeftovers().isEmpty()) << f.hiddenLeftovers().join(", ").toStdString();
    EXPECT_TRUE(f.log().contains("更新update成功")) << f.log().toStdString();
    f.expectClientStartedWithoutRoot();
    EXPECT_FALSE(f.shellSyntaxRan());
}

TEST(UpdateSwapProgram, CopyFailingUnderAFileSizeLimitKeepsTheOldProgram)
{
    ProgramFixture f;
    // Larger than the 64 KiB that the limit allows to be written.
    QByteArray program = "#!/bin/sh\n";
    while (program.size() < 256 * 1024)
        program += "# a long update program\n";
    f.deliver(program);
    EXPECT_EQ(f.run("ulimit -f 128"), 2) << f.errors.toStdString(); // 128 blocks of 512 bytes

    EXPECT_EQ(Installation::read(f.prefix() + "/update"), kOld);
    EXPECT_TRUE(f.hiddenLeftovers().isEmpty()) << f.hiddenLeftovers().join(", ").toStdString();
    EXPECT_TRUE(f.errors.contains("更新异常: update更新失败")) << f.errors.toStdString();
    EXPECT_TRUE(f.log().contains(QString("updatefile---lasterr：%1").arg(EFBIG))) << f.log().toStdString();
    f.expectClientStartedWithoutRoot();
}

// The whole way: the installed update script takes a signed package from the data folder and
// hands over to update_swap, which swaps the update program that the package brought.
TEST(UpdateSwapProgram, PackageFromTheDataFolderEndsWithTheNewUpdateProgram)
{
    ProgramFixture f;
    ASSERT_TRUE(QFile::remove(f.prefix() + "/update"));
    ASSERT_TRUE(QFile::copy(VELMAR_UPDATE_SCRIPT, f.prefix() + "/update"));
    const QString data = f.root() + "/data $(touch pwned)";
    const QString files = f.root() + "/package files";
    const QByteArray program = "#!/bin/sh\necho new update program\n";
    ASSERT_TRUE(Installation::write(files + "/update", program));
    ASSERT_TRUE(f.sign(files + "/update"));
    QDir().mkpath(data);
    ASSERT_TRUE(Installation::tool({"zip", data + "/update.zip", "bin/update", files + "/update",
                                    "bin/update.sig", files + "/update.sig"}));
    ASSERT_TRUE(f.sign(data + "/update.zip"));

    EXPECT_EQ(f.runProgram(f.prefix() + "/update", {data + "/"}, {}), 0) << f.errors.toStdString();
    EXPECT_EQ(Installation::read(f.prefix() + "/update"), program);
    EXPECT_TRUE(f.hiddenLeftovers().isEmpty()) << f.hiddenLeftovers().join(", ").toStdString();
    f.expectClientStartedWithoutRoot();
    EXPECT_FALSE(f.shellSyntaxRan());
}
