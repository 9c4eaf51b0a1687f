/*
 * Connects the depth pipeline to the host's docks and the user's settings. Init builds the widgets
 * once; Start makes a new depth stage, fills the panel from the settings, docks the widgets and
 * runs the pipeline, and Stop takes this apart but keeps the widgets for the next Start. In
 * between, Update takes finished results, drops those that come too soon and gives the rest to
 * ShowFrame, which also passes the panel's current values on to the depth stage. One table,
 * kOmbrixSettings, links panel properties to settings fields in both directions.
 */
#include "OmbrixApp.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QPushButton>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ImageOutput.h"
#include "OmbrixAppSettings.h"
#include "OmbrixSettingsTable.h"
#include "StereoPropertiesControl.h"
#include "ZORCameraDevice.h"
#include "ZorVersion.h"

namespace {

// A new button goes above the last row and needs an id other than 1, since CreateButtonBar stops
// at that id.
const ToolButtonEntry kToolButtons[] = {
    {QStringLiteral("Export Mesh"), 0, false},
    {QString(), 1, false},
};
constexpr int kEndOfTable = 1;
constexpr int kExportMeshId = 0;

// One pixel is enough because the view stretches its pixmap over its whole area. The pixmap is not
// null, so a press on a view without a frame yet picks (0, 0).
QPixmap BlackPixel()
{
    QPixmap pixmap(1, 1);
    pixmap.fill(Qt::black);
    return pixmap;
}

ImageOutput* MakeView()
{
    auto* view = new ImageOutput(nullptr);
    view->setMinimumSize(1, 1);
    view->pixmap = BlackPixel();
    view->setAutoFillBackground(true);
    return view;
}

// QPixmap::fromImage copies the pixels, so the matrix is free again on return.
QPixmap PixmapOf(const cv::Mat& rgb)
{
    // The step has to be passed: without it QImage expects rows padded to 4 bytes. A matrix 641
    // pixels wide may have rows of 1923 bytes, where QImage would assume 1924 and shear the
    // picture.
    return QPixmap::fromImage(QImage(rgb.data, rgb.cols, rgb.rows, static_cast<int>(rgb.step), QImage::Format_RGB888));
}

}  // namespace

OmbrixApp::OmbrixApp()
    : QObject(nullptr),
      leftView(nullptr),
      rightView(nullptr),
      depthView(nullptr),
      mainLayout(nullptr),
      depthSplitter(nullptr),
      displayInterval(1.0 / 60.0),
      lastDisplay(-1.0),
      processingNode(nullptr)
{
    clock.start();
}

OmbrixApp::~OmbrixApp()
{
    // Widgets that are in no dock are the app's own. The plug-in loader deletes
    // the app at the very end of the process, after the application object,
    // when widgets can no longer be destroyed: they are then kept to the end.
    static QList<QWidget*>* const keptToTheEnd = new QList<QWidget*>;
    for (QWidget* widget : {static_cast<QWidget*>(panel.data()), mainWidget.data(),
                            static_cast<QWidget*>(toolBar.data())})
    {
        // A widget with a parent is deleted by that parent, and deleting it here as well would be
        // one time too many. The guarded pointers read null for widgets already gone.
        if (widget == nullptr || widget->parent() != nullptr)
            continue;
        if (QCoreApplication::instance() != nullptr)
            delete widget;
        else
            keptToTheEnd->append(widget);
    }
}

