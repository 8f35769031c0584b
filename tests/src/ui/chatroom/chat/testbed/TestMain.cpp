#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

// The rooms and the panels live on the GUI thread: the main thread with an application, made
// only when tests run (listing them needs no X server).
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QApplication> app;
    if (!::testing::GTEST_FLAG(list_tests))
        app = std::make_unique<QApplication>(argc, argv);
    return RUN_ALL_TESTS();
}
