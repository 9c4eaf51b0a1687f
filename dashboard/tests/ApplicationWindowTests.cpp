#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "ApplicationWindow.h"
#include "CStatus.h"
#include "TestAppsFixture.h"
#include "ZORCameraDevice.h"

namespace
{
constexpr int kPatienceMs = 30000;

class ApplicationWindowTest : public TestAppsFixture
{
protected:
    void TearDown() override
    {
        if (window)
        {
            window->close();
            window.reset();
        }
        TestAppsFixture::TearDown();
        unsetenv("ZOR_VIRTUAL_CAMERA");
    }

    void WriteSettings(const char* currentApp)
    {
        QFile file(SettingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("AppConfig = { Application = { UseDarkSkin = false; CurrentApp = \"") + currentApp +
                   "\"; }; Zor = { Width = 320; Height = 240; Binning = 5; Fps = 30.0; }; };\n");
    }

    void Open(bool withCamera)
    {
        if (withCamera)
            setenv("ZOR_VIRTUAL_CAMERA", "1", 1);
        else
            unsetenv("ZOR_VIRTUAL_CAMERA");
        window = std::make_unique<ApplicationWindow>();
        Watch(*window);
        window->show();
    }

    QStringList AppNames() const
    {
        QStringList names;
        for (const AppInfo& info : window->appInfos)
            names << info.name;
        return names;
    }

    AppInterface* Current() const { return window->apps.value(window->currentIndex, nullptr); }

    static QStringList Titles(const QList<QAction*>& actions)
    {
        QStringList titles;
        for (QAction* action : actions)
            titles << action->text();
        return titles;
    }

    std::unique_ptr<ApplicationWindow> window;
};

TEST_F(ApplicationWindowTest, WithoutCameraShowsNoCameraFoundAndNeverUpdatesTheApp)
{
    WriteSettings("Beta");
    Open(false);
    ASSERT_FALSE(window->GetCameraDevice()->IsOpen());

    // The app that needs the camera is not there; of two apps named alike the first is chosen.
    QStringList names = AppNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, QStringList({"Alpha", "Beta", "Beta"}));
    EXPECT_EQ(window->currentIndex, AppNames().indexOf("Beta"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ZOR Dashboard - Beta"));

    CStatus* left = static_cast<CStatus*>(window->GetStatusText(0));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return left->text() == QStringLiteral("<font color=#ff0000>No ZOR Camera Found</font>"); },
        kPatienceMs))
        << left->text().toStdString();
    QTest::qWait(200);
    EXPECT_EQ(Probe(Current())->UpdateCount(), 0);

    // Every index but 0 gives the right text.
    EXPECT_EQ(window->GetStatusText(-1), window->GetStatusText(1));
    EXPECT_EQ(window->GetStatusText(5), window->GetStatusText(1));
    EXPECT_NE(window->GetStatusText(0), window->GetStatusText(1));

    EXPECT_EQ(Titles(window->menuBar()->actions()), QStringList({"&File", "&Settings", "&Help"}));
    EXPECT_EQ(Titles(window->menuBar()->actions().at(1)->menu()->actions()), QStringList({"Apps"}));
    EXPECT_EQ(Titles(window->menuBar()->actions().at(2)->menu()->actions()),
              QStringList({"About", "Documentation"}));
}

TEST_F(ApplicationWindowTest, KeyPressesGoToTheCurrentAppUnderTheMutex)
{
    WriteSettings("Alpha");
    Open(false);
    ASSERT_EQ(window->windowTitle(), QStringLiteral("ZOR Dashboard - Alpha"));
    calls.clear();

    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QCoreApplication::sendEvent(window.get(), &press);
    Probe(Current())->SetConsumeKeys(true);
    EXPECT_TRUE(QCoreApplication::sendEvent(window.get(), &press));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
    QCoreApplication::sendEvent(window.get(), &release);
    EXPECT_EQ(calls, std::vector<AppCall>({{"Alpha", "HandleEvent", true}, {"Alpha", "HandleEvent", true}}));
}

