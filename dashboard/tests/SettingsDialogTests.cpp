// The settings dialog without a camera: only the apps tab can exist.
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

#include "SettingsDialog.h"
#include "SettingsTabs.h"
#include "ZORCameraDevice.h"

namespace
{
// Limit for a window to appear; a passing run waits only until it is exposed.
constexpr int kPatienceMs = 30000;

// A host whose camera stage found no camera.
class HostWithoutCamera : public HostEnvironmentInterface
{
public:
    // Docks and status texts are null in this host, so what the dialog shows can only come from
    // its app list and the device.
    QDockWidget* GetCentralDock() override { return nullptr; }
    QDockWidget* GetRightDock() override { return nullptr; }
    QDockWidget* GetBottomDock() override { return nullptr; }
    StatusBarText* GetStatusText(int) override { return nullptr; }
    // The pointer is not null even here. That there is no camera shows only in the device not
    // being open.
    ZORCameraDevice* GetCameraDevice() override { return &camera; }
    ZORResolutionInfo GetResolution() override { return ZORResolutionInfo{}; }

    // Owned by the host and living as long as it does, so the dialog may keep the pointer.
    ZORCameraDevice camera{5, 320, 240, 30.0f};
};

// Fills the three texts the list and its tool tips show. The other fields keep their defaults.
AppInfo App(const char* name, const char* version, const char* description)
{
    AppInfo info;
    info.name = QString::fromLatin1(name);
    info.version = QString::fromLatin1(version);
    info.description = QString::fromLatin1(description);
    return info;
}

QStringList TabTitles(const QTabWidget* tabs)
{
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles << tabs->tabText(i);
    return titles;
}

class SettingsDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An open camera would add tabs and break the expectations of all tests here.
        ASSERT_FALSE(host.camera.IsOpen());
        // Removed beforehand, so that a file found later was written by the test.
        QFile::remove(SettingsPath());
    }

    void Build(const QList<AppInfo>& apps, int current)
    {
        // Replaces any earlier dialog. The signals are connected last, so nothing emitted while
        // the tabs are built is counted. The dialog is not shown; tests that need mouse events do
        // that themselves.
        dialog = std::make_unique<SettingsDialog>(&host);
        dialog->SetApps(apps, current);
        dialog->Setup(QStringLiteral("Settings"), nullptr);
        QObject::connect(dialog.get(), &SettingsDialog::AppChanged, [this](int i) { appChanges.push_back(i); });
        QObject::connect(dialog.get(), &SettingsDialog::ResolutionChanged,
                         [this](ZORResolutionInfo) { ++resolutionChanges; });
    }

    // Valid only while tab 0 is the apps tab. The cast is unchecked and there is no tab 0 without
    // apps.
    QListWidget* AppList() const { return static_cast<AppsTab*>(dialog->tabWidget->widget(0))->appList; }

    // The checks that no file exists mean something only as long as this is where the settings are
    // saved.
    static QString SettingsPath()
    {
        return QCoreApplication::applicationDirPath() + "/settings/DashboardSettings.cfg";
    }

    // Declared before the dialog, so it is destroyed after it; the dialog was given its address.
    HostWithoutCamera host;
    std::unique_ptr<SettingsDialog> dialog;
    std::vector<int> appChanges;
    int resolutionChanges = 0;
};

