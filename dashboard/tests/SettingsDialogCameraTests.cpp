// The settings dialog of the whole host on the virtual camera, opened from the
// menus as a user opens it.
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

#include "CStatus.h"
#include "DashboardSettings.h"
#include "ModalHelper.h"
#include "QtPropertyBrowser.h"
#include "ResolutionSettings.h"
#include "ResolutionVisualization.h"
#include "SettingsDialog.h"
#include "SettingsTabs.h"
#include "WindowFixture.h"
#include "ZORCameraDevice.h"
#include "ZorVersion.h"

namespace
{
// Titles in display order, so one comparison with a list checks count, names and order.
QStringList TabTitles(const QTabWidget* tabs)
{
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles << tabs->tabText(i);
    return titles;
}

// Adds the steps of a dialog session to the window fixture. A test writes the settings file, opens
// the window, works in the dialog through FromMenu, and then compares the recorded app calls, the
// window's state and the file on disk.
class SettingsDialogCameraTest : public ApplicationWindowTest
{
protected:
    // Opens the dialog through the settings menu's entry and runs inside while it is shown.
    void FromMenu(const QString& entry, const std::function<void(SettingsDialog*)>& inside)
    {
        // The callback may close the dialog with ClickOk or leave it open. Either way no settings
        // dialog may remain among the top-level widgets afterwards.
        WhileModal<SettingsDialog>(MenuEntry(window.get(), QStringLiteral("&Settings"), entry), inside);
        // The dialog lived only while it was shown.
        for (QWidget* top : QApplication::topLevelWidgets())
            EXPECT_EQ(qobject_cast<SettingsDialog*>(top), nullptr);
    }

    // Waits until the camera's rate text names width x height with a measured rate.
    void ExpectCapturing(int width, int height)
    {
        // The cast is unchecked and relies on status text 0 being a CStatus.
        const auto* left = static_cast<CStatus*>(window->GetStatusText(0));
        // Size and rate must stand in the same text, so a rate left over from another size does
        // not match. "Resolution: 320x240, ... FPS: 29.970" passes for 320 x 240.
        const QRegularExpression measured(QStringLiteral("Resolution: %1x%2, .*FPS: +(\\d+\\.\\d{3})")
                                              .arg(width)
                                              .arg(height));
        // Polls while events keep running, so the text can change. A rate of 0.000 fits the
        // pattern but does not count as measured. On failure the last text is printed.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const QRegularExpressionMatch m = measured.match(left->text());
                return m.hasMatch() && m.captured(1).toDouble() > 0.0;
            },
            kPatienceMs))
            << left->text().toStdString();
    }

    // The tab's index depends on the dialog: 1 when the apps tab precedes it, 0 without apps. Any
    // other kind of tab gives null.
    static ResolutionSettings* Editor(SettingsDialog* dialog, int tab)
    {
        auto* camera = qobject_cast<CameraTab*>(dialog->tabWidget->widget(tab));
        return camera ? camera->resolutionSettings : nullptr;
    }

    // Picks the entry by its visible text, such as "1x1", and changes the index, which signals
    // like a user's choice. The combo is found by type alone, so a second one in that row could
    // make the search ambiguous.
    static void ChooseBinning(ResolutionSettings* editor, const char* name)
    {
        auto* combo = editor->topRow->findChild<QComboBox*>();
        ASSERT_NE(combo, nullptr);
        combo->setCurrentIndex(combo->findText(QString::fromLatin1(name)));
    }

    static void ClickApp(SettingsDialog* dialog, int row)
    {
        // The list must be in front and laid out before its item rectangles can be clicked, hence
        // the tab change and the event round.
        dialog->tabWidget->setCurrentIndex(0);
        QApplication::processEvents();
        QListWidget* list = static_cast<AppsTab*>(dialog->tabWidget->widget(0))->appList;
        // Item views take mouse events on their viewport, and visualItemRect uses the viewport's
        // coordinates.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualItemRect(list->item(row)).center());
        ASSERT_TRUE(list->item(row)->isSelected());
    }

    // The click runs the accept before it returns, so a test can check its effects on the next
    // line.
    static void ClickOk(SettingsDialog* dialog)
    {
        QTest::mouseClick(dialog->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    }

    // The starts and stops among the recorded calls.
    std::vector<AppCall> Lifecycle() const
    {
        // Keeps the recorded order, since the tests judge which app stopped before another
        // started. Other kinds of calls are left out.
        std::vector<AppCall> of;
        for (const AppCall& c : calls)
            if (c.call == QStringLiteral("Start") || c.call == QStringLiteral("Stop"))
                of.push_back(c);
        return of;
    }

    DashboardSettings Saved() const
    {
        // Read anew from disk on each call, so the checks see what was written and not what the
        // window holds in memory.
        DashboardSettings saved(SettingsPath());
        saved.Load();
        return saved;
    }
};