TEST_F(ApplicationWindowTest, SavedAppThatIsNotLoadedSelectsTheFirstApp)
{
    WriteSettings("Camera");
    Open(false);
    EXPECT_EQ(window->currentIndex, 0);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ZOR Dashboard - ") + window->appInfos.at(0).name);
}

TEST_F(ApplicationWindowTest, ClosingStopsTheAppThenWritesTheSettings)
{
    WriteSettings("Alpha");
    Open(false);
    QFile::remove(SettingsPath());
    calls.clear();
    window->close();
    EXPECT_EQ(calls, std::vector<AppCall>({{"Alpha", "Stop", true}}));
    EXPECT_TRUE(QFile::exists(SettingsPath()));
    window.reset();
}

// The whole host on the virtual camera: the camera app runs the camera stage and
// the camera's rate text reaches the left status text.
TEST_F(ApplicationWindowTest, OnTheCameraShowsTheRateTextAndSurvivesAResolutionChange)
{
    WriteSettings("Camera");
    Open(true);
    ASSERT_TRUE(window->GetCameraDevice()->IsOpen());
    EXPECT_TRUE(AppNames().contains("Camera"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ZOR Dashboard - Camera"));
    EXPECT_EQ(Titles(window->menuBar()->actions().at(1)->menu()->actions()),
              QStringList({"Apps", "Camera", "Devices"}));

    CStatus* left = static_cast<CStatus*>(window->GetStatusText(0));
    CStatus* right = static_cast<CStatus*>(window->GetStatusText(1));
    const QRegularExpression measured(
        QStringLiteral("^<font color=#6698ff>Resolution: (\\d+)x(\\d+), Binning: [0-9x]+, FPS: +(\\d+\\.\\d{3}), "
                       "Rate: +\\d+\\.\\d{3} MB/s"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QRegularExpressionMatch m = measured.match(left->text());
            return m.hasMatch() && m.captured(3).toDouble() > 0.0;
        },
        kPatienceMs))
        << left->text().toStdString();
    EXPECT_GT(Probe(Current())->UpdateCount(), 0);

    // Another resolution of the table at the same rate.
    ZORResolutionInfo table[64];
    const int count = EnumerateZORResolutions(table, 64, -1, -1, -1, 30.0f);
    const ZORResolutionInfo before = window->GetResolution();
    ZORResolutionInfo next{};
    for (int i = 0; i < count; ++i)
        if (table[i].binning != before.binning &&
            (next.width == 0 || table[i].width * table[i].height < next.width * next.height))
            next = table[i];
    ASSERT_GT(next.width, 0);

    calls.clear();
    window->OnResolutionChanged(next);
    EXPECT_EQ(calls, std::vector<AppCall>({{"Camera", "Stop", true}, {"Camera", "Start", true}}));
    EXPECT_EQ(window->GetResolution().width, next.width);
    EXPECT_EQ(window->GetResolution().binning, next.binning);

    // The left text is never cleared by the change; it goes on with the camera's texts.
    bool leftCleared = false;
    bool startTextShown = false;
    const QString newSize = QStringLiteral("Resolution: %1x%2,").arg(next.width).arg(next.height);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            leftCleared |= left->text().isEmpty() || left->text() == QStringLiteral("<font color=#ffffff></font>");
            startTextShown |= right->text().contains("written during Start");
            const QRegularExpressionMatch m = measured.match(left->text());
            return left->text().contains(newSize) && m.hasMatch() && m.captured(3).toDouble() > 0.0;
        },
        kPatienceMs))
        << left->text().toStdString();
    EXPECT_FALSE(leftCleared);
    EXPECT_FALSE(startTextShown);

    calls.clear();
    window->close();
    EXPECT_EQ(calls, std::vector<AppCall>({{"Camera", "Stop", true}}));
}
}  // namespace
