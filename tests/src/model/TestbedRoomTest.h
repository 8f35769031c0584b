#ifndef TESTS_SRC_MODEL_TESTBEDROOMTEST_H
#define TESTS_SRC_MODEL_TESTBEDROOMTEST_H

#include "tests/kit/p2p/testbedinfo.h"
#include "tests/src/controller/GlueTestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QString>

#include <gtest/gtest.h>

// A test that meets on the testbed, in rooms that no other test run uses.
class TestbedRoomTest : public ::testing::Test
{
protected:
    void SetUp() override { REQUIRE_TESTBED(m_info); }

    static QString freshRoom(const QString &kind)
    {
        return QString("%1-%2-%3")
            .arg(kind)
            .arg(QDateTime::currentMSecsSinceEpoch())
            .arg(QCoreApplication::applicationPid());
    }

    testing_support::TestbedInfo m_info;
};

#endif
