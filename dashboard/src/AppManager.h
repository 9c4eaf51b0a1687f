// Finds, loads and keeps the app plug-ins beside the program, makes one of them
// the current app and serialises every call into the current app with one mutex.
#ifndef ZOR_DASHBOARD_APP_MANAGER_H
#define ZOR_DASHBOARD_APP_MANAGER_H

#include <QList>
#include <QMap>
#include <QMutex>

#include "AppInterface.h"

class AppManager
{
public:
    // Loads every "*App.so" of the program's folder that answers the app interface;
    // an app that needs the camera is unloaded again when the camera did not open.
    // True when at least one app was kept.
    bool LoadApps();
    // Stops the current app and starts the one with key index; an unknown key changes nothing.
    void ActivateApp(int index);

    int currentIndex = -1;
    HostEnvironmentInterface* host = nullptr;
    // Keys 0, 1, 2, ... in load order. The apps are never deleted nor unloaded once kept.
    QMap<int, AppInterface*> apps;
    QList<AppInfo> appInfos;
    // Non-recursive: nothing that runs under it may reach another place that takes it.
    QMutex mutex;
};

#endif
