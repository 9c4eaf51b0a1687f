// zordashboard's main window: brings up settings, camera, apps and window parts,
// drives the current app from the frame timer and is the apps' host.
#ifndef ZOR_DASHBOARD_APPLICATION_WINDOW_H
#define ZOR_DASHBOARD_APPLICATION_WINDOW_H

#include <QMainWindow>
#include <QTimer>

#include <string>

#include "AppInterface.h"
#include "AppManager.h"
#include "UIApplicationWindow.h"

class ApplicationWindow : public QMainWindow,
                          public UIApplicationWindow,
                          public HostEnvironmentInterface,
                          public AppManager
{
    Q_OBJECT

public:
    ApplicationWindow();
    ~ApplicationWindow() override;

    QDockWidget* GetCentralDock() override;
    QDockWidget* GetRightDock() override;
    QDockWidget* GetBottomDock() override;
    StatusBarText* GetStatusText(int index) override;
    ZORCameraDevice* GetCameraDevice() override;
    ZORResolutionInfo GetResolution() override;

    // Connected directly to the settings dialog: they run inside its accept.
    void OnResolutionChanged(ZORResolutionInfo newResolution);
    void OnAppChanged(int appIdx);
    // Connected directly to the camera stage: runs on the thread that emits.
    void OnCameraInfoChanged(const std::string& info);

    void ShowSettingsDialog(int tabIndex);
    // Opens the README found from programFolder, or says in a modal box that there
    // is none or, with its path, that the desktop could not open it.
    void ShowDocumentation(const QString& programFolder);
    void ApplyDarkSkin();

public slots:
    void frameUpdate();
    void onMenuAction(int actionID);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowAboutBox();
    void UpdateTitle();

    // Members are destroyed after the camera stage, before the app manager and the
    // window parts: that order is the shut-down order.
    QTimer frameTimer;
    ZORCameraDevice* camera = nullptr;
    ZORResolutionInfo resolution{};
};

#endif
