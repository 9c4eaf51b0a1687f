// zordashboard's settings dialog: the apps, the camera's resolution, the camera's
// own texts and the apps' settings tabs. On Ok it announces a new resolution and
// a newly chosen app; the main window handles both before the dialog closes.
#ifndef ZOR_DASHBOARD_SETTINGS_DIALOG_H
#define ZOR_DASHBOARD_SETTINGS_DIALOG_H

#include <QDialog>
#include <QList>

#include "AppInterface.h"
#include "SupportedResolutions.h"

class QDialogButtonBox;
class QTabWidget;

class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    SettingsDialog(HostEnvironmentInterface* host, QWidget* parent = nullptr);

    void SetApps(const QList<AppInfo>& apps, int currentIndex);
    // Builds the tabs and buttons and places the dialog over parent's window.
    void Setup(const QString& title, QWidget* parent);

    QList<AppInfo> apps;
    int currentIndex = -1;
    HostEnvironmentInterface* host = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
    // Open to the opener, which appends the apps' tabs and picks the first tab.
    QTabWidget* tabWidget = nullptr;

signals:
    void ResolutionChanged(ZORResolutionInfo newResolution);
    void AppChanged(int appIdx);

public slots:
    void accept() override;

private:
    bool CameraOpen() const;
};

#endif
