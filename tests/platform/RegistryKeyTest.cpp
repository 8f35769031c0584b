/*
 * Exercises a tree of keys kept in an ini-style text file, both through the key objects and by
 * comparing the file's raw bytes. A root key is bound to a path and sub-keys are opened beneath
 * it; what one object writes another reads, so the file is the state they share. Opening with the
 * create flag needs a file that can be written and parsed, while without it a missing key just
 * stays closed. Failures are reported as false, and the tests then check that nothing on disk has
 * changed.
 */
#include "platform/RegistryKey.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>
#include <sys/stat.h>

namespace {

QByteArray fileBytes(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Replaces the whole file; the bytes are flushed when the local QFile is destroyed, so the file is
// complete once this returns.
void writeBytes(const std::string &path, const QByteArray &bytes)
{
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

TEST(RegistryKey, ValuesSurviveAFreshReadOfTheFile)
{
    QTemporaryDir tmp;
    const std::string path = tmp.path().toStdString() + "/registry.ini";
    RegistryKey root(path);
    RegistryKey key(root, "Software\\velmar", true);
    ASSERT_TRUE(key.isOpened());
    EXPECT_EQ(key.getSubKeyName(), "Software\\velmar\\");

    // Zero, both signs and the two ends of the 32-bit range. The number is also part of the
    // value's name, which gives names such as "int-1".
    const int32_t ints[] = {0, 42, -1, INT32_MIN, INT32_MAX};
    for (int32_t v : ints)
        ASSERT_TRUE(key.setValueAsInt32("int" + std::to_string(v), v));
    // Each text holds something that a line-based file could lose or misread: quotes, backslashes,
    // line ends, outer spaces, or text that looks like syntax. The one with a NUL needs its length
    // of 10 given, or it would end after "nul".
    const std::string strings[] = {
        "", "plain", "with \"quotes\" and \\ back\\", "line\nbreak\r\n", "tab\there",
        "中文 😀", std::string("nul\0byte\x01\x7f", 10), " lead and trail ", "=;#[x]",
        "\\x41 not an escape",
    };
    for (size_t i = 0; i < sizeof(strings) / sizeof(strings[0]); ++i)
        ASSERT_TRUE(key.setValueAsString("s" + std::to_string(i), strings[i]));
    RegistryKey sub(key, "Sub\\", true);
    ASSERT_TRUE(sub.setValueAsString("name", "below"));
    // A second write of a name replaces the value.
    ASSERT_TRUE(key.setValueAsInt32("int42", 43));

    // A new root reads the file afresh, and the other letter case and the trailing backslash must
    // still find the same key. The root is a temporary, so the sub-key has to work after it is
    // gone.
    RegistryKey again(RegistryKey(path), "SOFTWARE\\Velmar\\", false);
    ASSERT_TRUE(again.isOpened());
    int32_t i = 0;
    for (int32_t v : ints) {
        ASSERT_TRUE(again.getValueAsInt32("INT" + std::to_string(v), &i));
        // int42 was written twice, first as 42 and then as 43, so the later value is expected.
        EXPECT_EQ(i, v == 42 ? 43 : v);
    }
    std::string s;
    for (size_t n = 0; n < sizeof(strings) / sizeof(strings[0]); ++n) {
        ASSERT_TRUE(again.getValueAsString("s" + std::to_string(n), &s)) << n;
        EXPECT_EQ(s, strings[n]) << n;
    }
    // Types are kept apart; other keys' values are not seen.
    EXPECT_FALSE(again.getValueAsString("int0", &s));
    EXPECT_FALSE(again.getValueAsInt32("s1", &i));
    EXPECT_FALSE(again.getValueAsString("name", &s));
    RegistryKey subAgain(again, "sub", false);
    ASSERT_TRUE(subAgain.getValueAsString("name", &s));
    EXPECT_EQ(s, "below");
    // One occurrence shows that the second write replaced the line instead of adding another.
    EXPECT_EQ(fileBytes(path).count("int42="), 1);

    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(RegistryKey, OpeningNamesAndClosing)
{
    QTemporaryDir tmp;
    const std::string path = tmp.path().toStdString() + "/registry.ini";
    RegistryKey root(path);

    // Without create a missing key stays closed and nothing is written.
    RegistryKey missing(root, "Missing", false);
    EXPECT_FALSE(missing.isOpened());
    EXPECT_FALSE(missing.setValueAsInt32("x", 1));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));

    // An empty sub-key name stays empty and means the parent's key.
    RegistryKey same(root, "", false);
    EXPECT_TRUE(same.isOpened());
    EXPECT_EQ(same.getSubKeyName(), "");
    // Written through the empty-named key and read back through the root, which shows that both
    // stand for the same section.
    ASSERT_TRUE(same.setValueAsInt32("top", 5));
    int32_t v = 0;
    EXPECT_TRUE(root.getValueAsInt32("top", &v));
    EXPECT_EQ(v, 5);

    // Names that the file could not hold are refused.
    for (const char *bad : {"a]b", "new\nline", "tab\tkey"})
        EXPECT_FALSE(RegistryKey(root, bad, true).isOpened()) << bad;
    for (const char *bad : {"a=b", "[x", ";x", "#x", "cr\r"})
        EXPECT_FALSE(root.setValueAsInt32(bad, 1)) << bad;

    // The root is never closed; a sub-key is.
    root.close();
    EXPECT_TRUE(root.isOpened());
    RegistryKey key(root, "K", true);
    ASSERT_TRUE(key.isOpened());
    key.close();
    EXPECT_FALSE(key.isOpened());
    EXPECT_FALSE(key.setValueAsInt32("x", 1));
    // A closed parent refuses children even with the create flag set.
    EXPECT_FALSE(RegistryKey(key, "Child", true).isOpened());
    EXPECT_FALSE(RegistryKey().isOpened());
}

TEST(RegistryKey, UnwritableFilesFailWithoutHarm)
{
    QTemporaryDir tmp;
    const std::string dir = tmp.path().toStdString();
    writeBytes(dir + "/plain", "x");
    // A folder sits where the registry file would be. With "plain" it makes the two entries that
    // the count at the end expects.
    ASSERT_EQ(::mkdir((dir + "/folder.ini").c_str(), 0700), 0);
    // Cases that stay unwritable for root too.
    const std::string paths[] = {
        dir + "/no such folder/registry.ini",
        dir + "/plain/registry.ini",
        dir + "/folder.ini",
        "/proc/velmar-registry.ini",
    };
    for (const std::string &path : paths) {
        RegistryKey root(path);
        EXPECT_FALSE(RegistryKey(root, "Key", true).isOpened()) << path;
        EXPECT_FALSE(root.setValueAsString("name", "value")) << path;
        std::string s;
        EXPECT_FALSE(root.getValueAsString("name", &s)) << path;
    }
    EXPECT_EQ(fileBytes(dir + "/plain"), "x");
    // No temporary file is left behind.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 2);
}

TEST(RegistryKey, ACorruptFileIsNeverOverwritten)
{
    QTemporaryDir tmp;
    const std::string path = tmp.path().toStdString() + "/registry.ini";
    // The NUL case needs an explicit length: 6 bytes for the header line, 6 for name=1, 1 for the
    // NUL and 5 for the tail line make 18.
    const QByteArray corrupt[] = {
        "[Key]\ngarbage without equals\n",
        "[Key\nname=1\n",
        "[Key]x\nname=1\n",
        QByteArray("[Key]\nname=1\0tail\n", 18),
        "[Key]\nname=1\rinner=2\n",
    };
    for (const QByteArray &bytes : corrupt) {
        // The file starts out valid so that a key can be opened; it is then damaged underneath
        // that open key.
        writeBytes(path, "[Key]\nname=1\n");
        RegistryKey root(path);
        RegistryKey before(root, "Key", false);
        ASSERT_TRUE(before.isOpened());

        writeBytes(path, bytes);
        EXPECT_FALSE(RegistryKey(root, "Key", true).isOpened()) << bytes.constData();
        // Creating an unrelated key is refused too, because it would mean rewriting a file that
        // could not be parsed.
        EXPECT_FALSE(RegistryKey(root, "Other", true).isOpened()) << bytes.constData();
        // The key was opened while the file was good, so this fails only if a write looks at the
        // file again first.
        EXPECT_FALSE(before.setValueAsInt32("name", 2));
        EXPECT_FALSE(root.setValueAsInt32("name", 2));
        int32_t v = 0;
        EXPECT_FALSE(before.getValueAsInt32("name", &v));
        EXPECT_EQ(fileBytes(path), bytes);
    }
}

TEST(RegistryKey, HandWrittenPartsOfTheFileAreKept)
{
    QTemporaryDir tmp;
    const std::string path = tmp.path().toStdString() + "/registry.ini";
    writeBytes(path, "; written by hand\r\n[Other]\nkept=1\nodd=\"unterminated\n\n[Key]\nname=2\n"
                     "# trailing comment\n");
    RegistryKey key(RegistryKey(path), "Key", false);
    ASSERT_TRUE(key.isOpened());
    std::string s;
    RegistryKey other(RegistryKey(path), "Other", false);
    // A broken value makes only its own read fail. Its line has a name and an equals sign, so the
    // file still counts as readable and can be written.
    EXPECT_FALSE(other.getValueAsString("odd", &s));
    ASSERT_TRUE(key.setValueAsString("added", "yes"));
    // This key was opened before "added" was written. Both values are in the result below, so a
    // write must build on the file's current content, not on what was there at opening.
    ASSERT_TRUE(other.setValueAsInt32("new", 3));
    // New values go after the last value of their section, before the blank line or comment that
    // follows. The CRLF of the first line comes out as a plain LF.
    EXPECT_EQ(fileBytes(path),
              "; written by hand\n[Other]\nkept=1\nodd=\"unterminated\nnew=3\n\n[Key]\nname=2\n"
              "added=\"yes\"\n# trailing comment\n");
}
