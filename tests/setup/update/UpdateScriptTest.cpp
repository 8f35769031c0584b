#include "Installation.h"

#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The installed update script with a package in the client's data folder. bin/update_swap is a
// stub that records its start, and unzip is wrapped so that the test sees whether it ran.
struct ScriptFixture : Installation
{
    QString data;
    QString source; // the files that go into the package
    StubClient swapper;
    QString unzipMark;

    ScriptFixture()
    {
        data = root() + "/data $(touch pwned) 'q' \"dq\" `touch pwned`";
        source = root() + "/package files";
        QDir().mkpath(data);
        EXPECT_TRUE(QFile::copy(VELMAR_UPDATE_SCRIPT, prefix() + "/update"));
        swapper = StubClient::write(bin() + "/update_swap", root() + "/records/swap");
        write(bin() + "/velmar", "old client", 0755);

        unzipMark = root() + "/records/unzip";
        write(root() + "/fakebin/unzip",
              "#!/bin/sh\n: > " + StubClient::shellQuoted(unzipMark) + "\nexec /usr/bin/unzip \"$@\"\n",
              0755);

        // The package: a new client, a signed update program and a page in a new folder.
        write(source + "/velmar", "new client", 0755);
        write(source + "/update", "#!/bin/sh\necho new update program\n", 0644);
        EXPECT_TRUE(sign(source + "/update"));
        write(source + "/page", "<p>new page</p>", 0644);
        EXPECT_TRUE(tool({"zip", package(), "bin/velmar", source + "/velmar", "bin/update",
                          source + "/update", "bin/update.sig", source + "/update.sig",
                          "Pages/new folder $(x)/page 'a'.html", source + "/page"}));
        EXPECT_TRUE(sign(package()));
    }

    QString package() const { return data + "/update.zip"; }

    // Runs the update script with the given arguments; its exit code (-1: it did not finish).
    int runUpdate(const QStringList &arguments)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", root() + "/fakebin:" + env.value("PATH"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setWorkingDirectory(root()); // where shell syntax that ran would leave its mark
        p.start(prefix() + "/update", arguments);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
            return -1;
        return p.exitCode();
    }
};

} // namespace

TEST(UpdateScript, SignedPackageIsRenamedIntoPlaceAndTheSwapperTakesOver)
{
    ScriptFixture f;
    // The client passes its data folder with a final "/".
    EXPECT_EQ(f.runUpdate({f.data + "/"}), 0);

    EXPECT_EQ(Installation::read(f.bin() + "/velmar"), "new client");
    EXPECT_EQ(QFileInfo(f.bin() + "/velmar").permissions() & QFile::ExeOther, QFile::ExeOther);
    EXPECT_EQ(Installation::read(f.bin() + "/update"), Installation::read(f.source + "/update"));
    EXPECT_EQ(Installation::read(f.bin() + "/update.sig"), Installation::read(f.source + "/update.sig"));
    EXPECT_EQ(Installation::read(f.prefix() + "/Pages/new folder $(x)/page 'a'.html"),
              "<p>new page</p>");
    // The script itself is left for the swapper to replace.
    EXPECT_EQ(Installation::read(f.prefix() + "/update"), Installation::read(VELMAR_UPDATE_SCRIPT));
    EXPECT_TRUE(f.hiddenLeftovers().isEmpty()) << f.hiddenLeftovers().join(", ").toStdString();

    const auto record = f.swapper.waitForRecord(0); // the script ends with the swapper
    ASSERT_FALSE(record.empty()) << "update_swap did not run";
    EXPECT_EQ(record.at("args"), "");
    EXPECT_FALSE(f.shellSyntaxRan());
}

TEST(UpdateScript, PackageThatDoesNotVerifyIsRefusedBeforeUnpacking)
{
    const struct {
        const char *why;
        std::function<void(ScriptFixture &)> arrange;
    } cases[] = {
        {"one byte longer",
         [](ScriptFixture &f) {
             QFile p(f.package());
             ASSERT_TRUE(p.open(QIODevice::Append));
             p.write("x");
         }},
        {"signed with another key",
         [](ScriptFixture &f) {
             ASSERT_TRUE(Installation::tool({"key", f.root() + "/other"}));
             ASSERT_TRUE(Installation::tool({"sign", f.root() + "/other", f.package()}));
         }},
        {"no signature", [](ScriptFixture &f) { QFile::remove(f.package() + ".sig"); }},
        {"no package", [](ScriptFixture &f) { QFile::remove(f.package()); }},
        {"no installed key", [](ScriptFixture &f) { QFile::remove(f.installedKey()); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        ScriptFixture f;
        c.arrange(f);
        const auto before = f.snapshot();
        EXPECT_NE(f.runUpdate({f.data}), 0);
        EXPECT_FALSE(QFileInfo::exists(f.unzipMark));
        EXPECT_EQ(f.snapshot(), before);
        EXPECT_FALSE(f.swapper.ran());
        EXPECT_FALSE(f.shellSyntaxRan());
    }
}

TEST(UpdateScript, WrongArgumentsChangeNothing)
{
    ScriptFixture f;
    const auto before = f.snapshot();
    for (const QStringList &arguments : {QStringList{}, QStringList{""}, QStringList{f.data, f.data}}) {
        SCOPED_TRACE(arguments.join(" | ").toStdString());
        EXPECT_EQ(f.runUpdate(arguments), 2);
        EXPECT_EQ(f.snapshot(), before);
        EXPECT_FALSE(f.swapper.ran());
    }
}
