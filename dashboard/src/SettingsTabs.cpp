/*
 * Fills the dialog's own tabs once, in their constructors. The dialog later reads the choices back
 * through appList and resolutionSettings, while the device tab only displays. The camera and
 * device tabs use the dialog's host without checking it, so they may be created only while a
 * camera is open, as SettingsDialog::Setup does.
 */
#include "SettingsTabs.h"

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ResolutionSettings.h"
#include "SettingsDialog.h"
#include "ZORCameraDevice.h"

AppsTab::AppsTab(const QList<AppInfo>& apps, int currentIndex, QWidget* dialog) : QWidget(dialog)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Available Apps/Plugins"), this));
    appList = new QListWidget(this);
    layout->addWidget(appList);

    appList->setStyleSheet(QStringLiteral("QListWidget::item{padding:6px;}"));
    appList->setSelectionMode(QAbstractItemView::SingleSelection);
    // The icon view sets its own flow, wrapping and movement, so it comes first.
    appList->setViewMode(QListView::IconMode);
    appList->setUniformItemSizes(true);
    appList->setIconSize(QSize(72, 72));
    appList->setFlow(QListView::LeftToRight);
    // Keeps the icons in a single row that scrolls sideways.
    appList->setWrapping(false);
    appList->setMovement(QListView::Static);

    for (const AppInfo& app : apps)
    {
        // Passing the list as parent appends the item, which keeps row and app index equal;
        // sorting the list would break that.
        auto* item = new QListWidgetItem(app.icon, app.name, appList);
        item->setToolTip(QStringLiteral("Name: ") + app.name + QStringLiteral("\nVersion: ") + app.version +
                         QStringLiteral("\nDescription: ") + app.description);
    }
    // An index such as -1, for no running app, leaves the list without a row chosen here.
    if (currentIndex >= 0 && currentIndex < appList->count())
        appList->setCurrentRow(currentIndex);

    // accept is virtual, so a double click runs the dialog's own override and announces the app
    // just as Ok does.
    if (auto* owner = qobject_cast<QDialog*>(dialog))
        connect(appList, &QListWidget::itemDoubleClicked, owner, &QDialog::accept);
}

CameraTab::CameraTab(SettingsDialog* dialog) : QWidget(dialog)
{
    // Takes a copy of the resolution in use; edits stay in the widget until the dialog is
    // accepted.
    resolutionSettings = new ResolutionSettings(dialog->host->GetResolution(), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(resolutionSettings);
    layout->addStretch(1);
}

DevicesTab::DevicesTab(SettingsDialog* dialog) : QWidget(dialog)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Available Devices"), this));
    auto* tree = new QTreeWidget(this);
    layout->addWidget(tree);
    tree->setColumnCount(2);
    tree->setHeaderLabels({QStringLiteral("Title"), QStringLiteral("Details")});
    tree->setColumnWidth(0, 200);

    auto* device = new QTreeWidgetItem(tree, QStringList(tr("ZOR Device")));
    // Enabled but not selectable, as the row is only a heading for the details below.
    device->setFlags(Qt::ItemIsEnabled);
    const ZORCameraDevice* camera = dialog->host->GetCameraDevice();
    const struct
    {
        const char* title;
        QString value;
    } rows[] = {
        {"Device Name", camera->GetDeviceName()},
        {"Serial Number", camera->GetSerialNumber()},
        {"Firmware Version", camera->GetFirmwareVersion()},
        {"Firmware Build Time", camera->GetFirmwareBuild()},
        {"Software Version", camera->GetLibVersion()},
    };
    // The new items belong to their parent item, which deletes them with the tree.
    for (const auto& row : rows)
        new QTreeWidgetItem(device, {QString::fromLatin1(row.title), row.value});
    device->setExpanded(true);
}
