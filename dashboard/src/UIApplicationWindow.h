// The parts of zordashboard's main window: docks, status texts and menus, all
// owned by the window's Qt object tree.
#ifndef ZOR_DASHBOARD_UI_APPLICATION_WINDOW_H
#define ZOR_DASHBOARD_UI_APPLICATION_WINDOW_H

class QDockWidget;
class QMainWindow;
class CStatus;

class UIApplicationWindow
{
public:
    void setupUi(QMainWindow* window);
    // The window must also be the host and the app manager (ApplicationWindow).
    void CreateMenus(QMainWindow* window);

    QDockWidget* centralDock = nullptr;
    QDockWidget* bottomDock = nullptr;
    QDockWidget* rightDock = nullptr;
    CStatus* leftStatusText = nullptr;
    CStatus* rightStatusText = nullptr;
};

#endif
