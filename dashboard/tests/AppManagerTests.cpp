/*
 * Loads the test apps into an AppManager, switches between them and checks the calls they receive,
 * without a main window. TestAppsFixture records each app call as app name, method and whether the
 * manager's mutex was held. FakeHost supplies the docks, the two status texts and a camera device
 * that must stay closed. SetUp connects the host to the manager before any loading. Tests that
 * activate apps go through LoadAndInit first, then clear the recorded calls so that just those of
 * the activation are compared.
 */
#include <QDockWidget>
#include <QPalette>
#include <QStatusBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <libconfig.h++>

#include "CStatus.h"
#include "TestAppsFixture.h"
#include "ZORCameraDevice.h"

namespace
{
// The host side an app manager needs, without a main window; no camera answers.
class FakeHost final : public HostEnvironmentInterface
{
public:
    FakeHost() { camera = new ZORCameraDevice(5, 320, 240, 30.0f); }
    ~FakeHost() { delete camera; }
    QDockWidget* GetCentralDock() override { return &central; }
    QDockWidget* GetRightDock() override { return &right; }
    QDockWidget* GetBottomDock() override { return &bottom; }
    StatusBarText* GetStatusText(int index) override { return index == 0 ? leftText : rightText; }
    ZORCameraDevice* GetCameraDevice() override { return camera; }
    ZORResolutionInfo GetResolution() override { return ZORResolutionInfo{320, 240, 5, 30.0f, 1.0f, 30.0f}; }

    // Members are constructed in the order they are declared, so bar must stay ahead of the two
    // texts that take its address.
    QStatusBar bar;
    CStatus* leftText = new CStatus(&bar, 0);
    CStatus* rightText = new CStatus(&bar, 1000);
    QDockWidget central, right, bottom;
    ZORCameraDevice* camera;
};

// Reads the app name from the settings file. libconfig throws when the file or the entry is
// missing, so a save that never happened fails the calling test instead of giving an empty name.
QString SavedCurrentApp(const QString& path)
{
    libconfig::Config config;
    config.readFile(path.toLocal8Bit().constData());
    return QString::fromUtf8(static_cast<const char*>(config.lookup("AppConfig.Application.CurrentApp")));
}

class AppManagerTest : public TestAppsFixture
{
protected:
    void SetUp() override
    {
        // The variable goes before FakeHost constructs its camera device, because the tests rely
        // on that device being closed.
        unsetenv("ZOR_VIRTUAL_CAMERA");
        TestAppsFixture::SetUp();
        host = new FakeHost;
        ASSERT_FALSE(host->camera->IsOpen());
        manager.host = host;
        Watch(manager);
    }
    void TearDown() override
    {
        TestAppsFixture::TearDown();
        delete host;
    }

    // As the main window does once its parts exist.
    void LoadAndInit()
    {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(manager.LoadApps());
        for (AppInterface* app : qAsConst(manager.apps))
            app->Init(host);
    }

