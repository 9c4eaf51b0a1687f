/*
 * Builds the settings tabs and, on Ok, reports what was changed. SetApps has to come before Setup,
 * which reads the app list to decide on the first tab and adds the camera tabs only while a camera
 * is open. accept reads the tabs back by position, emits ResolutionChanged and AppChanged as
 * needed, stores a changed resolution in DashboardSettings and closes last.
 */
#include "SettingsDialog.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include "DashboardSettings.h"
#include "ResolutionSettings.h"
#include "SettingsTabs.h"
#include "ZORCameraDevice.h"

SettingsDialog::SettingsDialog(HostEnvironmentInterface* hostEnvironment, QWidget* parent)
    : QDialog(parent), host(hostEnvironment)
{
}

void SettingsDialog::SetApps(const QList<AppInfo>& appInfos, int current)
{
    apps = appInfos;
    currentIndex = current;
}

bool SettingsDialog::CameraOpen() const
{
    ZORCameraDevice* camera = host ? host->GetCameraDevice() : nullptr;
    return camera && camera->IsOpen();
}

void SettingsDialog::Setup(const QString& title, QWidget* parent)
{
    tabWidget = new QTabWidget(this);
    // accept expects this tab at index 0 whenever there are apps, so nothing may be added before
    // it.
    if (!apps.isEmpty())
        tabWidget->addTab(new AppsTab(apps, currentIndex, this), tr("Apps"));
    if (CameraOpen())
    {
        tabWidget->addTab(new CameraTab(this), tr("Camera"));
        tabWidget->addTab(new DevicesTab(this), tr("Devices"));
    }

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(tabWidget);
    layout->addWidget(buttonBox);

    setWindowTitle(title);
    setModal(false);
    setMinimumSize(600, 450);
    // The layout's hint alone can be smaller than the minimum, which fixing the size would drop.
    setFixedSize(sizeHint().expandedTo(minimumSize()));

    if (parent)
    {
        // Centred over the client area, offset by the frame's origin.
        const QWidget* window = parent->window();
        // For a window at x 100 that is 1000 wide and a dialog 600 wide, this gives 100 + 499 -
        // 299 = 300.
        move(window->x() + (window->width() - 1) / 2 - (width() - 1) / 2,
             window->y() + (window->height() - 1) / 2 - (height() - 1) / 2);
    }
}

void SettingsDialog::accept()
{
    if (tabWidget && CameraOpen())
    {
        // The camera tab follows the apps tab if there is one. If the camera was opened only after
        // Setup, another tab or none sits here, the cast gives null and the resolution is left
        // alone.
        auto* cameraTab = qobject_cast<CameraTab*>(tabWidget->widget(apps.isEmpty() ? 0 : 1));
        if (cameraTab && cameraTab->resolutionSettings->changed)
        {
            // The flag decides, not a comparison: an edit brought back is announced and saved again.
            const ZORResolutionInfo r = cameraTab->resolutionSettings->GetResolution();
            emit ResolutionChanged(r);
            DashboardSettings& settings = DashboardSettings::Get();
            settings.width = r.width;
            settings.height = r.height;
            settings.binning = r.binning;
            settings.fps = r.fps;
            settings.Save();
        }
    }
    if (tabWidget && !apps.isEmpty())
    {
        if (auto* appsTab = qobject_cast<AppsTab*>(tabWidget->widget(0)))
        {
            for (int row = 0; row < appsTab->appList->count(); ++row)
            {
                // The list allows a single selection, so the first selected row other than the
                // running app is the new choice.
                if (row != currentIndex && appsTab->appList->item(row)->isSelected())
                {
                    emit AppChanged(row);
                    break;
                }
            }
        }
    }
    // Closes only after the signals above, so directly connected slots run while the dialog is
    // still open.
    QDialog::accept();
}
