// The contract between zordashboard and its app plug-ins: what an app offers
// (AppInterface), what the host offers an app (HostEnvironmentInterface) and one
// text of the host's status bar (StatusBarText). Host and separately built apps
// compile this one header; the order of the virtual operations is part of the
// binary contract and must not change.
#ifndef ZOR_APP_INTERFACE_H
#define ZOR_APP_INTERFACE_H

#include <QDockWidget>
#include <QEvent>
#include <QIcon>
#include <QString>
#include <QWidget>
#include <QtPlugin>

#include <string>

#include "ZOR.h"

class ZORCameraDevice;

// One text of the host's status bar. SetText may be called from any thread; the
// text is shown on the GUI thread within about 10 ms, in the order written.
class StatusBarText
{
public:
    // Shown in white.
    virtual void SetText(const std::string& text) = 0;
    // text is UTF-8 rich text; color is any colour name Qt's colour parser accepts.
    virtual void SetText(const std::string& text, const std::string& color) = 0;
    // Shows or hides the whole status bar (both texts share it). GUI thread only.
    virtual void SetVisible(bool visible) = 0;
    // While disabled, SetText drops its message. GUI thread only.
    virtual void SetEnabled(bool enabled) = 0;
};

// What the host offers an app; all on the GUI thread.
class HostEnvironmentInterface
{
public:
    virtual QDockWidget* GetCentralDock() = 0;
    virtual QDockWidget* GetRightDock() = 0;
    // Hidden by the host at every app activation; an app that uses it shows it.
    virtual QDockWidget* GetBottomDock() = 0;
    // 0: the left text, which keeps its message; any other index: the right text,
    // whose message is cleared about a second after it was shown.
    virtual StatusBarText* GetStatusText(int index) = 0;
    // The one camera stage; it exists also when no camera opened. The host owns it.
    virtual ZORCameraDevice* GetCameraDevice() = 0;
    virtual ZORResolutionInfo GetResolution() = 0;
};

// What an app plug-in offers. The host never deletes an app, hence no virtual
// destructor. Start, Stop, IsRunning, Update and HandleEvent run under the host's
// non-recursive app mutex: they must not run a nested event loop.
class AppInterface
{
public:
    virtual void Init(HostEnvironmentInterface* hostEnvironment) { host = hostEnvironment; }
    virtual bool IsCameraRequired() = 0;
    virtual QString GetName() = 0;
    virtual QString GetVersion() = 0;
    virtual QString GetDescription() = 0;
    virtual QIcon GetIcon() = 0;
    virtual QString GetID() { return QStringLiteral("com.zorvu.") + GetName(); }
    // Fill the docks, lend the camera stage into the app's pipeline and start it.
    virtual void Start() = 0;
    // After it returns the camera stage is stopped and out of the app's pipeline.
    virtual void Stop() = 0;
    virtual bool IsRunning() = 0;
    // Take the newest results and show them without blocking.
    virtual void Update() = 0;
    // Key presses of the main window; true means consumed.
    virtual bool HandleEvent(QEvent* event) = 0;
    // A fresh widget for the settings dialog (destroyed with it), or null for no tab.
    virtual QWidget* GetSettingsWidget(QWidget* /*parent*/) { return nullptr; }

protected:
    HostEnvironmentInterface* host = nullptr;
};

#define AppInterface_iid "com.zorvu.AppInterface"
Q_DECLARE_INTERFACE(AppInterface, AppInterface_iid)

// What the host keeps of one loaded app, in load order (position = the app's key).
struct AppInfo
{
    QString name;
    QString version;
    QString description;
    QIcon icon;
};

#endif
