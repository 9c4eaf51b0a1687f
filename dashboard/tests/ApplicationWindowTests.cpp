/*
 * Opens the real main window without a camera and checks what the user would see and what the
 * current app is told. Each test writes the settings file before Open, because the app named there
 * decides which one is selected at the start. The tests then act through Qt events, the menu
 * action or close, and compare the title, the menus, the status texts and the recorded app calls.
 */
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include "CStatus.h"
#include "WindowFixture.h"
#include "ZORCameraDevice.h"

namespace
{
TEST_F(ApplicationWindowTest, WithoutCameraShowsNoCameraFoundAndNeverUpdatesTheApp)
{
    WriteSettings("Beta");
    Open(false);
    ASSERT_FALSE(window->GetCameraDevice()->IsOpen());

    // The app that needs the camera is not there; of two apps named alike the first is chosen.
    QStringList names = AppNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, QStringList({"Alpha", "Beta", "Beta"}));
    // indexOf gives the first match, which settles the choice between the two apps named Beta.
    EXPECT_EQ(window->currentIndex, AppNames().indexOf("Beta"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ZOR Dashboard - Beta"));

    CStatus* left = static_cast<CStatus*>(window->GetStatusText(0));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return left->text() == QStringLiteral("<font color=#ff0000>No ZOR Camera Found</font>"); },
        kPatienceMs))
        << left->text().toStdString();
    // Keeps the event loop running for a while, so that an update sent by mistake would have time
    // to be counted.
    QTest::qWait(200);
    EXPECT_EQ(Probe(Current())->UpdateCount(), 0);

    // Every index but 0 gives the right text.
    EXPECT_EQ(window->GetStatusText(-1), window->GetStatusText(1));
    EXPECT_EQ(window->GetStatusText(5), window->GetStatusText(1));
    EXPECT_NE(window->GetStatusText(0), window->GetStatusText(1));

    EXPECT_EQ(Titles(window->menuBar()->actions()), QStringList({"&File", "&Settings", "&Help"}));
    // Without a camera the settings menu has just this entry; with one it also has Camera and
    // Devices.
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

    // Three events are sent but two calls are expected: both presses reach the app, the release
    // does not. The result of sendEvent is checked only for the press that the app consumes.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QCoreApplication::sendEvent(window.get(), &press);
    Probe(Current())->SetConsumeKeys(true);
    EXPECT_TRUE(QCoreApplication::sendEvent(window.get(), &press));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
    QCoreApplication::sendEvent(window.get(), &release);
    EXPECT_EQ(calls, std::vector<AppCall>({{"Alpha", "HandleEvent", true}, {"Alpha", "HandleEvent", true}}));
}

// The camera app needs a camera and is therefore not loaded, so the saved name matches no app. The
// title is compared with the name at index 0 because the load order is not fixed.
TEST_F(ApplicationWindowTest, SavedAppThatIsNotLoadedSelectsTheFirstApp)
{
    WriteSettings("Camera");
    Open(false);
    EXPECT_EQ(window->currentIndex, 0);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ZOR Dashboard - ") + window->appInfos.at(0).name);
}

// A dock holding nothing, like the hidden bottom dock of an app that has no tool bar,
// still gets a layout whenever the window is rendered.
QStringList sizeWarnings;

// Qt takes a plain function as message handler, so the findings have to go into a variable outside
// the test.
void CollectSizeWarnings(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (message.contains(QStringLiteral("Negative sizes")))
        sizeWarnings << message;
}

TEST_F(ApplicationWindowTest, EmptyDocksNeverAskForANegativeSize)
{
    WriteSettings("Alpha");
    Open(false);
    sizeWarnings.clear();
    // The handler is in place only while grab renders the window, and the former one is back
    // before the result is reported.
    const QtMessageHandler previous = qInstallMessageHandler(CollectSizeWarnings);
    window->grab();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(sizeWarnings.isEmpty()) << sizeWarnings.join(QLatin1Char('\n')).toStdString();
}

TEST_F(ApplicationWindowTest, ClosingOrExitStopsTheAppThenWritesTheSettings)
{
    for (const bool throughExit : {false, true})
    {
        SCOPED_TRACE(throughExit ? "File > Exit" : "close");
        WriteSettings("Alpha");
        Open(false);
        // Removed so that the file's presence afterwards shows a write made by the closing and not
        // by the opening.
        QFile::remove(SettingsPath());
        calls.clear();
        if (throughExit)
            window->onMenuAction(1);
        else
            window->close();
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(calls, std::vector<AppCall>({{"Alpha", "Stop", true}}));
        EXPECT_TRUE(QFile::exists(SettingsPath()));
        // Watching ends while the window still exists; the next round then opens a new window.
        Unwatch();
        window.reset();
    }
}
}  // namespace
