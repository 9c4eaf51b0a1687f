// The main window on the virtual camera without any app: the settings menu
// offers the camera and devices tabs, which are then the dialog's first two.
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <memory>

#include "ApplicationWindow.h"
#include "DashboardSettings.h"
#include "ModalHelper.h"
#include "ResolutionSettings.h"
#include "SettingsDialog.h"
#include "SettingsTabs.h"
#include "ZORCameraDevice.h"

namespace
{
TEST(MenusOnTheCameraWithoutApps, CameraAndDevicesOpenTheFirstTwoTabs)
{
    const QString settingsPath = QCoreApplication::applicationDirPath() + "/settings/DashboardSettings.cfg";
    // Without a settings file the window starts from its defaults, which the binning step further
    // down relies on.
    QFile::remove(settingsPath);
    auto window = std::make_unique<ApplicationWindow>();
    window->show();
    ASSERT_TRUE(window->GetCameraDevice()->IsOpen());
    ASSERT_TRUE(window->appInfos.isEmpty());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ZOR Dashboard"));

    // With no apps the dialog holds just two tabs, so index 1 is the last one. The dialog is left
    // open here and WhileModal rejects it, so this visit accepts nothing.
    WhileModal<SettingsDialog>(MenuEntry(window.get(), "&Settings", "Devices"), [](SettingsDialog* dialog) {
        EXPECT_EQ(dialog->tabWidget->count(), 2);
        EXPECT_EQ(dialog->tabWidget->currentIndex(), 1);
        EXPECT_EQ(dialog->tabWidget->tabText(1), QStringLiteral("Devices"));
    });

    // The defaults: 320 x 240 with 2x2 binning. 1x1 carries the window over to 640 x 480.
    ZORResolutionInfo chosen{};
    // A failed ASSERT inside the lambda leaves only the lambda; WhileModal then rejects the dialog
    // and the test goes on with chosen still zeroed.
    WhileModal<SettingsDialog>(MenuEntry(window.get(), "&Settings", "Camera"), [&](SettingsDialog* dialog) {
        EXPECT_EQ(dialog->tabWidget->currentIndex(), 0);
        auto* tab = qobject_cast<CameraTab*>(dialog->tabWidget->widget(0));
        ASSERT_NE(tab, nullptr);
        auto* combo = tab->resolutionSettings->topRow->findChild<QComboBox*>();
        combo->setCurrentIndex(combo->findText(QStringLiteral("1x1")));
        // Copied out while the dialog is open, so that the window and the saved file can be
        // compared with it afterwards. Ok must be clicked inside the lambda, since WhileModal
        // rejects a dialog that is still visible when it returns.
        chosen = tab->resolutionSettings->GetResolution();
        dialog->buttonBox->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_EQ(chosen.width, 640);
    EXPECT_EQ(chosen.height, 480);
    EXPECT_EQ(window->GetResolution().width, 640);
    // Binning is stored as a number, not as the text of the choice: "1x1" is 0.
    EXPECT_EQ(window->GetResolution().binning, 0);
    EXPECT_TRUE(window->GetCameraDevice()->IsResolutionSupported(0, 640, 480, window->GetResolution().fps));
    EXPECT_EQ(window->GetCameraDevice()->GetWidth(), 640);

    // A separate settings object reads the file back, so these checks cover what was written to
    // disk and not the window's own state.
    DashboardSettings saved(settingsPath);
    saved.Load();
    EXPECT_EQ(saved.width, 640);
    EXPECT_EQ(saved.height, 480);
    EXPECT_EQ(saved.binning, 0);
    EXPECT_EQ(saved.fps, chosen.fps);
    window->close();
}
}  // namespace
