// The main window built in process from the test apps beside the test program.
#ifndef ZOR_DASHBOARD_WINDOW_FIXTURE_H
#define ZOR_DASHBOARD_WINDOW_FIXTURE_H

#include <QAction>
#include <QMenu>

#include <cstdlib>
#include <memory>

#include "ApplicationWindow.h"
#include "TestAppsFixture.h"

constexpr int kPatienceMs = 30000;

// SetUp of the base removes the settings file, so a test that wants a given current app calls
// WriteSettings before Open.
class ApplicationWindowTest : public TestAppsFixture
{
protected:
    // The order matters: closing first still records the calls it causes, then the base clears the
    // observers, which hold a reference to the window, and only then is the window destroyed. It
    // is null when a test never called Open.
    void TearDown() override
    {
        if (window)
            window->close();
        TestAppsFixture::TearDown();
        window.reset();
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
        // Set or cleared before the window is constructed, because the variable belongs to the
        // process and could carry over.
        if (withCamera)
            setenv("ZOR_VIRTUAL_CAMERA", "1", 1);
        else
            unsetenv("ZOR_VIRTUAL_CAMERA");
        window = std::make_unique<ApplicationWindow>();
        // Needs the finished object, so calls made during construction are not recorded; those
        // from show() on are.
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

    // Null when no app is stored under the current index.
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

#endif
