// The shared state hub: start values, the small text tests, the keep-aspect
// setting and the mouse overlay.

#include "TestSupport.h"

#include "App/MainWindow.h"
#include "App/SessionGlobals.h"
#include "App/VemoraGlobal.h"
#include "App/WindowGlobals.h"
#include "App/settings.h"
#include "Others/IgnoreMouseView.h"
#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QLabel>

TEST(VemoraGlobal, StartValuesAndThreadSafeSharedDevice)
{
    SessionGlobals::resetForTesting();
    EXPECT_EQ(VemoraGlobal::getProVersionType(), -1);
    EXPECT_TRUE(VemoraGlobal::getIsCastAutoAccept());
    EXPECT_FALSE(VemoraGlobal::getIsCasting());
    EXPECT_FALSE(VemoraGlobal::getIsFirstSearchDevice());
    EXPECT_EQ(VemoraGlobal::getCastMode(), 0);
    EXPECT_EQ(VemoraGlobal::getChoseDevice(), nullptr);
    EXPECT_EQ(VemoraGlobal::getVirtualDisplayID(), 0);

    // One Device shared by reference: a rename through the hub is seen by every holder.
    auto device = std::make_shared<Device>();
    device->setMHostIp("10.0.0.7");
    VemoraGlobal::setChoseDevice(device);
    VemoraGlobal::setChoseDeviceName("Board Room");
    EXPECT_EQ(device->mDevicename(), "Board Room");

    VemoraGlobal::setIsSupportHostPreviewV2(0x200000 | 0x40);
    EXPECT_TRUE(VemoraGlobal::getIsSupportHostPreviewV2());
    VemoraGlobal::setIsSupportHostPreviewV2(static_cast<std::int32_t>(0x80000000u));
    EXPECT_FALSE(VemoraGlobal::getIsSupportHostPreviewV2());
    EXPECT_TRUE(VemoraGlobal::isSupportMasterCon(0x100000));
    EXPECT_TRUE(VemoraGlobal::judgeTarvoAtv(0x1000000 | static_cast<std::int32_t>(0x80000000u)));
    VemoraGlobal::setVirtualDisplayID(0xFFFFFFFFu);
    EXPECT_EQ(VemoraGlobal::getVirtualDisplayID(), 4294967295LL);
}

TEST(VemoraGlobal, TextTests)
{
    struct Row {
        QString text;
        bool ip, pinCount, dot, latin;
    };
    const Row rows[] = {
        {"192.168.1.20", true, false, true, true},
        {"192.168.1", false, false, true, true},
        {"256.1.1.1", false, false, true, true},
        {"123456", false, true, false, true},
        {"1234567", false, false, false, true},
        {"ABCDEFGH", false, true, false, true},
        {"ABCDEFGHI", false, false, false, true},
        {QString::fromUtf8("caf\u00e9\u0101"), false, false, false, false},
        {QString::fromUtf8("\u00ff\u0100"), false, false, false, true},
        {QString::fromUtf8("\u00e0\u00ff"), false, false, false, true},
        {QString::fromUtf8("会议室"), false, false, false, false},
        {"", false, false, false, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text.toStdString());
        EXPECT_EQ(VemoraGlobal::isValidIPAddress(r.text), r.ip);
        EXPECT_EQ(VemoraGlobal::ifEnterPinCountIsValid(r.text), r.pinCount);
        EXPECT_EQ(VemoraGlobal::ifContainDot(r.text), r.dot);
        EXPECT_EQ(VemoraGlobal::removeChinese(r.text), r.latin);
    }
}

TEST(VemoraGlobal, KeepAspectIsInitialisedOnceAndMacAddressHasNoColons)
{
    testsupport::TempXdg xdg;
    EXPECT_EQ(settings::getKeepAspectValue(), 0);
    settings::initKeepAspectValue();
    EXPECT_EQ(settings::getKeepAspectValue(), 1);
    settings::setKeepAspectValue(5);
    settings::initKeepAspectValue();
    EXPECT_EQ(settings::getKeepAspectValue(), 5);
    EXPECT_FALSE(VemoraGlobal::getMineMacAddress().contains(':'));
}

TEST(VemoraGlobal, MouseOverlayIsAddedOnceAndRemovedOnlyWhenPresent)
{
    MainWindow window;
    auto *content = new QLabel("content");
    window.setContentView(content);
    window.resize(400, 300);
    window.show();
    WindowGlobals::setOnlyWindow(&window);
    QWidget *host = window.centralWidget();

    auto overlays = [&] { return host->findChildren<IgnoreMouseView *>(Qt::FindDirectChildrenOnly); };
    WindowGlobals::setIgnoreWindowMouseEvent(false); // absent: nothing changes
    EXPECT_TRUE(overlays().isEmpty());
    WindowGlobals::setIgnoreWindowMouseEvent(true);
    WindowGlobals::setIgnoreWindowMouseEvent(true);
    ASSERT_EQ(overlays().size(), 1);
    EXPECT_TRUE(overlays().first()->isVisible());
    EXPECT_EQ(overlays().first()->geometry(), host->rect());
    WindowGlobals::setIgnoreWindowMouseEvent(false);
    EXPECT_TRUE(overlays().isEmpty());
}
