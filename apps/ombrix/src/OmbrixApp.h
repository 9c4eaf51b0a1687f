#pragma once
// The one object of the OmbrixApp plug-in and its side of the host contract.
// While it is the current app it fills the host's docks (image views, property
// panel, tool bar), runs its own pipeline [host's camera stage -> depth stage]
// and, on the host's frame timer, shows the oldest waiting depth result at most
// 60 times a second, the coordinates of the picked pixel and keeps the shown
// point cloud for "Export Mesh".
//
// Every operation runs on the GUI thread; Start, Stop, IsRunning, Update and
// HandleEvent run under the host's app mutex and never wait or run an event loop.
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QPointer>

#include <opencv2/core.hpp>

#include "AppInterface.h"
#include "ImageProcessingPipeline.h"
#include "OmbrixProcessingNode.h"
#include "OmbrixSettingsTable.h"
#include "PointCloudExport.h"

class ImageOutput;
class QPushButton;
class QSplitter;
class QToolBar;
class QVBoxLayout;
class StereoPropertiesControl;

// One entry of the tool bar's table; a table ends at the first entry with id 1.
struct ToolButtonEntry
{
    QString text;
    int id;      // passed to buttonBarClick
    bool group;  // false: the bar left of the spacer; true: right of it
};

class OmbrixApp : public QObject, public AppInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.zorvu.Ombrix")
    Q_INTERFACES(AppInterface)

public:
    OmbrixApp();
    ~OmbrixApp() override;

    void Init(HostEnvironmentInterface* hostEnvironment) override;
    bool IsCameraRequired() override;
    QString GetName() override;
    QString GetVersion() override;
    QString GetDescription() override;
    QIcon GetIcon() override;
    void Start() override;
    void Stop() override;
    bool IsRunning() override;
    void Update() override;
    bool HandleEvent(QEvent* event) override;

public slots:
    // Id 0 ("Export Mesh") exports the last shown point cloud; other ids do nothing.
    void buttonBarClick(int buttonID);
    // Enables "Export Mesh" only while running; nothing calls it, so the button
    // stays enabled in every state.
    void updateButtons();

protected:
    // Update's work for a result that is due to be shown: export store,
    // parameters, the three views and the pick readout.
    void ShowFrame(OmbrixAppFrame& frame);
    // The depth stage's parameters from the panel's current values.
    ProcessingParams PanelParams() const;
    // The stored settings into the panel, one by one.
    void ShowSettings();
    // While running: the panel's values of one group of the file into the
    // settings, then the whole file is written.
    void SaveSettings(OmbrixSettingGroup group);
    // Connected to the panel while running: panel values into the settings file.
    void OnCameraValueChanged();
    void OnStereoValueChanged();
    QWidget* CreateButtonBar(bool group);

    ImageProcessingPipeline pipeline;
    // Guarded: a widget left in a dock is deleted with the dock.
    QPointer<StereoPropertiesControl> panel;
    ImageOutput* leftView;
    ImageOutput* rightView;
    ImageOutput* depthView;
    QVBoxLayout* mainLayout;
    QSplitter* depthSplitter;
    QPointer<QToolBar> toolBar;
    QMap<int, QPushButton*> buttons;
    QPointer<QWidget> mainWidget;
    double displayInterval;  // seconds; the shortest time between two shown frames
    double lastDisplay;      // seconds on clock of the last shown frame; -1: none
    QElapsedTimer clock;
    QMetaObject::Connection cameraConnection;
    QMetaObject::Connection stereoConnection;
    OmbrixProcessingNode* processingNode;  // null while stopped
    cv::Mat leftRGB;
    cv::Mat rightRGB;
    PointCloudExport exportStore;
};
