/*
 * Builds the camera and IMU rows of the property panel and turns their values into calls on the
 * camera. The constructor queues one initializer per row and runs them, with each group queued
 * ahead of the rows that go into it. After that, values take two ways to the camera: the
 * value-changed slots send one edited value and report it, while UpdateCamera sends the whole
 * panel silently. Both ways do nothing while camera is null. Both also derive flips, rates and
 * ranges from list indexes, so the order of the list entries carries meaning.
 */
#include "CameraPropertiesControl.h"

#include "AppInterface.h"
#include "ZORCameraDevice.h"

// The index is not checked here: 4, the last entry, gives 250.0, and callers have to keep it
// within the list.
double SamplingRateOfIndex(int index)
{
    return 50.0 * (index + 1);
}

CameraPropertiesControl::CameraPropertiesControl(StatusBarText* text) : statusText(text)
{
    // A virtual call from a constructor runs this class's version even when the object is a
    // derived panel, so rows of a derived class are not added by this call.
    InitProperties();
}

void CameraPropertiesControl::InitProperties()
{
    const QString name = QStringLiteral("CameraPropertiesControl");
    // Each initializer is stored under the name that RunInitializers gets at the end. Capturing
    // name by reference holds because add is used only inside this function; the queued lambdas
    // capture just this.
    auto add = [this, &name](std::function<void()> init) { propertyInitializers.push_back({name, std::move(init)}); };

    add([this] { AddGroup(cameraGroup, "Camera"); });
    add([this] { AddInt(gainProperty, cameraGroup, "Gain", 0, 100, 0); });
    add([this] { AddInt(exposureProperty, cameraGroup, "Exposure", 0, 100, 0); });
    add([this] { AddBool(autoExposureProperty, cameraGroup, "Auto Exposure", false); });
    add([this] { AddInt(ledsProperty, cameraGroup, "LEDs", 0, 100, 0); });
    add([this] {
        // The index doubles as a bit mask, so the entries cannot be reordered: 2 is binary 10 and
        // flips vertically only, 3 is binary 11 and flips both ways.
        AddEnum(flipProperty, cameraGroup, "Flip", {"None", "Horizontal", "Vertical", "Horizontal + Vertical"}, 0);
    });
    add([this] { AddBool(swapProperty, cameraGroup, "Swap", false); });
    add([this] { AddBool(undistortProperty, cameraGroup, "Undistort", false); });
    add([this] { ShowExpanded(cameraGroup); });
    add([this] { AddGroup(imuGroup, "IMU"); });
    add([this] {
        // Starts at 100 Hz. The labels are text only and the rate comes from SamplingRateOfIndex,
        // so a new entry has to continue the 50 Hz steps and raise the limit in enumValueChanged.
        AddEnum(samplingRateProperty, imuGroup, "Sampling Rate", {"50 HZ", "100 Hz", "150 Hz", "200 Hz", "250 Hz"}, 1);
    });
    add([this] {
        AddEnum(accelerometerProperty, imuGroup, "Accelerometer",
                {"Range +/- 2g", "Range +/- 4g", "Range +/- 8g", "Range +/- 16g"}, 0);
    });
    add([this] {
        AddEnum(gyroscopeProperty, imuGroup, "Gyroscope",
                {QString::fromUtf8("Range 250°/s"), QString::fromUtf8("Range 500°/s"),
                 QString::fromUtf8("Range 1000°/s"), QString::fromUtf8("Range 2000°/s")},
                0);
    });
    add([this] { ShowExpanded(imuGroup); });

    RunInitializers(name);
}

void CameraPropertiesControl::UpdateCamera()
{
    // Values edited while there was no camera stay in the managers; a later call with a camera set
    // delivers them.
    if (camera == nullptr)
        return;
    const int flip = enumManager.value(flipProperty);
    camera->Gain(intManager.value(gainProperty));
    camera->Exposure(intManager.value(exposureProperty));
    camera->AutoExposure(boolManager.value(autoExposureProperty));
    camera->Led(intManager.value(ledsProperty));
    camera->HFlip((flip & 1) != 0);
    camera->VFlip((flip & 2) != 0);
    camera->SwapCameras(boolManager.value(swapProperty));
    camera->Undistort(boolManager.value(undistortProperty));
    camera->IMUSamplingRate(SamplingRateOfIndex(enumManager.value(samplingRateProperty)));
    camera->IMURange(static_cast<ZORAccelRange>(enumManager.value(accelerometerProperty)),
                     static_cast<ZORGyroRange>(enumManager.value(gyroscopeProperty)));
}