void OmbrixApp::Init(HostEnvironmentInterface* hostEnvironment)
{
    AppInterface::Init(hostEnvironment);
    // Fills only the settings object; the values reach the panel in ShowSettings, on each Start.
    OmbrixAppSettings::Get().Load();

    mainWidget = new QWidget(nullptr);
    mainLayout = new QVBoxLayout(mainWidget);
    auto* outer = new QSplitter(Qt::Vertical);
    auto* top = new QSplitter(Qt::Horizontal);
    leftView = MakeView();
    rightView = MakeView();
    top->addWidget(leftView);
    top->addWidget(rightView);
    // The sizes act as weights: the splitter shares out its real width in this ratio, here half to
    // each view.
    top->setSizes({1, 1});
    top->setHandleWidth(1);
    outer->addWidget(top);
    depthSplitter = new QSplitter(Qt::Horizontal);
    depthView = MakeView();
    depthSplitter->addWidget(depthView);
    depthSplitter->setHandleWidth(1);
    outer->addWidget(depthSplitter);
    outer->setSizes({1, 1});
    outer->setHandleWidth(1);
    mainLayout->addWidget(outer);
    mainWidget->setLayout(mainLayout);

    panel = new StereoPropertiesControl(host->GetStatusText(1));
    // The panel's own setup expands the IMU group, and this folds it again. A property may have no
    // browser item, hence the check before first().
    const QList<QtBrowserItem*> imuItems = panel->browser->items(panel->imuGroup);
    if (!imuItems.isEmpty())
        panel->browser->setExpanded(imuItems.first(), false);

    toolBar = new QToolBar(nullptr);
    // The expanding spacer pushes the second bar to the far end. With the present table that bar
    // holds no button.
    toolBar->addWidget(CreateButtonBar(false));
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    toolBar->addWidget(spacer);
    toolBar->addWidget(CreateButtonBar(true));
}

QWidget* OmbrixApp::CreateButtonBar(bool group)
{
    auto* bar = new QWidget(nullptr);
    auto* buttonGroup = new QButtonGroup(bar);
    auto* layout = new QHBoxLayout(bar);
    for (const ToolButtonEntry& entry : kToolButtons)
    {
        if (entry.id == kEndOfTable)
            break;
        if (entry.group != group)
            continue;
        auto* button = new QPushButton(entry.text, bar);
        layout->addWidget(button);
        // The id given here is what buttonClicked(int) hands to buttonBarClick, so it must be the
        // table's id and not the position in the bar.
        buttonGroup->addButton(button, entry.id);
        buttons[entry.id] = button;
    }
    connect(buttonGroup, SIGNAL(buttonClicked(int)), this, SLOT(buttonBarClick(int)));
    return bar;
}

bool OmbrixApp::IsCameraRequired()
{
    return true;
}

QString OmbrixApp::GetName()
{
    return QStringLiteral("OmbrixApp");
}

QString OmbrixApp::GetVersion()
{
    return QStringLiteral(ZOR_VERSION);
}

QString OmbrixApp::GetDescription()
{
    return QStringLiteral("Application for Ombrix using ZORVU sensor.");
}

QIcon OmbrixApp::GetIcon()
{
    return QIcon(QStringLiteral(":/Ombrix.png"));
}

void OmbrixApp::ShowSettings()
{
    // The managers clamp integers into the properties' ranges and refuse enum
    // indexes outside their lists; a clamped value is saved clamped later.
    // Runs before the panel gets the camera and before the save handlers are
    // connected: the camera rows reach neither, and the depth and display rows
    // report in the file's order.
    const OmbrixAppSettings& s = OmbrixAppSettings::Get();
    StereoPropertiesControl& p = *panel;
    // The rows hold pointers to members, so one loop serves all settings; a new setting needs a
    // row in the table rather than code here.
    for (const OmbrixSetting& row : kOmbrixSettings)
    {
        QtProperty* property = p.*row.property;
        switch (row.kind)
        {
        case OmbrixSettingKind::Int:
            p.intManager.setValue(property, s.*row.number);
            break;
        case OmbrixSettingKind::Enum:
            p.enumManager.setValue(property, s.*row.number);
            break;
        case OmbrixSettingKind::Bool:
            p.boolManager.setValue(property, s.*row.flag);
            break;
        }
    }
}

void OmbrixApp::SaveSettings(OmbrixSettingGroup group)
{
    if (!pipeline.IsRunning())
        return;
    OmbrixAppSettings& s = OmbrixAppSettings::Get();
    const StereoPropertiesControl& p = *panel;
    for (const OmbrixSetting& row : kOmbrixSettings)
    {
        // Only the group that reported a change is copied. The other keeps the values already held
        // in the settings, and Save writes both.
        if (row.group != group)
            continue;
        QtProperty* property = p.*row.property;
        switch (row.kind)
        {
        case OmbrixSettingKind::Int:
            s.*row.number = p.intManager.value(property);
            break;
        case OmbrixSettingKind::Enum:
            s.*row.number = p.enumManager.value(property);
            break;
        case OmbrixSettingKind::Bool:
            s.*row.flag = p.boolManager.value(property);
            break;
        }
    }
    s.Save();
}

