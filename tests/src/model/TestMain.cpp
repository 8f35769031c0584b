#include <QCoreApplication>

#include <gtest/gtest.h>

// The room and its models live on a Qt GUI thread: the main thread with an application.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