TEST_F(SettingsDialogTest, AppsWithoutCameraGiveOnlyTheAppsTab)
{
    Build({App("Alpha", "1.0", "first"), App("Beta", "2.0", "second")}, 1);
    EXPECT_EQ(TabTitles(dialog->tabWidget), QStringList({"Apps"}));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Settings"));
    EXPECT_FALSE(dialog->isModal());
    // Equal limits make the size fixed.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
    EXPECT_GE(dialog->width(), 600);
    EXPECT_GE(dialog->height(), 450);

    QListWidget* list = AppList();
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Alpha"));
    EXPECT_EQ(list->item(0)->toolTip(), QStringLiteral("Name: Alpha\nVersion: 1.0\nDescription: first"));
    // Index 1 was passed as the current app, so that row is selected from the start.
    EXPECT_TRUE(list->item(1)->isSelected());
    EXPECT_FALSE(list->item(0)->isSelected());
    EXPECT_EQ(list->viewMode(), QListView::IconMode);
    EXPECT_EQ(list->iconSize(), QSize(72, 72));
    EXPECT_EQ(list->flow(), QListView::LeftToRight);
    EXPECT_FALSE(list->isWrapping());
    EXPECT_EQ(list->movement(), QListView::Static);

    // Ok without another choice emits nothing and writes no settings.
    dialog->buttonBox->button(QDialogButtonBox::Ok)->click();
    // The accept ran inside click(), so the result is already set.
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(appChanges.empty());
    EXPECT_EQ(resolutionChanges, 0);
    EXPECT_FALSE(QFile::exists(SettingsPath()));
}

TEST_F(SettingsDialogTest, OkAnnouncesAnotherSelectedAppCancelNothing)
{
    Build({App("Alpha", "1", "a"), App("Beta", "1", "b"), App("Gamma", "1", "c")}, 0);
    // Changes the selection without announcing it; only Ok compares it with the current app.
    AppList()->setCurrentRow(2);
    dialog->buttonBox->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_TRUE(appChanges.empty());

    // The same dialog goes on after Cancel and still has row 2 selected, so Ok now announces it.
    dialog->buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(appChanges, std::vector<int>({2}));
    EXPECT_EQ(resolutionChanges, 0);
    // Choosing an app makes the dialog itself write no file.
    EXPECT_FALSE(QFile::exists(SettingsPath()));
}

TEST_F(SettingsDialogTest, DoubleClickingAnAppAcceptsTheDialog)
{
    Build({App("Alpha", "1", "a"), App("Beta", "1", "b")}, 0);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), kPatienceMs));
    QListWidget* list = AppList();

    // The plain click selects the row first, so the double click meets an item that is already
    // selected.
    auto doubleClick = [list](int row) {
        const QPoint at = list->visualItemRect(list->item(row)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    };
    // The current app: the dialog closes without a change.
    doubleClick(0);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(appChanges.empty());

    // Resets the result, so the Accepted below can only come from the second double click.
    dialog->setResult(0);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), kPatienceMs));
    doubleClick(1);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // A single entry shows that neither the selecting click nor the first round announced
    // anything.
    EXPECT_EQ(appChanges, std::vector<int>({1}));
}

TEST_F(SettingsDialogTest, NeitherAppsNorCameraGiveNoTabs)
{
    Build({}, -1);
    EXPECT_EQ(dialog->tabWidget->count(), 0);
    // Accepting must work although there is neither an app list nor a resolution editor to ask.
    dialog->accept();
    EXPECT_TRUE(appChanges.empty());
    EXPECT_EQ(resolutionChanges, 0);
}

TEST_F(SettingsDialogTest, SitsCentredOverItsParentWindow)
{
    QWidget parent;
    // Odd sides give an exact middle: (1301 - 1) / 2 = 650 and (751 - 1) / 2 = 375.
    parent.setGeometry(100, 80, 1301, 751);
    // Built without Build, which passes no parent.
    dialog = std::make_unique<SettingsDialog>(&host);
    dialog->SetApps({App("Alpha", "1", "a")}, 0);
    dialog->Setup(QStringLiteral("Settings"), &parent);
    // The middle pixels must coincide. A dialog 600 wide has its middle at 599 / 2 = 299, so it
    // would sit 650 - 299 = 351 to the right of the parent's left edge.
    EXPECT_EQ(dialog->x(), parent.x() + 650 - (dialog->width() - 1) / 2);
    EXPECT_EQ(dialog->y(), parent.y() + 375 - (dialog->height() - 1) / 2);
}
}  // namespace