ProcessingParams OmbrixApp::PanelParams() const
{
    const StereoPropertiesControl& p = *panel;
    ProcessingParams params{};
    params.colorize = p.boolManager.value(p.colorizeDepthMapProperty) ? 1 : 0;
    // Scale and mode travel as list indexes, not as the values their labels show.
    params.scale = p.enumManager.value(p.scaleProperty);
    params.mode = p.enumManager.value(p.modeProperty);
    // RunJob divides by 16 times this number when it scales disparities to grey, so the row's
    // range has to stay above zero.
    params.numberOfDisparities = p.intManager.value(p.disparitiesProperty);
    params.windowSize = p.intManager.value(p.windowSizeProperty);
    params.uniquenessRatio = p.intManager.value(p.uniquenessRatioProperty);
    params.preFilterCap = p.intManager.value(p.preFilterCapProperty);
    params.speckleWindowSize = p.intManager.value(p.speckleWindowSizeProperty);
    params.speckleRange = p.intManager.value(p.speckleRangeProperty);
    return params;
}

void OmbrixApp::Start()
{
    if (processingNode == nullptr)
        processingNode = new OmbrixProcessingNode;
    // Written while the host drops status texts of a start, so not shown.
    processingNode->InitCalibration(host);
    ShowSettings();
    // Comes after ShowSettings, which puts the stored values into the panel; the first job would
    // otherwise run with whatever the panel held before.
    processingNode->SetParams(PanelParams());

    host->GetCentralDock()->setWidget(mainWidget);
    host->GetRightDock()->setWidget(panel);
    host->GetBottomDock()->setWidget(toolBar);
    host->GetBottomDock()->show();

    ZORCameraDevice* camera = host->GetCameraDevice();
    // The order is the path of the data: the camera stage feeds the depth stage. Update casts the
    // last node's output to OmbrixAppFrame, so a stage added behind the depth stage must deliver
    // that type.
    pipeline.AddNode(camera);
    pipeline.AddNode(processingNode);
    pipeline.Start();

    // The connections are kept so that Stop can cut them. Left in place, they would add up over
    // restarts and save each change several times.
    cameraConnection = connect(panel.data(), &CameraPropertiesControl::cameraValueChanged, this,
                               &OmbrixApp::OnCameraValueChanged);
    stereoConnection = connect(panel.data(), &StereoPropertiesControl::stereoValueChanged, this,
                               &OmbrixApp::OnStereoValueChanged);
    // The panel was filled while it had no camera, so none of those values were sent. UpdateCamera
    // makes up for that without emitting signals, so nothing is saved here.
    panel->camera = camera;
    panel->UpdateCamera();

    // Lets the first result of this run be shown without waiting for the interval. Only the depth
    // view is blanked; the other two keep their last picture until a frame arrives.
    lastDisplay = -1.0;
    depthView->pixmap = BlackPixel();
    depthView->update();
}

void OmbrixApp::Stop()
{
    // The panel is cut off first, so a change during the shutdown neither saves settings nor
    // reaches the camera.
    disconnect(cameraConnection);
    disconnect(stereoConnection);
    if (panel)
        panel->camera = nullptr;
    pipeline.Stop();
    // The host owns the camera stage: out of the pipeline before it could delete it.
    pipeline.RemoveNode(host->GetCameraDevice());
    // The node leaves the stopped pipeline before it is deleted, so the pipeline keeps no pointer
    // to freed memory. The null afterwards makes the next Start create a new one.
    pipeline.RemoveNode(processingNode);
    delete processingNode;
    processingNode = nullptr;

    host->GetCentralDock()->setWidget(nullptr);
    host->GetRightDock()->setWidget(nullptr);
    // Without a parent the panel does not go down with the dock, and the destructor treats it as
    // the app's own.
    if (panel)
        panel->setParent(nullptr);
    host->GetBottomDock()->setWidget(nullptr);
}

bool OmbrixApp::IsRunning()
{
    return pipeline.IsRunning();
}