void CameraPropertiesControl::ReportCameraChange(const QString& text)
{
    // The text is optional but the signal is not: listeners are told even when there is no status
    // text. The slots call this after the camera call, so the camera has been given the value by
    // then.
    if (statusText != nullptr)
        statusText->SetText(text.toUtf8().toStdString());
    emit cameraValueChanged();
}

void CameraPropertiesControl::intValueChanged(QtProperty* property, int val)
{
    if (camera == nullptr)
        return;
    // A property that matches none of these rows falls through without a report or signal. That
    // matters because the depth rows of a derived panel are held by the same managers.
    if (property == gainProperty)
    {
        camera->Gain(val);
        ReportCameraChange(QStringLiteral("Gain: %1%").arg(val));
    }
    else if (property == exposureProperty)
    {
        camera->Exposure(val);
        ReportCameraChange(QStringLiteral("Exposure: %1%").arg(val));
    }
    else if (property == ledsProperty)
    {
        camera->Led(val);
        ReportCameraChange(QStringLiteral("LEDs: %1%").arg(val));
    }
}

void CameraPropertiesControl::boolValueChanged(QtProperty* property, bool val)
{
    if (camera == nullptr)
        return;
    const QString yesNo = val ? QStringLiteral("Yes") : QStringLiteral("No");
    if (property == autoExposureProperty)
    {
        camera->AutoExposure(val);
        ReportCameraChange(QStringLiteral("AutoExposure: ") + yesNo);
    }
    else if (property == swapProperty)
    {
        camera->SwapCameras(val);
        ReportCameraChange(QStringLiteral("Swap: ") + yesNo);
    }
    else if (property == undistortProperty)
    {
        camera->Undistort(val);
        ReportCameraChange(QStringLiteral("Undistort: ") + yesNo);
    }
}

void CameraPropertiesControl::enumValueChanged(QtProperty* property, int val)
{
    // The value indexes the name tables below, so a negative one has to stop here. The upper limit
    // is checked per row because the lists differ in length.
    if (camera == nullptr || val < 0)
        return;
    if (property == flipProperty && val < 4)
    {
        static const char* const names[4] = {"None", "Horizontal", "Vertical", "Horizontal + Vertical"};
        camera->HFlip((val & 1) != 0);
        camera->VFlip((val & 2) != 0);
        ReportCameraChange(QStringLiteral("Flip: ") + QLatin1String(names[val]));
    }
    else if (property == samplingRateProperty && val < 5)
    {
        // The entry "50 HZ" is reported as "50 Hz", like the others.
        camera->IMUSamplingRate(SamplingRateOfIndex(val));
        ReportCameraChange(QStringLiteral("IMU Sampling Rate: %1 Hz").arg(50 * (val + 1)));
    }
    else if (property == accelerometerProperty && val < 4)
    {
        static const char* const ranges[4] = {"2g", "4g", "8g", "16g"};
        // IMURange takes both ranges at once, so the one that did not change is read back from its
        // row and sent again.
        camera->IMURange(static_cast<ZORAccelRange>(val),
                         static_cast<ZORGyroRange>(enumManager.value(gyroscopeProperty)));
        ReportCameraChange(QStringLiteral("Accelerometer Range: +/- ") + QLatin1String(ranges[val]));
    }
    else if (property == gyroscopeProperty && val < 4)
    {
        static const int ranges[4] = {250, 500, 1000, 2000};
        camera->IMURange(static_cast<ZORAccelRange>(enumManager.value(accelerometerProperty)),
                         static_cast<ZORGyroRange>(val));
        ReportCameraChange(QString::fromUtf8("Gyroscope Range: %1°/s").arg(ranges[val]));
    }
}

// Empty because this class adds no row with a fractional number or a text.
void CameraPropertiesControl::doubleValueChanged(QtProperty*, double) {}

void CameraPropertiesControl::stringValueChanged(QtProperty*, const QString&) {}
