#include "tests/platform/PrivateXServer.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>

// The screenshot tests grab the whole screen: they run on an X server of their own, 1920 x 1080
// like a common desktop, where no other test's window can get into the picture. The server
// and the application are made only when tests run (listing them needs neither).
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    PrivateXServer server;
    const std::string error = server.start("1920x1080x24");
    if (!error.empty()) {
        std::cerr << "Xvfb: " << error << std::endl;
        return 1;
    }
    ::setenv("DISPLAY", server.name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
