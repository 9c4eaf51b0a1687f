// The main window's menu bar and what its entries do, the About box and the dark skin.
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMenuBar>
#include <QMessageBox>
#include <QPalette>
#include <QSignalMapper>
#include <QStyleFactory>
#include <QTabWidget>
#include <QUrl>

#include <vector>

#include "ApplicationWindow.h"
#include "SettingsDialog.h"
#include "UIApplicationWindow.h"
#include "ZORCameraDevice.h"
#include "ZorVersion.h"

namespace
{
enum MenuAction
{
    kExit = 1,
    kSettingsApps = 2,
    kSettingsCamera = 3,
    kSettingsDevices = 4,
    kAbout = 5,
    kDocumentation = 6,
};

// The project's own README: beside the program (the build copies it next to the
// programs, so a copied or installed program folder carries it), or in the
// checkout a few levels above (build/bin, build/tests/<folder>).
constexpr int kReadmeLevels = 3;

QUrl DocumentationUrl(const QString& programFolder)
{
    QDir folder(programFolder);
    for (int level = 0; level <= kReadmeLevels; ++level)
    {
        const QFileInfo readme(folder.filePath(QStringLiteral("README.md")));
        if (readme.isFile())
            return QUrl::fromLocalFile(readme.absoluteFilePath());
        if (!folder.cdUp())
            break;
    }
    return QUrl();
}
}  // namespace

void UIApplicationWindow::CreateMenus(QMainWindow* window)
{
    // The window is an ApplicationWindow; its type query hands out the host and app manager parts.
    auto* manager = static_cast<AppManager*>(window->qt_metacast("AppManager"));
    auto* host = static_cast<HostEnvironmentInterface*>(window->qt_metacast("HostEnvironmentInterface"));
    const bool haveApps = manager && !manager->appInfos.isEmpty();
    ZORCameraDevice* camera = host ? host->GetCameraDevice() : nullptr;
    const bool haveCamera = camera && camera->IsOpen();

    QMenuBar* bar = window->menuBar();
    QMenu* fileMenu = bar->addMenu(QObject::tr("&File"));
    QMenu* settingsMenu = (haveApps || haveCamera) ? bar->addMenu(QObject::tr("&Settings")) : nullptr;
    QMenu* helpMenu = bar->addMenu(QObject::tr("&Help"));

    struct Entry
    {
        QMenu* menu;
        const char* text;
        int id;
    };
    std::vector<Entry> entries;
    entries.push_back({fileMenu, "Exit", kExit});
    if (haveApps)
        entries.push_back({settingsMenu, "Apps", kSettingsApps});
    if (haveCamera)
    {
        entries.push_back({settingsMenu, "Camera", kSettingsCamera});
        entries.push_back({settingsMenu, "Devices", kSettingsDevices});
    }
    entries.push_back({helpMenu, "About", kAbout});
    entries.push_back({helpMenu, "Documentation", kDocumentation});

    // Parented to the window so that it goes with the actions it serves.
    auto* mapper = new QSignalMapper(window);
    for (const Entry& entry : entries)
    {
        auto* action = new QAction(QString::fromLatin1(entry.text), window);
        entry.menu->addAction(action);
        QObject::connect(action, SIGNAL(triggered()), mapper, SLOT(map()));
        mapper->setMapping(action, entry.id);
    }
    QObject::connect(mapper, SIGNAL(mappedInt(int)), window, SLOT(onMenuAction(int)));
}

void ApplicationWindow::onMenuAction(int actionID)
{
    // The settings dialog's tabs: apps only when apps are loaded, then camera and devices.
    const int firstCameraTab = appInfos.isEmpty() ? 0 : 1;
    switch (actionID)
    {
    case kExit:
        QApplication::closeAllWindows();
        break;
    case kSettingsApps:
        ShowSettingsDialog(0);
        break;
    case kSettingsCamera:
        ShowSettingsDialog(firstCameraTab);
        break;
    case kSettingsDevices:
        ShowSettingsDialog(firstCameraTab + 1);
        break;
    case kAbout:
        ShowAboutBox();
        break;
    case kDocumentation:
        ShowDocumentation(QCoreApplication::applicationDirPath());
        break;
    default:
        break;
    }
}

