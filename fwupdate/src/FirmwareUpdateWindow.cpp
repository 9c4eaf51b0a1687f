/*
 * Runs the update from start to finish in one window. The constructor reads the version out of the
 * built-in image, builds the widgets and looks for a camera; if none answers, a timer repeats the
 * search until one does. Either way the camera's details are logged and its version checked, which
 * is what enables the button. A click opens a fresh connection and writes the image. Connections
 * are local to each step, so none stays open between them, and results are reported through the
 * log.
 */
#include "FirmwareUpdateWindow.h"

#include "CompiledFirmware.h"
#include "FirmwareDevice.h"
#include "VersionCheck.h"
#include "ZORFirmware.h"
#include "ZorVersion.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

const QColor kInfoColour("#80BFFF");
const QColor kDeviceColour("#0c0");
const QColor kErrorColour("#FF0000");

constexpr int kPollIntervalMs = 250;

// Latin-1 maps each byte to one character, so no byte from the camera can fail to decode.
QString Text(const char* text)
{
    return QString::fromLatin1(text);
}

} // namespace

// The order matters: imageVersion and force must be set before CheckVersion uses them, and log and
// updateButton must exist before a message is added or the button enabled. pollTimer is a member
// as well as a child of the window; members are destroyed before the QObject base, so it leaves
// the child list before the base deletes its children.
FirmwareUpdateWindow::FirmwareUpdateWindow()
    : QMainWindow(nullptr), pollTimer(this)
{
    pollTimer.setObjectName("pollTimer");
    {
        // The model is needed only for its string table, so it is dropped at the end of this
        // block. With fewer than four strings imageVersion stays empty, and then only force makes
        // an update available.
        ZORFirmware firmware(kFirmwareImage, kFirmwareImageLength);
        if (firmware.strings.size() >= 4)
            imageVersion = firmware.strings[3];
    }
    // Sampled once, so pressing Shift later has no effect.
    force = (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) != 0;
    ApplyStyle();

    QCoreApplication::setOrganizationName("Ostrel Systems, Inc.");
    QCoreApplication::setApplicationName("ZOR Firmware Update Tool");
    QCoreApplication::setApplicationVersion(ZOR_VERSION);

    setWindowTitle("ZOR Firmware Update Tool");
    resize(500, 300);
    setWindowIcon(QIcon(":/firmware.ico"));
    // Without a primary screen the window keeps its size and default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
    setAnimated(false);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    log = new QTextEdit(central);
    log->setReadOnly(true);
    log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log->setStyleSheet("QTextEdit{background-color:rgb(40, 40, 40); border: 0px; }");
    layout->addWidget(log);
    auto* buttons = new QHBoxLayout();
    updateButton = new QPushButton("Update", central);
    updateButton->setFixedWidth(100);
    // Stays disabled until CheckVersion finds an update to offer.
    updateButton->setEnabled(false);
    buttons->addWidget(updateButton);
    layout->addLayout(buttons);
    setCentralWidget(central);

    connect(updateButton, &QPushButton::clicked, this, [this] { OnUpdateClicked(); });

    AppendMessage("Firmware To Flash: v" + QString::fromStdString(imageVersion), kInfoColour);

    FirmwareDevice device;
    if (device.IsOpen()) {
        ShowDeviceInfo(&device);
        CheckVersion(&device);
        device.Close();
    } else {
        device.Close();
        AppendMessage("Please plug-in your ZOR device.", kInfoColour);
        // The connection is kept so that OnPollTimer can remove it once a camera has been found.
        pollConnection = connect(&pollTimer, &QTimer::timeout, this, [this] { OnPollTimer(); });
        pollTimer.start(kPollIntervalMs);
    }
}

FirmwareUpdateWindow::~FirmwareUpdateWindow() = default;

void FirmwareUpdateWindow::ApplyStyle()
{
    // The application takes ownership of the style object.
    QApplication::setStyle(QStyleFactory::create("Fusion"));

    QPalette palette;
    palette.setColor(QPalette::Window, QColor(53, 53, 53));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, QColor(15, 15, 15));
    palette.setColor(QPalette::AlternateBase, QColor(53, 53, 53));
    palette.setColor(QPalette::ToolTipBase, Qt::white);
    palette.setColor(QPalette::ToolTipText, Qt::white);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Button, QColor(53, 53, 53));
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::BrightText, Qt::red);
    palette.setColor(QPalette::Highlight, QColor(214, 214, 214));
    palette.setColor(QPalette::HighlightedText, Qt::black);
    palette.setColor(QPalette::Link, QColor(42, 130, 218));
    // Replaces the Window colour set earlier in this palette, so the background is 40, 40, 40, the
    // same grey as the log.
    palette.setColor(QPalette::Window, QColor(40, 40, 40));
    QApplication::setPalette(palette);

    qApp->setStyleSheet("QTabWidget::pane{border-top:1px solid #424242;background:#282828;}"
                        "QPushButton:disabled{color:rgb(15,15,15);}"
                        "QPushButton:enabled{color:white;}");
}

