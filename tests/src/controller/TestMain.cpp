#include "GlueTestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

// The transport and the controller need a Qt application on the main (GUI) thread.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    logKitWarningsOnStandardError();
    return RUN_ALL_TESTS();
}
