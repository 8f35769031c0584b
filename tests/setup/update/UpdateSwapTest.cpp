/*
 * Runs the swap of the update program over a throwaway installation and checks what it leaves
 * behind. A test arranges the delivered program, its signature, the key or the client, calls run()
 * on the fixture, and then compares the result code, the installed bytes, the pauses, the boxes
 * and the log. Sleeping and message boxes are replaced by recorders, while the client lock and the
 * launcher are real. The client starts detached, so its start is checked through the record that
 * the stub client writes. The log path and the lock name are shared by the whole process, so the
 * tests cannot run side by side in it.
 */
#include "Installation.h"

#include "setup/common/InstallLog.h"
#include "setup/update/UpdateSwap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The swap's attempt and the tests that play a running client must use this same name, or the two
// would not collide.
const char kClientLock[] = "{AB49C45E-B7A8-4359-8429-51B65B55718C}";
// Both programs have the same length and differ in one word, so only a comparison of the bytes
// tells which one is installed.
const QByteArray kOld = "#!/bin/sh\necho old update program\n";
const QByteArray kNew = "#!/bin/sh\necho new update program\n";

// An installation with an old update program, and the swap run over it with real files, the
// real client lock and the real launcher; pauses, log lines and boxes are recorded.
struct SwapFixture : Installation
{
    std::vector<int> pauses;
    QStringList boxes; // "title|text|grade"
    // Counts the calls to the launcher, including those that fail.
    int starts = 0;
    // Called after the pause has been recorded, so pauses.size() already includes the current one.
    std::function<void()> onPause;

    SwapFixture()
    {
        // The old program is installed as executable, while deliver() writes the new one with mode
        // 0644.
        write(target(), kOld, 0755);
        InstallLog::setInstallLogPath(logPath());
        InstallLog::prepareFolder(logPath());
        // As root the client may only start for the user who asked: nobody.
        if (::geteuid() == 0)
            env().set("SUDO_UID", "65534");
    }

    QString target() const { return prefix() + "/update"; }
    QString source() const { return bin() + "/update"; }

    // A delivered program with a valid signature.
    void deliver(const QByteArray &program)
    {
        ASSERT_TRUE(write(source(), program, 0644));
        ASSERT_TRUE(sign(source()));
    }

    int run()
    {
        UpdateSwap::Services services;
        services.sleep = [this](int ms) {
            pauses.push_back(ms);
            if (onPause)
                onPause();
        };
        services.showBox = [this](const QString &title, const QString &text, int grade) {
            boxes << title + "|" + text + "|" + QString::number(grade);
        };
        services.tryClientLock = [] {
            // The lock is local to the call, so a successful attempt gives it up again on return
            // and does not block the client that is started later.
            NamedLock lock(QString::fromLatin1(kClientLock));
            return lock.tryAcquire();
        };
        services.startDetached = [this](const std::string &program, const std::string &folder,
                                        std::string *error) {
            // Counted before the launch, so a failed start shows up too.
            ++starts;
            return DetachedLauncher::start(program, {}, folder, error);
        };
        UpdateSwap swap(bin(), installedKey(), services);
        return swap.run();
    }

    // Lies outside the prefix, so that writing the log does not alter what snapshot() compares.
    QString logPath() const { return root() + "/state/velmar/install.log"; }
    // The texts of the install log's lines (after the time stamp); banners without their
    // asterisks unless kept.
    QStringList logText(bool keepAsterisks = false) const
    {
        QStringList lines;
        for (const QString &line : QString::fromUtf8(read(logPath())).split('\n', Qt::SkipEmptyParts)) {
            // Cuts everything up to and including the first ":::", so "stamp:::text" becomes
            // "text".
            QString text = line.mid(line.indexOf(":::") + 3);
            lines << (keepAsterisks ? text : text.remove('*'));
        }
        return lines;
    }

    void expectClientStarted()
    {
        EXPECT_EQ(starts, 1);
        // The client runs on its own after the launch, so its record may appear only after run()
        // has returned; hence the wait. The record must not be empty before at() is used, as at()
        // throws on a missing key.
        const auto record = client().waitForRecord();
        ASSERT_FALSE(record.empty()) << "the client did not start";
        EXPECT_EQ(record.at("cwd"), QFileInfo(bin()).canonicalFilePath());
        // Under root the fixture sets SUDO_UID to 65534, and the client must have taken on that
        // user completely: user, group, no further groups, and that account's home. Otherwise it
        // runs as the current user and there is no change to check.
        if (::geteuid() == 0) {
            EXPECT_EQ(record.at("uid"), "65534");
            EXPECT_EQ(record.at("gid"), "65534");
            EXPECT_EQ(record.at("groups"), "65534");
            EXPECT_EQ(StubClient::environment(record).at("HOME"), "/nonexistent");
        }
    }
};

} // namespace

