/*
 * Collects the app plug-ins and switches between them. Loading checks each library for the app
 * interface, and for an open camera if the app wants one, then stores app and description side by
 * side without starting anything. Activating stops the running app, clears the host's status
 * texts, hides its bottom dock, starts the next app and saves its name. The host's window parts
 * have to exist by then, while loading only asks it for the camera.
 */
#include "AppManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QPluginLoader>

#include "DashboardSettings.h"
#include "ZORCameraDevice.h"

bool AppManager::LoadApps()
{
    const QDir folder(QCoreApplication::applicationDirPath());
    // Unsorted on purpose: apps get their keys in the order the file system lists them.
    const QStringList files =
        folder.entryList(QStringList() << QStringLiteral("*App.so"), QDir::Files, QDir::Unsorted);
    for (const QString& file : files)
    {
        // Discarding the loader does not unload the library.
        QPluginLoader loader(folder.absoluteFilePath(file));
        QObject* root = loader.instance();
        if (!root)
            continue;
        AppInterface* app = qobject_cast<AppInterface*>(root);
        if (!app)
            continue;
        if (app->IsCameraRequired())
        {
            ZORCameraDevice* camera = host ? host->GetCameraDevice() : nullptr;
            if (!camera || !camera->IsOpen())
            {
                loader.unload();
                continue;
            }
        }
        AppInfo info;
        info.icon = app->GetIcon();
        info.description = app->GetDescription();
        info.version = app->GetVersion();
        info.name = app->GetName();
        appInfos.append(info);
        // The size before the insert becomes the key, so skipped files leave no gap and key 2
        // belongs to appInfos[2].
        apps.insert(apps.size(), app);
    }
    return !apps.isEmpty();
}

void AppManager::ActivateApp(int index)
{
    if (!apps.contains(index))
        return;
    QMutexLocker locker(&mutex);
    // Activating the app that is already current stops it and starts it again.
    if (currentIndex >= 0)
        apps.value(currentIndex)->Stop();
    StatusBarText* left = host->GetStatusText(0);
    StatusBarText* right = host->GetStatusText(1);
    left->SetText("");
    right->SetText("");
    host->GetBottomDock()->hide();
    currentIndex = index;
    AppInterface* app = apps.value(index);
    // Whatever the app writes to the right text while it starts is dropped.
    right->SetEnabled(false);
    app->Start();
    right->SetEnabled(true);
    DashboardSettings& settings = DashboardSettings::Get();
    settings.currentApp = app->GetName();
    settings.Save();
}