TEST_F(SettingsDialogCameraTest, TabsFollowAppsAndCameraAndEachMenuEntryOpensItsTab)
{
    WriteSettings("Camera");
    Open(true);
    // Without an open camera the tab list below would be shorter and its indexes would shift.
    ASSERT_TRUE(window->GetCameraDevice()->IsOpen());

    const struct
    {
        const char* entry;
        int tab;
    } entries[] = {{"Apps", 0}, {"Camera", 1}, {"Devices", 2}};
    // The dialog is opened anew for each entry, so a tab left current by the last round cannot
    // carry over.
    for (const auto& e : entries)
    {
        FromMenu(QString::fromLatin1(e.entry), [&](SettingsDialog* dialog) {
            EXPECT_EQ(TabTitles(dialog->tabWidget), QStringList({"Apps", "Camera", "Devices", "Gamma"}));
            EXPECT_EQ(dialog->tabWidget->currentIndex(), e.tab) << e.entry;
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Settings"));
            EXPECT_FALSE(dialog->windowFlags() & Qt::WindowContextHelpButtonHint);
            // The app's own tab is the widget it made for this dialog.
            EXPECT_EQ(dialog->tabWidget->widget(3)->objectName(), QStringLiteral("GammaSettings"));
            // The dialog has to start from the window's own apps and current index.
            EXPECT_EQ(dialog->apps.size(), window->appInfos.size());
            EXPECT_EQ(dialog->currentIndex, window->currentIndex);
        });
    }
}

TEST_F(SettingsDialogCameraTest, DevicesTabShowsWhatTheCameraReports)
{
    WriteSettings("Camera");
    Open(true);
    ZORCameraDevice* camera = window->GetCameraDevice();
    // This entry opens the dialog on the devices tab, so currentWidget() is the page to search.
    FromMenu("Devices", [&](SettingsDialog* dialog) {
        auto* tree = dialog->tabWidget->currentWidget()->findChild<QTreeWidget*>();
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(tree->headerItem()->text(0), QStringLiteral("Title"));
        EXPECT_EQ(tree->headerItem()->text(1), QStringLiteral("Details"));
        EXPECT_EQ(tree->columnWidth(0), 200);
        ASSERT_EQ(tree->topLevelItemCount(), 1);
        QTreeWidgetItem* device = tree->topLevelItem(0);
        EXPECT_EQ(device->text(0), QStringLiteral("ZOR Device"));
        // Exactly this flag: the item can be neither selected nor edited.
        EXPECT_EQ(device->flags(), Qt::ItemIsEnabled);
        EXPECT_TRUE(device->isExpanded());

        const QStringList titles = {"Device Name", "Serial Number", "Firmware Version", "Firmware Build Time",
                                    "Software Version"};
        // Parallel to the titles, row by row. The values are read from the device itself, so the
        // test holds for whatever the camera reports.
        const QStringList values = {camera->GetDeviceName(), camera->GetSerialNumber(),
                                    camera->GetFirmwareVersion(), camera->GetFirmwareBuild(),
                                    QString::fromLatin1(GetZORLibVersion())};
        ASSERT_EQ(device->childCount(), titles.size());
        for (int i = 0; i < titles.size(); ++i)
        {
            EXPECT_EQ(device->child(i)->text(0), titles[i]);
            EXPECT_EQ(device->child(i)->text(1), values[i]) << titles[i].toStdString();
            // Two empty strings would compare equal above, so an unfilled value has to be caught
            // here.
            EXPECT_FALSE(values[i].isEmpty()) << titles[i].toStdString();
        }
        // The version the library reports must also equal the constant of the header.
        EXPECT_EQ(device->child(4)->text(1), QStringLiteral(ZOR_VERSION));
    });
}