TEST(UpdateSwap, SignedProgramReplacesTheOldOneWholeAndTheClientStarts)
{
    SwapFixture f;
    f.deliver(kNew);
    EXPECT_EQ(f.run(), UpdateSwap::Done);

    EXPECT_EQ(Installation::read(f.target()), kNew);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(f.target()).constData(), &st), 0);
    // The mask drops the file type bits. The delivered file had mode 0644, so 0755 shows that the
    // swap does not simply carry its mode over.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_TRUE(f.hiddenLeftovers().isEmpty()) << f.hiddenLeftovers().join(", ").toStdString();
    EXPECT_TRUE(f.boxes.isEmpty()) << f.boxes.join("; ").toStdString();
    EXPECT_EQ(f.pauses, std::vector<int>{UpdateSwap::StartPause});
    EXPECT_EQ(f.logText(), QStringList({"自动升级程序---更新---开始", "开始更新update",
                                         "更新update成功", "自动升级程序---更新---成功"}));
    // logText() normally strips the asterisks, so the exact width of the banner is checked here:
    // 27 before the text and 31 after it.
    EXPECT_EQ(f.logText(true).first(), QString(27, '*') + "自动升级程序---更新---开始" + QString(31, '*'));
    f.expectClientStarted();
    EXPECT_FALSE(f.shellSyntaxRan());
}

TEST(UpdateSwap, WithoutADeliveredProgramOnlyTheClientStarts)
{
    SwapFixture f;
    const auto before = f.snapshot();
    EXPECT_EQ(f.run(), UpdateSwap::Done);
    // The stub client writes its record outside the prefix, so its start does not disturb this
    // comparison.
    EXPECT_EQ(f.snapshot(), before);
    EXPECT_TRUE(f.boxes.isEmpty());
    EXPECT_EQ(f.logText(), QStringList({"自动升级程序---更新---开始", "自动升级程序---更新---成功"}));
    f.expectClientStarted();
}