void FirmwareUpdateWindow::AppendMessage(const QString& text, const QColor& colour)
{
    // insertHtml inserts at the cursor, which a click in the log can move; without this step a
    // message could land in the middle of older text.
    log->moveCursor(QTextCursor::End);
    // Texts from the camera are shown as they are, never taken as markup.
    log->insertHtml("<p style=\"color:" + colour.name() + "\">" + text.toHtmlEscaped() + "<br></p>");
    // Scrolls the new message into view.
    log->moveCursor(QTextCursor::End);
    // The next step may block the GUI thread for seconds (an EEPROM write).
    QCoreApplication::sendPostedEvents();
}

// Each item is read separately, and one that cannot be read is left out without a message, so the
// list may be partial or empty.
void FirmwareUpdateWindow::ShowDeviceInfo(FirmwareDevice* device)
{
    char text[FirmwareDevice::kTextBytes];
    if (device->GetDeviceName(text))
        AppendMessage("Device Name: " + Text(text), kDeviceColour);
    if (device->GetSerialNumber(text))
        AppendMessage("Device Serial Number: " + Text(text), kDeviceColour);
    if (device->GetFirmwareVersion(text))
        AppendMessage("Device Firmware Version: v" + Text(text), kDeviceColour);
    if (device->GetFirmwareBuild(text))
        AppendMessage("Device Firmware Build: " + Text(text), kDeviceColour);
    const int size = device->GetEepromSize();
    // The size is shown in units of 1024 bytes, so 8192 appears as 8K.
    if (size != -1)
        AppendMessage("Device EEPROM Size: " + QString("%1K").arg(size / 1024), kDeviceColour);
}

bool FirmwareUpdateWindow::IsUpdateAvailable(const char* deviceVersion) const
{
    return IsFirmwareUpdateAvailable(imageVersion, deviceVersion, force);
}

// Called before an update is offered and again just before writing, so no path reaches the write
// without it.
bool FirmwareUpdateWindow::RefuseStandInImage()
{
    // The stand-in's code records are filler: a real camera would no longer boot.
    if (!kFirmwareImageIsStandIn || FacesVirtualCamera())
        return false;
    AppendMessage("This build of zorfwupdate carries no camera firmware, only a stand-in for the virtual camera.",
                  kErrorColour);
    AppendMessage("To update a camera, build zorfwupdate with cmake -DZOR_FIRMWARE_IMAGE=<camera firmware image>.",
                  kErrorColour);
    return true;
}

// Enables the button but never disables it. A refused image returns early, leaving the button as
// it was.
void FirmwareUpdateWindow::CheckVersion(FirmwareDevice* device)
{
    if (RefuseStandInImage())
        return;
    char version[FirmwareDevice::kTextBytes] = {};
    // A failed read becomes an empty text, which does not parse as a version and so takes the same
    // path as an unreadable one.
    if (!device->GetFirmwareVersion(version))
        version[0] = '\0';
    // Reporting this does not end the check: an unreadable version still counts as out of date
    // when the image has a valid one, so both messages can appear.
    if (!IsFirmwareVersion(version))
        AppendMessage("Device firmware could not be read.", kErrorColour);
    if (IsUpdateAvailable(version)) {
        AppendMessage("Device Firmware update available.", kInfoColour);
        updateButton->setEnabled(true);
    } else {
        AppendMessage("Device Firmware up to date.", kInfoColour);
    }
}

// Each tick tries a complete open and returns silently if no camera answers, leaving the timer
// running. The first success ends polling for good; a camera unplugged afterwards is not searched
// for again.
void FirmwareUpdateWindow::OnPollTimer()
{
    FirmwareDevice device;
    if (!device.IsOpen()) {
        device.Close();
        return;
    }
    ShowDeviceInfo(&device);
    CheckVersion(&device);
    device.Close();
    pollTimer.stop();
    disconnect(pollConnection);
}

// The button is switched off before anything can fail and is not switched on again here, so
// another attempt means restarting the tool.
void FirmwareUpdateWindow::OnUpdateClicked()
{
    log->clear();
    updateButton->setEnabled(false);

    FirmwareDevice device;
    if (!device.IsOpen()) {
        device.Close();
        AppendMessage("Error opening ZOR device.", kErrorColour);
        return;
    }
    // Returning here is enough to release the camera, since the destructor of device closes it.
    if (RefuseStandInImage())
        return;
    AppendMessage("Do not unplug the ZOR device.", kErrorColour);
    AppendMessage("Writing firmware...", kInfoColour);
    // Blocks until the image is written and read back. The last argument asks for the camera's
    // serial number to be kept.
    if (device.WriteFirmware(kFirmwareImage, kFirmwareImageLength, true)) {
        AppendMessage("Firmware was written successfully.", kInfoColour);
        AppendMessage("Please unplug and then plug-in the ZOR device.", kInfoColour);
    } else {
        AppendMessage("Firmware write failed.", kErrorColour);
        // The camera may hold a partial image. The next start offers the update again,
        // but a write that failed near its end can leave the new version readable.
        AppendMessage("To repair the firmware, plug in the ZOR device and start this tool again "
                      "(hold Shift if no update is offered).",
                      kInfoColour);
    }
    device.Close();
}

void FirmwareUpdateWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
}