TEST_F(SettingsDialogCameraTest, WithoutAppsTheCameraTabComesFirstAndOkAnnouncesItsRecord)
{
    WriteSettings("Camera");
    Open(true);
    // Built by hand, without the menu and without being shown.
    SettingsDialog dialog(window.get());
    // No apps and no current one, so the apps tab is absent and the camera tab moves to index 0.
    dialog.SetApps({}, -1);
    dialog.Setup(QStringLiteral("Settings"), window.get());
    EXPECT_EQ(TabTitles(dialog.tabWidget), QStringList({"Camera", "Devices"}));
    std::vector<ZORResolutionInfo> announced;
    QObject::connect(&dialog, &SettingsDialog::ResolutionChanged,
                     [&](ZORResolutionInfo r) { announced.push_back(r); });
    ResolutionSettings* editor = Editor(&dialog, 0);
    ASSERT_NE(editor, nullptr);
    // The editor starts from the resolution the window runs at.
    EXPECT_EQ(editor->GetResolution().width, window->GetResolution().width);

    ChooseBinning(editor, "1x1");
    const ZORResolutionInfo chosen = editor->GetResolution();
    EXPECT_EQ(chosen.binning, 0);
    ClickOk(&dialog);
    // The listener was attached before the edit, so a single entry also shows that choosing the
    // binning announced nothing before Ok.
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].width, chosen.width);
    EXPECT_EQ(announced[0].height, chosen.height);
    EXPECT_EQ(announced[0].fps, chosen.fps);
    // The file is written for this dialog too, so saving does not depend on the menu path.
    EXPECT_EQ(Saved().width, chosen.width);
    EXPECT_EQ(Saved().binning, 0);
}

TEST_F(SettingsDialogCameraTest, OkWithANewResolutionRestartsTheAppThereAndSavesIt)
{
    WriteSettings("Camera");  // 320 x 240, 2x2, 30 fps
    Open(true);
    // Waits for real frames, so that the later restart interrupts a running capture.
    ExpectCapturing(320, 240);

    // Ok without an edit changes nothing and writes nothing.
    QFile::remove(SettingsPath());
    calls.clear();
    FromMenu("Camera", [&](SettingsDialog* dialog) { ClickOk(dialog); });
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(QFile::exists(SettingsPath()));

    // Filled inside the callback and kept outside it, because the editor is gone once the dialog
    // closes.
    ZORResolutionInfo chosen{};
    FromMenu("Camera", [&](SettingsDialog* dialog) {
        ResolutionSettings* editor = Editor(dialog, 1);
        ASSERT_NE(editor, nullptr);
        ChooseBinning(editor, "1x1");
        chosen = editor->GetResolution();
        ClickOk(dialog);
        // The change ran inside the accept, before the dialog closed.
        EXPECT_EQ(Lifecycle(), std::vector<AppCall>({{"Camera", "Stop", true}, {"Camera", "Start", true}}));
    });
    ASSERT_EQ(chosen.binning, 0);
    ZORResolutionInfo nearest{};
    // Going from 2x2 to 1x1 doubles 320 x 240 to 640 x 480. The editor must offer the table's
    // nearest size to that.
    SupportedResolutions::FindNearest(640, 480, 0, &nearest);
    EXPECT_EQ(chosen.width, nearest.width);
    EXPECT_EQ(chosen.height, nearest.height);

    // The result is checked in three places: the window's record, the frames the camera delivers
    // and the saved file.
    const ZORResolutionInfo now = window->GetResolution();
    EXPECT_EQ(now.width, chosen.width);
    EXPECT_EQ(now.height, chosen.height);
    EXPECT_EQ(now.binning, 0);
    EXPECT_EQ(now.fps, chosen.fps);
    ExpectCapturing(chosen.width, chosen.height);

    const DashboardSettings saved = Saved();
    EXPECT_EQ(saved.width, chosen.width);
    EXPECT_EQ(saved.height, chosen.height);
    EXPECT_EQ(saved.binning, 0);
    EXPECT_EQ(saved.fps, chosen.fps);
    // Restarting for a new resolution must not alter which app is saved as current.
    EXPECT_EQ(saved.currentApp, QStringLiteral("Camera"));
}