TEST(UpdateSwap, UnsignedOrTamperedProgramLeavesTheOldOneAndTheClientStarts)
{
    const struct {
        const char *why;
        std::function<void(SwapFixture &)> arrange;
    } cases[] = {
        {"no signature", [](SwapFixture &f) { Installation::write(f.source(), kNew); }},
        {"program changed after signing",
         [](SwapFixture &f) {
             f.deliver(kNew);
             Installation::write(f.source(), kNew + "rm -rf /\n");
         }},
        {"signature cut short",
         [](SwapFixture &f) {
             f.deliver(kNew);
             // The file is still there but too short, which tests a different path from a missing
             // signature.
             Installation::write(f.source() + ".sig", Installation::read(f.source() + ".sig").left(63));
         }},
        {"signed with another key",
         [](SwapFixture &f) {
             ASSERT_TRUE(Installation::tool({"key", f.root() + "/other"}));
             Installation::write(f.source(), kNew);
             ASSERT_TRUE(Installation::tool({"sign", f.root() + "/other", f.source()}));
         }},
        {"no installed key",
         [](SwapFixture &f) {
             f.deliver(kNew);
             QFile::remove(f.installedKey());
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // Each case gets its own installation, since arrange() damages it.
        SwapFixture f;
        c.arrange(f);
        EXPECT_EQ(f.run(), UpdateSwap::Failed);
        EXPECT_EQ(Installation::read(f.target()), kOld);
        EXPECT_TRUE(f.hiddenLeftovers().isEmpty());
        // This line is logged when the swap begins, so its absence shows that the program was
        // refused before that.
        EXPECT_FALSE(f.logText().contains("开始更新update"));
        // The last part is the grade: 1 when the program was not replaced but the client still
        // starts, 2 when the update is refused or the client cannot start.
        EXPECT_EQ(f.boxes, QStringList{"更新异常|update更新失败|1"});
        f.expectClientStarted();
    }
}

TEST(UpdateSwap, RunningClientRefusesTheUpdateWithoutTouchingAnything)
{
    SwapFixture f;
    f.deliver(kNew);
    NamedLock running(QString::fromLatin1(kClientLock));
    ASSERT_EQ(running.tryAcquire(), NamedLock::Acquired);
    // Taken after the delivery, so the delivered program and its signature must also survive the
    // refusal.
    const auto before = f.snapshot();

    EXPECT_EQ(f.run(), UpdateSwap::Refused);
    EXPECT_EQ(f.snapshot(), before);
    // One pause at the start and three while waiting for the lock; then the swap gives up.
    EXPECT_EQ(f.pauses, (std::vector<int>{UpdateSwap::StartPause, UpdateSwap::LockPause,
                                          UpdateSwap::LockPause, UpdateSwap::LockPause}));
    EXPECT_EQ(f.boxes, QStringList{"更新异常|相关程序正在运行|2"});
    EXPECT_TRUE(f.logText().contains("update正在运行，无法执行更新操作"));
    EXPECT_TRUE(f.logText().contains(QString("updatefile---lasterr：%1").arg(EWOULDBLOCK)));
    EXPECT_EQ(f.logText().last(), "自动升级程序---更新---结束");
    // The client holding the lock is already running, so no second one is launched.
    EXPECT_EQ(f.starts, 0);
}

TEST(UpdateSwap, ClientEndingDuringTheWaitLetsTheSwapGoOn)
{
    SwapFixture f;
    f.deliver(kNew);
    auto running = std::make_unique<NamedLock>(QString::fromLatin1(kClientLock));
    ASSERT_EQ(running->tryAcquire(), NamedLock::Acquired);
    // The start pause makes the size 1. The first attempt then fails and its pause makes it 2, at
    // which point the lock is released, so the next attempt succeeds and no third pause follows.
    f.onPause = [&] {
        if (f.pauses.size() == 2) // the first pause after a failed attempt
            running.reset();
    };
    EXPECT_EQ(f.run(), UpdateSwap::Done);
    EXPECT_EQ(f.pauses, (std::vector<int>{UpdateSwap::StartPause, UpdateSwap::LockPause}));
    EXPECT_EQ(Installation::read(f.target()), kNew);
    f.expectClientStarted();
}

TEST(UpdateSwap, FailedSwapIsRetriedOnceThenReportedAndTheClientStartsAllTheSame)
{
    SwapFixture f;
    f.deliver(kNew);
    // A target that cannot be renamed over: a folder with something in it.
    QFile::remove(f.target());
    // write() creates the folder on the way to "kept", which is why the old program file had to be
    // removed first.
    ASSERT_TRUE(Installation::write(f.target() + "/kept", kOld));
    EXPECT_EQ(f.run(), UpdateSwap::Failed);
    EXPECT_EQ(Installation::read(f.target() + "/kept"), kOld);
    EXPECT_TRUE(f.hiddenLeftovers().isEmpty()) << f.hiddenLeftovers().join(", ").toStdString();
    // A single retry pause means two attempts in all.
    EXPECT_EQ(f.pauses, (std::vector<int>{UpdateSwap::StartPause, UpdateSwap::RetryPause}));
    EXPECT_EQ(f.boxes, QStringList{"更新异常|update更新失败|1"});
    const QStringList log = f.logText();
    // Index 0 is the opening banner, so the three lines after it are compared. Renaming a file
    // over a folder fails with EISDIR.
    EXPECT_EQ(log.mid(1, 3), QStringList({"开始更新update", "更新update失败",
                                           QString("updatefile---lasterr：%1").arg(EISDIR)}));
    f.expectClientStarted();
}

TEST(UpdateSwap, ClientThatCannotStartIsReported)
{
    const struct {
        const char *why;
        std::function<void(SwapFixture &)> arrange;
        // Compared as a prefix, because the text of the system's error may follow it.
        const char *logLine;
        const char *box;
        bool rootOnly;
    } cases[] = {
        {"no client program", [](SwapFixture &f) { QFile::remove(f.client().program); },
         "velmar缺失", "客户端程序缺失，请重新安装", false},
        {"not executable",
         [](SwapFixture &f) { ::chmod(QFile::encodeName(f.client().program).constData(), 0644); },
         "启动velmar失败：", "客户端启动失败，请手动启动墨舟", false},
        {"root, no invoking user", [](SwapFixture &f) { f.env().unset("SUDO_UID"); },
         "以root身份运行且不知由哪个用户启动，不以root启动客户端", "客户端启动失败，请手动启动墨舟",
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        if (c.rootOnly && ::geteuid() != 0)
            continue; // others start as themselves
        SwapFixture f;
        f.deliver(kNew);
        c.arrange(f);
        // The result covers the client's start as well, so it is a failure although the new
        // program is in place.
        EXPECT_EQ(f.run(), UpdateSwap::Failed);
        EXPECT_EQ(Installation::read(f.target()), kNew); // the swap itself went through
        EXPECT_EQ(f.boxes, QStringList{QString("更新异常|%1|2").arg(c.box)});
        const QStringList log = f.logText();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                                [&](const QString &l) { return l.startsWith(c.logLine); }))
            << log.join("\n").toStdString();
        EXPECT_EQ(log.last(), "自动升级程序---更新---结束");
        EXPECT_FALSE(f.client().ran());
    }
}
