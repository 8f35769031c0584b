#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// One application for the whole run, on the X server that DISPLAY names; the data and
// runtime folders are the run's own.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    QTemporaryDir xdg;
    QDir().mkpath(xdg.path() + "/data");
    QDir().mkpath(xdg.path() + "/config");
    QDir().mkpath(xdg.path() + "/runtime");
    QFile::setPermissions(xdg.path() + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                         | QFileDevice::ExeOwner);
    qputenv("XDG_DATA_HOME", (xdg.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (xdg.path() + "/config").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (xdg.path() + "/runtime").toUtf8());
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