TEST_F(SettingsDialogCameraTest, OkWithAnotherAppActivatesItAfterTheResolution)
{
    WriteSettings("Camera");
    Open(true);
    // Looked up by name, so the test does not depend on the order of the apps. A missing one gives
    // -1 and stops here.
    const int alpha = AppNames().indexOf("Alpha");
    ASSERT_GE(alpha, 0);

    calls.clear();
    // Clicking only selects; the switch happens on Ok.
    FromMenu("Apps", [&](SettingsDialog* dialog) {
        ClickApp(dialog, alpha);
        ClickOk(dialog);
    });
    // The resolution is unchanged, so Camera is stopped once without being restarted first.
    EXPECT_EQ(Lifecycle(), std::vector<AppCall>({{"Camera", "Stop", true}, {"Alpha", "Start", true}}));
    EXPECT_EQ(window->currentIndex, alpha);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ZOR Dashboard - Alpha"));
    EXPECT_EQ(Saved().currentApp, QStringLiteral("Alpha"));

    // Both at once: the new resolution goes to the app still current, then the app changes.
    const int camera = AppNames().indexOf("Camera");
    FromMenu("Apps", [&](SettingsDialog* dialog) { ClickApp(dialog, camera); ClickOk(dialog); });
    // Must hold before the calls are cleared, or the combined change below would start from the
    // wrong app.
    ASSERT_EQ(window->currentIndex, camera);
    calls.clear();
    FromMenu("Camera", [&](SettingsDialog* dialog) {
        // The camera tab is edited first and then left for the apps tab, so the edit has to
        // survive the tab change.
        ChooseBinning(Editor(dialog, 1), "2x1");
        ClickApp(dialog, alpha);
        ClickOk(dialog);
    });
    // The first pair is the restart for the new binning, the second the switch of apps. In the
    // reverse order Alpha would be restarted instead.
    EXPECT_EQ(Lifecycle(), std::vector<AppCall>({{"Camera", "Stop", true},
                                           {"Camera", "Start", true},
                                           {"Camera", "Stop", true},
                                           {"Alpha", "Start", true}}));
    // The entry "2x1" stands for binning 1.
    EXPECT_EQ(window->GetResolution().binning, 1);
    EXPECT_EQ(Saved().binning, 1);
    EXPECT_EQ(Saved().currentApp, QStringLiteral("Alpha"));
}

// Applies the dark skin to the whole process, so it runs last.
TEST_F(SettingsDialogCameraTest, ZScreenshotsOfTheDarkMainWindowAndTheCameraTab)
{
    // Written by hand because this test needs the dark skin and a 640 x 480 start.
    QFile file(SettingsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("AppConfig = { Application = { UseDarkSkin = true; CurrentApp = \"Camera\"; }; "
               "Zor = { Width = 640; Height = 480; Binning = 0; Fps = 30.0; }; };\n");
    // Closing flushes the text to disk, which must happen before Open reads the file.
    file.close();
    Open(true);
    ExpectCapturing(640, 480);

    // With a style sheet set the application's style wraps the Fusion style.
    bool fusion = false;
    // One match anywhere below the application object is enough, since the position in the chain
    // does not matter.
    for (const QStyle* style : qApp->findChildren<QStyle*>())
        fusion |= QByteArray(style->metaObject()->className()) == "QFusionStyle";
    EXPECT_TRUE(fusion);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(40, 40, 40));
    EXPECT_EQ(QApplication::palette().color(QPalette::Disabled, QPalette::Base), QColor(15, 15, 15));
    EXPECT_TRUE(qApp->styleSheet().startsWith("QTabWidget::pane{ border-top:1px solid #424242;"));

    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    // Succeeds as well when the folder is left from an earlier run.
    QDir().mkpath(folder);
    // Lets the status bar lay out the text it shows.
    QTest::qWait(100);
    const QImage main = window->grab().toImage();
    EXPECT_TRUE(main.save(folder + "/main-window-dark.png"));
    const QWidget* central = window->GetCentralDock();
    // The picture shows the whole window, so the dock's centre is translated into window
    // coordinates before the pixel is read.
    const QPoint middle = central->mapTo(window.get(), central->rect().center());
    EXPECT_EQ(QColor(main.pixel(middle)), QColor(40, 40, 40));

    FromMenu("Camera", [&](SettingsDialog* dialog) {
        // Lets the dialog finish its layout before it is drawn into the image.
        QApplication::processEvents();
        EXPECT_TRUE(dialog->grab().save(folder + "/settings-camera-tab.png"));
        ResolutionVisualization* drawing = Editor(dialog, 1)->visualization;
        const QImage image = drawing->grab().toImage();
        const QRect r = drawing->CameraRect();
        // Keeps the probes meaningful: the centre lies well away from the outline, and the limit
        // below leaves about 10 pixels at each side for the outer one.
        ASSERT_GT(r.width(), 100);
        ASSERT_LT(r.width(), drawing->width() - 20);
        // Full-strength cells inside the window, shaded ones outside it.
        const QRgb inside = image.pixel(r.center());
        const QRgb outside = image.pixel(r.left() / 2, r.center().y());
        EXPECT_EQ(qMax(qRed(inside), qMax(qGreen(inside), qBlue(inside))), 255);
        // Under the shading a full 255 drops to about 46.
        EXPECT_LT(qMax(qRed(outside), qMax(qGreen(outside), qBlue(outside))), 60);
    });
}
}  // namespace
