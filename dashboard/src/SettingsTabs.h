// The settings dialog's own tabs: the loaded apps, the camera's resolution and
// what the camera reports about itself.
#ifndef ZOR_DASHBOARD_SETTINGS_TABS_H
#define ZOR_DASHBOARD_SETTINGS_TABS_H

#include <QList>
#include <QWidget>

#include "AppInterface.h"

class QListWidget;
class ResolutionSettings;
class SettingsDialog;

// One item per app, its row being the app's index. A double click accepts the dialog.
class AppsTab : public QWidget
{
    Q_OBJECT

public:
    AppsTab(const QList<AppInfo>& apps, int currentIndex, QWidget* dialog);

    QListWidget* appList = nullptr;
};

// The resolution editor, started from the resolution in use.
class CameraTab : public QWidget
{
    Q_OBJECT

public:
    explicit CameraTab(SettingsDialog* dialog);

    ResolutionSettings* resolutionSettings = nullptr;
};

// The camera's name, serial number and versions, read once.
class DevicesTab : public QWidget
{
    Q_OBJECT

public:
    explicit DevicesTab(SettingsDialog* dialog);
};

#endif
