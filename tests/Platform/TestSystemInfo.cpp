/*
 * Checks facts that differ from host to host by their shape, and process running and the version
 * override by exact results.
 */
#include "Platform/SystemInfo.h"
#include "Platform/UserDefaults.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QRegularExpression>

using namespace Platform;

TEST(SystemInfo, FactsHaveTheirDocumentedShapes)
{
    const QString brand = SystemInfo::processorBrand();
    // "unknow" is the exact spelling that callers have to compare with.
    EXPECT_TRUE(brand == "Apple" || brand == "Intel" || brand == "unknow") << brand.toStdString();
    EXPECT_FALSE(SystemInfo::machineModel().isEmpty());
    // An empty address is accepted, so a host without a usable one still passes.
    const QString mac = SystemInfo::macAddress();
    if (!mac.isEmpty()) {
        EXPECT_TRUE(QRegularExpression("^([0-9a-f]{2}:){5}[0-9a-f]{2}$").match(mac).hasMatch()) << mac.toStdString();
    }
    if (auto ip = SystemInfo::ownIPv4Address()) {
        EXPECT_EQ(QHostAddress(*ip).protocol(), QAbstractSocket::IPv4Protocol);
    }
}

TEST(SystemInfo, RunProcessPassesArgumentsLiterallyAndReportsTheExitCode)
{
    // Shell metacharacters in an argument reach the program unchanged.
    auto r = SystemInfo::runProcess("printf", {"%s|", "$(id) `x` ; rm -rf /nonexistent"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, "$(id) `x` ; rm -rf /nonexistent|");
    // A program that ran and failed is told by its exit code, one that could not be run by
    // started.
    EXPECT_EQ(SystemInfo::runProcess("false", {}).exitCode, 1);
    EXPECT_FALSE(SystemInfo::runProcess("/nonexistent/program", {}).started);
}

TEST(SystemInfo, OsVersionCanBeForcedBySetting)
{
    // Keeps the forced version out of the user's own settings.
    testsupport::TempXdg xdg;
    UserDefaults::standard().setString("osVersion", "13.2");
    EXPECT_TRUE(SystemInfo::osAtLeast(13));
    EXPECT_TRUE(SystemInfo::osAtLeast(13, 2));
    EXPECT_FALSE(SystemInfo::osAtLeast(14));
    // Parts compare as numbers: 10.11 is below 10.12 because 11 < 12.
    UserDefaults::standard().setString("osVersion", "10.11");
    EXPECT_FALSE(SystemInfo::osAtLeast(10, 12));
}
