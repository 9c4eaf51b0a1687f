/*
 * Assembles the dashboard and then drives the current app with frames, keys and resolution
 * changes. The constructor goes from settings to resolution, camera, apps, window parts, app
 * initialisation and first activation, and later steps use what earlier ones left behind.
 * Afterwards the frame timer, key events and the settings dialog's signals reach the app under the
 * shared mutex. Closing stops timer, app and camera in that order and saves the settings.
 */
#include "ApplicationWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMutexLocker>

#include "CStatus.h"
#include "DashboardSettings.h"
#include "ZORCameraDevice.h"
#include "ZorVersion.h"

namespace
{
const char* const kTitle = "ZOR Dashboard";
const char* const kVersion = ZOR_VERSION;
}  // namespace

ApplicationWindow::ApplicationWindow() : QMainWindow(nullptr), frameTimer(this)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Ostrel Systems, Inc."));
    QCoreApplication::setApplicationName(QString::fromLatin1(kTitle));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersion));

    DashboardSettings& settings = DashboardSettings::Get();
    settings.Load();
    if (settings.useDarkSkin)
        ApplyDarkSkin();

    // A saved resolution that the table does not list falls back to the default one,
    // so the camera stage always gets a resolution it can start.
    if (EnumerateZORResolutions(&resolution, 1, settings.width, settings.height, settings.binning, settings.fps) <
        1)
    {
        // Load is not called on this object, so it holds the field defaults: 320 x 240, binning
        // code 5, 30 frames per second.
        const DashboardSettings defaults(QString{});
        EnumerateZORResolutions(&resolution, 1, defaults.width, defaults.height, defaults.binning, defaults.fps);
    }
    camera = new ZORCameraDevice(resolution.binning, resolution.width, resolution.height, resolution.fps);

    // Both host and camera have to be set before LoadApps, which asks this window for the camera
    // and drops the apps that need one when it is not open.
    host = this;
    LoadApps();
    // Comes after LoadApps because CreateMenus adds the Apps entry only when appInfos already has
    // entries.
    setupUi(this);
    for (AppInterface* app : qAsConst(apps))
        app->Init(this);

    if (!apps.isEmpty())
    {
        int start = 0;
        if (!settings.currentApp.isEmpty())
        {
            for (int i = 0; i < appInfos.size(); ++i)
            {
                // List position and map key agree, so i serves for both. A saved name that no
                // loaded app bears leaves start at 0, the first app.
                if (apps.value(i)->GetName() == settings.currentApp)
                {
                    start = i;
                    break;
                }
            }
        }
        ActivateApp(start);
        UpdateTitle();
    }

    if (camera->IsOpen())
    {
        connect(camera, &ZORCameraDevice::InfoChanged, this, &ApplicationWindow::OnCameraInfoChanged,
                Qt::DirectConnection);
        connect(&frameTimer, &QTimer::timeout, this, &ApplicationWindow::frameUpdate);
        frameTimer.setTimerType(Qt::PreciseTimer);
        // An interval of 0 fires once the event loop has handled its pending events, so updates
        // follow each other closely and input still gets its turn.
        frameTimer.start(0);
    }
    else
    {
        leftStatusText->SetText("No ZOR Camera Found", "#F00");
    }
}

ApplicationWindow::~ApplicationWindow()
{
    // Stops the capture and closes the camera before anything an app placed in the
    // docks goes away.
    delete camera;
}

QDockWidget* ApplicationWindow::GetCentralDock()
{
    return centralDock;
}

QDockWidget* ApplicationWindow::GetRightDock()
{
    return rightDock;
}

QDockWidget* ApplicationWindow::GetBottomDock()
{
    return bottomDock;
}

StatusBarText* ApplicationWindow::GetStatusText(int index)
{
    return index == 0 ? leftStatusText : rightStatusText;
}

ZORCameraDevice* ApplicationWindow::GetCameraDevice()
{
    return camera;
}

ZORResolutionInfo ApplicationWindow::GetResolution()
{
    return resolution;
}

void ApplicationWindow::UpdateTitle()
{
    if (AppInterface* app = apps.value(currentIndex, nullptr))
        setWindowTitle(QString::fromLatin1(kTitle) + " - " + app->GetName());
}

void ApplicationWindow::frameUpdate()
{
    if (!apps.contains(currentIndex))
        return;
    QMutexLocker locker(&mutex);
    AppInterface* app = apps.value(currentIndex);
    if (app->IsRunning())
        app->Update();
}

bool ApplicationWindow::event(QEvent* e)
{
    if (e->type() == QEvent::KeyPress && apps.contains(currentIndex))
    {
        bool consumed;
        {
            // The inner block gives the mutex back before the base class handles the event,
            // because that may lead to code that takes it, and a second lock on the same thread
            // would hang.
            QMutexLocker locker(&mutex);
            consumed = apps.value(currentIndex)->HandleEvent(e);
        }
        if (consumed)
            return true;
    }
    return QMainWindow::event(e);
}

void ApplicationWindow::OnCameraInfoChanged(const std::string& info)
{
    leftStatusText->SetText(info, "#6698FF");
}

void ApplicationWindow::OnResolutionChanged(ZORResolutionInfo newResolution)
{
    frameTimer.stop();
    AppInterface* app = apps.value(currentIndex, nullptr);
    if (app)
    {
        QMutexLocker locker(&mutex);
        app->Stop();
    }
    resolution = newResolution;
    // The device library refuses a new resolution while a capture runs, so the app
    // (whose pipeline holds the camera) is stopped first.
    camera->SetResolution(resolution.binning, resolution.width, resolution.height, resolution.fps);
    if (app)
    {
        QMutexLocker locker(&mutex);
        rightStatusText->SetEnabled(false);
        app->Start();
        rightStatusText->SetEnabled(true);
    }
    frameTimer.start(0);
}

void ApplicationWindow::OnAppChanged(int appIdx)
{
    ActivateApp(appIdx);
    UpdateTitle();
}

void ApplicationWindow::closeEvent(QCloseEvent* e)
{
    frameTimer.stop();
    if (AppInterface* app = apps.value(currentIndex, nullptr))
    {
        QMutexLocker locker(&mutex);
        // The app's pipeline holds the camera, so the app has to stop before the camera does.
        app->Stop();
    }
    camera->Stop();
    DashboardSettings::Get().Save();
    e->accept();
}
