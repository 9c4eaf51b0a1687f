#pragma once
// The camera part of the app's panel: image controls, LEDs, flips and the IMU.
// While the panel holds a camera, each change goes straight to the camera
// stage, is reported on the status text and announced by cameraValueChanged;
// without one, changes only change the panel's values. GUI thread only.
#include "PropertiesControl.h"

class StatusBarText;
class ZORCameraDevice;

class CameraPropertiesControl : public PropertiesControl
{
    Q_OBJECT

public:
    explicit CameraPropertiesControl(StatusBarText* statusText);

    QtProperty* cameraGroup = nullptr;
    QtProperty* gainProperty = nullptr;
    QtProperty* exposureProperty = nullptr;
    QtProperty* autoExposureProperty = nullptr;
    QtProperty* ledsProperty = nullptr;
    QtProperty* flipProperty = nullptr;         // index bit 0: horizontal, bit 1: vertical
    QtProperty* swapProperty = nullptr;
    QtProperty* undistortProperty = nullptr;
    QtProperty* imuGroup = nullptr;
    QtProperty* samplingRateProperty = nullptr; // index i: (i + 1) x 50 Hz
    QtProperty* accelerometerProperty = nullptr; // index: ZORAccelRange
    QtProperty* gyroscopeProperty = nullptr;     // index: ZORGyroRange

    // Borrowed; set by the app while it runs, null otherwise.
    ZORCameraDevice* camera = nullptr;

signals:
    void cameraValueChanged();

public slots:
    // Sends every camera value to the camera, without reports or signals.
    void UpdateCamera();

    void intValueChanged(QtProperty* property, int val) override;
    void enumValueChanged(QtProperty* property, int val) override;
    void boolValueChanged(QtProperty* property, bool val) override;
    void doubleValueChanged(QtProperty* property, double val) override;
    void stringValueChanged(QtProperty* property, const QString& val) override;

protected:
    void InitProperties() override;
    // The text on the status text, then cameraValueChanged.
    void ReportCameraChange(const QString& text);

    StatusBarText* statusText;
};

// The sampling rate of the "Sampling Rate" entry with this index.
double SamplingRateOfIndex(int index);
