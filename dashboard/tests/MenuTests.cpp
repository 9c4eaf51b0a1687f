// The main window's menus without camera and apps: only "&File" and "&Help".
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QDesktopServices>
#include <QFile>
#include <QMenuBar>
#include <QMessageBox>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

#include "ApplicationWindow.h"
#include "CStatus.h"
#include "ModalHelper.h"
#include "ZORCameraDevice.h"
#include "ZorVersion.h"

namespace
{
// Stands in for the desktop's browser.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void Open(const QUrl& url) { urls.append(url); }
};

QStringList Titles(const QList<QAction*>& actions)
{
    QStringList titles;
    for (QAction* action : actions)
        titles << action->text();
    return titles;
}

QString SettingsPath()
{
    return QCoreApplication::applicationDirPath() + "/settings/DashboardSettings.cfg";
}

TEST(MenusWithoutCameraOrApps, HoldFileAndHelpWithAboutDocumentationAndExit)
{
    QFile::remove(SettingsPath());
    auto window = std::make_unique<ApplicationWindow>();
    window->show();
    ASSERT_FALSE(window->GetCameraDevice()->IsOpen());
    ASSERT_TRUE(window->appInfos.isEmpty());
    EXPECT_EQ(Titles(window->menuBar()->actions()), QStringList({"&File", "&Help"}));

    WhileModal<QMessageBox>(MenuEntry(window.get(), "&Help", "About"), [&](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), QStringLiteral("About ZOR Dashboard"));
        EXPECT_TRUE(box->text().startsWith("<h1>ZOR Dashboard</h1><h3>Version " ZOR_VERSION "</h3>"))
            << box->text().toStdString();
        EXPECT_EQ(box->parentWidget(), window.get());
    });

    // The project's own README, found above the program's folder (a copy in
    // the tests' folder of any build).
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
    MenuEntry(window.get(), "&Help", "Documentation")->trigger();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_TRUE(catcher.urls[0].isLocalFile());
    EXPECT_TRUE(catcher.urls[0].toLocalFile().endsWith("/README.md"));
    QFile readme(catcher.urls[0].toLocalFile());
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    EXPECT_TRUE(readme.readLine().startsWith("# ZOR"));

    // Exit runs the window's shut-down, which writes the settings.
    QFile::remove(SettingsPath());
    MenuEntry(window.get(), "&File", "Exit")->trigger();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(QFile::exists(SettingsPath()));
}
// The documentation is found beside a program folder copied anywhere (the build
// puts a copy of the README next to the programs); without one the user is told.
TEST(MenuDocumentation, FoundBesideTheProgramOrSaidInABox)
{
    const QString builtReadme = qEnvironmentVariable("ZOR_BIN_DIR") + "/README.md";
    ASSERT_TRUE(QFile::exists(builtReadme)) << "the build copies the README beside the programs";
    QTemporaryDir installed;
    ASSERT_TRUE(QDir(installed.path()).mkpath("opt/zor/lib/x/bin") && QDir(installed.path()).mkpath("opt/zor/bin"));
    ASSERT_TRUE(QFile::copy(builtReadme, installed.path() + "/opt/zor/bin/README.md"));

    QFile::remove(SettingsPath());
    auto window = std::make_unique<ApplicationWindow>();
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
    window->ShowDocumentation(installed.path() + "/opt/zor/bin");
    WhileModal<QMessageBox>([&] { window->ShowDocumentation(installed.path() + "/opt/zor/lib/x/bin"); },
                            [](QMessageBox* box) {
                                EXPECT_EQ(box->text(), "No documentation found: README.md is not beside the program.");
                            });
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0].toLocalFile(), installed.path() + "/opt/zor/bin/README.md");
    window->close();
}

// A desktop without a launcher: no handler in the program, no browser variables, no
// desktop session and nothing on PATH. Restores the environment when it goes.
class NoLauncher
{
public:
    NoLauncher()
    {
        for (const char* name : {"PATH", "BROWSER", "DEFAULT_BROWSER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                                 "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
        {
            saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
            qunsetenv(name);
        }
        qputenv("PATH", "");
    }
    ~NoLauncher()
    {
        for (const Saved& s : saved)
            s.wasSet ? qputenv(s.name, s.value) : qunsetenv(s.name);
    }

private:
    struct Saved
    {
        const char* name;
        QByteArray value;
        bool wasSet;
    };
    QList<Saved> saved;
};

// When the desktop cannot open the README, a box names the file and keeps it shown
// until the user closes it, while the camera's information keeps coming to the
// status texts.
TEST(MenuDocumentation, ADesktopThatCannotOpenItShowsThePathUntilClosed)
{
    QTemporaryDir installed;
    const QString readme = installed.path() + "/README.md";
    QFile file(readme);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    QFile::remove(SettingsPath());
    auto window = std::make_unique<ApplicationWindow>();
    window->show();
    auto* left = static_cast<QLabel*>(dynamic_cast<CStatus*>(window->GetStatusText(0)));
    ASSERT_NE(left, nullptr);
    const QString told = "The documentation could not be opened. Open it by hand:\n" + readme;
    NoLauncher desktop;
    ASSERT_FALSE(QDesktopServices::openUrl(QUrl::fromLocalFile(readme))) << "a launcher was found";
    WhileModal<QMessageBox>([&] { window->ShowDocumentation(installed.path()); }, [&](QMessageBox* box) {
        EXPECT_EQ(box->parentWidget(), window.get());
        EXPECT_EQ(box->text(), told);
        window->GetStatusText(0)->SetText("Resolution: 320x240, Binning: 2x2", "#6698FF");
        window->GetStatusText(1)->SetText("an app's message");
        ASSERT_TRUE(QTest::qWaitFor([&] { return left->text().contains("Resolution"); }, 20000));
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->text(), told);
    });
    window->close();
}
}  // namespace

#include "MenuTests.moc"