void ApplicationWindow::ShowDocumentation(const QString& programFolder)
{
    const QUrl readme = DocumentationUrl(programFolder);
    if (readme.isValid() && QDesktopServices::openUrl(readme))
        return;
    // Without a launcher (no desktop session, no xdg-open) nothing opens; the path
    // lets the user open the file by hand. A status text would lose it to the
    // camera's information within a second, so a box keeps it until it is closed.
    const QString text = readme.isValid() ? "The documentation could not be opened. Open it by hand:\n" +
                                                QDir::toNativeSeparators(readme.toLocalFile())
                                          : QStringLiteral("No documentation found: README.md is not beside the program.");
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Documentation"), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}

void ApplicationWindow::ShowSettingsDialog(int tabIndex)
{
    SettingsDialog dialog(this);
    dialog.SetApps(appInfos, currentIndex);
    dialog.Setup(QStringLiteral("Settings"), this);
    dialog.setWindowFlags(dialog.windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The apps' tabs are made anew for every opening and go with the dialog.
    // The app mutex is not taken: the apps only build a widget.
    for (AppInterface* app : qAsConst(apps))
    {
        if (QWidget* widget = app->GetSettingsWidget(dialog.tabWidget))
            dialog.tabWidget->addTab(widget, app->GetName());
    }
    dialog.tabWidget->setCurrentIndex(tabIndex);
    // Direct: both run inside the dialog's accept, before it closes.
    connect(&dialog, &SettingsDialog::ResolutionChanged, this, &ApplicationWindow::OnResolutionChanged,
            Qt::DirectConnection);
    connect(&dialog, &SettingsDialog::AppChanged, this, &ApplicationWindow::OnAppChanged, Qt::DirectConnection);
    dialog.exec();
}

void ApplicationWindow::ShowAboutBox()
{
    QMessageBox::about(this, QStringLiteral("About ZOR Dashboard"),
                       QStringLiteral("<h1>ZOR Dashboard</h1><h3>Version " ZOR_VERSION "</h3>"
                                      "<p><small>Shows the ZOR stereo camera's device information, sets its "
                                      "resolution and frame rate, and hosts the apps that work with its "
                                      "images.</small></p>"));
}

void ApplicationWindow::ApplyDarkSkin()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette = QApplication::palette();
    const struct
    {
        QPalette::ColorRole role;
        QColor color;
    } roles[] = {
        {QPalette::Window, QColor(40, 40, 40)},
        {QPalette::WindowText, Qt::white},
        {QPalette::Base, QColor(15, 15, 15)},
        {QPalette::AlternateBase, QColor(53, 53, 53)},
        {QPalette::ToolTipBase, Qt::white},
        {QPalette::ToolTipText, Qt::white},
        {QPalette::Text, Qt::white},
        {QPalette::Button, QColor(53, 53, 53)},
        {QPalette::ButtonText, Qt::white},
        {QPalette::BrightText, Qt::red},
        {QPalette::Highlight, QColor(214, 214, 214)},
        {QPalette::HighlightedText, Qt::black},
        {QPalette::Link, QColor(42, 130, 218)},
    };
    for (const auto& entry : roles)
        palette.setBrush(QPalette::All, entry.role, QBrush(entry.color, Qt::SolidPattern));
    QApplication::setPalette(palette);
    qApp->setStyleSheet(QStringLiteral(
        "QTabWidget::pane{ border-top:1px solid #424242;background:#282828;}"
        "QMenu{ color: white; selection-color: white; selection-background-color: #626262; background: #353535; "
        "border: 0px; }"
        "QMenuBar::item{ color: white; spacing: -10px; padding: 2px 4px; background: transparent; }"
        "QMenuBar::item:selected{ color: white; background: #626262; }"
        "QPushButton:disabled{ color : rgb(15,15,15); }"
        "QPushButton:enabled{ color : white; }"
        "QToolTip{ color : white; background-color: #353535; border: 1px solid #626262; border-radius : 3px; }"
        "QMainWindow::separator{ width: 1px; border : 1px; }"));
}