    AppManager manager;
    FakeHost* host = nullptr;
};

TEST_F(AppManagerTest, LoadsOnlyAppsAndUnloadsThoseThatNeedTheMissingCamera)
{
    EXPECT_TRUE(manager.LoadApps());
    const std::vector<AppCall> loadCalls = {{"Alpha", "IsCameraRequired", false}, {"Alpha", "GetIcon", false},
                                            {"Alpha", "GetDescription", false},   {"Alpha", "GetVersion", false},
                                            {"Alpha", "GetName", false}};
    // Compared before the loop below, whose own GetName calls are recorded too. The camera app is
    // asked one question and then dropped, so it has a single entry.
    EXPECT_EQ(CallsOf("Alpha"), loadCalls);
    EXPECT_EQ(CallsOf("Camera"), std::vector<AppCall>({{"Camera", "IsCameraRequired", false}}));

    ASSERT_EQ(manager.apps.size(), 3);
    ASSERT_EQ(manager.appInfos.size(), 3);
    QStringList names;
    for (int key = 0; key < 3; ++key)
    {
        ASSERT_TRUE(manager.apps.contains(key));
        const AppInfo& info = manager.appInfos.at(key);
        EXPECT_EQ(info.name, manager.apps.value(key)->GetName());
        EXPECT_EQ(info.version, QStringLiteral("1.0.80.20"));
        EXPECT_EQ(info.description, QStringLiteral("Test app ") + info.name);
        names << info.name;
    }
    // Sorted because the order in which apps are loaded is not part of the expectation. Both apps
    // named Beta stay, as the keys are numbers and not names.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, QStringList({"Alpha", "Beta", "Beta"}));
    EXPECT_EQ(manager.currentIndex, -1);
}

TEST_F(AppManagerTest, ActivationStopsTheOldAppAndStartsTheNewOneUnderTheMutex)
{
    LoadAndInit();
    const QString first = manager.appInfos.at(0).name;
    const QString second = manager.appInfos.at(1).name;
    calls.clear();

    // Three apps have the keys 0 to 2, so 3 is just past the end and -1 just before the start.
    // Both must leave the index, the apps and the settings file alone.
    manager.ActivateApp(3);
    manager.ActivateApp(-1);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(manager.currentIndex, -1);
    EXPECT_FALSE(QFile::exists(SettingsPath()));

    manager.ActivateApp(0);
    EXPECT_EQ(manager.currentIndex, 0);
    EXPECT_EQ(calls, std::vector<AppCall>({{first, "Start", true}, {first, "GetName", true}}));
    EXPECT_EQ(SavedCurrentApp(SettingsPath()), first);

    calls.clear();
    manager.ActivateApp(1);
    EXPECT_EQ(manager.currentIndex, 1);
    EXPECT_EQ(calls, std::vector<AppCall>(
                         {{first, "Stop", true}, {second, "Start", true}, {second, "GetName", true}}));

    // Activating the current app again restarts it and writes the settings again.
    QFile::remove(SettingsPath());
    calls.clear();
    manager.ActivateApp(1);
    EXPECT_EQ(calls, std::vector<AppCall>(
                         {{second, "Stop", true}, {second, "Start", true}, {second, "GetName", true}}));
    EXPECT_EQ(SavedCurrentApp(SettingsPath()), second);
    // tryLock succeeds only if ActivateApp has released the mutex.
    ASSERT_TRUE(manager.mutex.tryLock());
    manager.mutex.unlock();
}

TEST_F(AppManagerTest, ActivationClearsBothTextsHidesTheBottomDockAndDropsWhatStartWrites)
{
    LoadAndInit();
    host->leftText->SetText("camera text", "#6698FF");
    host->leftText->ShowNextMessage();
    host->rightText->SetText("app text");
    host->rightText->ShowNextMessage();
    // A dock that was never shown already counts as hidden, so without this the check after the
    // activation would prove nothing.
    host->bottom.show();

    manager.ActivateApp(0);
    EXPECT_TRUE(host->bottom.isHidden());
    // Each tick shows one queued message; many more ticks than messages drain both queues.
    for (int tick = 0; tick < 100; ++tick)
    {
        host->leftText->ShowNextMessage();
        host->rightText->ShowNextMessage();
        ASSERT_FALSE(host->rightText->text().contains("written during Start"));
    }
    const QString textRgb = host->leftText->palette().color(QPalette::WindowText).name();
    // Clearing goes through the queue as an empty message, which still gets its font element. The
    // right text keeps that element here because the loop does not return to the event loop, where
    // the expiry timer could empty it.
    EXPECT_EQ(host->leftText->text(), QStringLiteral("<font color=%1></font>").arg(textRgb));
    EXPECT_EQ(host->rightText->text(), QStringLiteral("<font color=%1></font>").arg(textRgb));

    // After the start the right text takes messages again.
    host->rightText->SetText("after start");
    host->rightText->ShowNextMessage();
    EXPECT_EQ(host->rightText->text(), QStringLiteral("<font color=%1>after start</font>").arg(textRgb));
}
}  // namespace