void OmbrixApp::Update()
{
    if (!pipeline.IsRunning())
        return;
    ImageProcessingNode* last = pipeline.GetLastNode();
    if (last == nullptr || processingNode == nullptr)
        return;
    // From here on each path must release the item. A frame that is not returned is lost to the
    // cache, and with no free frame Process drops its input.
    NodeData* item = last->PopOutput(0);
    if (item == nullptr)
        return;
    const double now = static_cast<double>(clock.nsecsElapsed()) * 1e-9;
    // The interval is about 16.7 ms: a result taken 10 ms after the last shown one is dropped, one
    // taken after 20 ms is shown.
    if (lastDisplay != -1.0 && now - lastDisplay < displayInterval)
    {
        // More than 60 a second: released unshown.
        item->Release();
        return;
    }
    // Taken before the drawing, so the time ShowFrame needs counts toward the interval instead of
    // being added to it.
    lastDisplay = now;
    // The last stage is always the depth stage while the pipeline runs.
    ShowFrame(*static_cast<OmbrixAppFrame*>(item));
    item->Release();
}

void OmbrixApp::ShowFrame(OmbrixAppFrame& frame)
{
    exportStore.Refresh(frame.left, frame.points);
    // This is how edits of the depth rows take effect: OnStereoValueChanged only saves, and a job
    // uses the parameters in force when it begins.
    processingNode->SetParams(PanelParams());

    cv::cvtColor(frame.left, leftRGB, cv::COLOR_GRAY2RGB);
    cv::cvtColor(frame.right, rightRGB, cv::COLOR_GRAY2RGB);
    leftView->pixmap = PixmapOf(leftRGB);
    leftView->update();
    rightView->pixmap = PixmapOf(rightRGB);
    rightView->update();

    // Each channel becomes grey times colour divided by 256, so grey 128 over colour 200 gives
    // 100. The result replaces frame.display, which is drawn below. Size and type are compared
    // first because cv::multiply throws when they differ.
    if (panel->boolManager.value(panel->overlayInputImageProperty) && frame.display.size() == leftRGB.size() &&
        frame.display.type() == leftRGB.type())
        cv::multiply(leftRGB, frame.display, frame.display, 0.00390625);

    // The pick counts pixels of the pixmap shown before this frame, which may have another size
    // than this point cloud, so it is checked against the cloud before use.
    const int pickX = depthView->pickX;
    const int pickY = depthView->pickY;
    const cv::Mat_<cv::Vec3f>& points = frame.points;
    if (points.data != nullptr && points.total() > 0 && !(pickX == -1 && pickY == -1) && pickX >= 0 &&
        pickY >= 0 && pickX < points.cols && pickY < points.rows)
    {
        // The matrix is indexed by row and then column, so y comes first.
        const cv::Vec3f p = points(pickY, pickX);
        // The readout shows y upward, as the exported cloud does.
        const QString text = QStringLiteral("X:%1mm Y:%2mm Z:%3mm")
                                 .arg(static_cast<double>(p[0]), 0, 'f', 2, QLatin1Char(' '))
                                 .arg(static_cast<double>(-p[1]), 0, 'f', 2, QLatin1Char(' '))
                                 .arg(static_cast<double>(p[2]), 0, 'f', 2, QLatin1Char(' '));
        // Written again for each shown frame while the button is held, so the readout follows the
        // depth even under a still pointer.
        host->GetStatusText(1)->SetText(text.toUtf8().toStdString());
    }

    // PixmapOf reads three bytes per pixel, so another type must not get there. The view then
    // keeps its previous picture.
    if (frame.display.data != nullptr && frame.display.type() == CV_8UC3)
        depthView->pixmap = PixmapOf(frame.display);
    depthView->update();
}

bool OmbrixApp::HandleEvent(QEvent*)
{
    return false;
}

void OmbrixApp::buttonBarClick(int buttonID)
{
    if (buttonID == kExportMeshId)
        exportStore.Export(QCoreApplication::applicationDirPath(), host->GetStatusText(1));
}

void OmbrixApp::updateButtons()
{
    if (QPushButton* button = buttons.value(kExportMeshId, nullptr))
        button->setEnabled(IsRunning());
}

void OmbrixApp::OnCameraValueChanged()
{
    // IMU changes arrive here too, but the settings have no fields for them; for those, the file
    // is written again with the camera values.
    SaveSettings(OmbrixSettingGroup::Zor);
}

void OmbrixApp::OnStereoValueChanged()
{
    SaveSettings(OmbrixSettingGroup::Ombrix);
}
