/*
 * Builds the matcher and display part of the panel and turns each change of it into a status text
 * and one signal. The registered functions run in list order during construction, creating each
 * group before its members. Later changes arrive in the slots, which compare the property with the
 * fields: a known one goes to ReportStereoChange, while an unknown int, enum or bool goes on to
 * the camera part.
 */
#include "StereoPropertiesControl.h"

#include "AppInterface.h"

StereoPropertiesControl::StereoPropertiesControl(StatusBarText* text) : CameraPropertiesControl(text)
{
    // The base constructors cannot reach this class's version, and the fields' null initialisers
    // run only after them, so the properties are made here.
    InitProperties();
}

void StereoPropertiesControl::InitProperties()
{
    const QString name = QStringLiteral("StereoPropertiesControl");
    // The stored functions outlive this call, so they capture this alone and no local variable.
    auto add = [this, &name](std::function<void()> init) { propertyInitializers.push_back({name, std::move(init)}); };

    // The group must exist first: the functions after it read the field when they run and add
    // their property to that group.
    add([this] { AddGroup(correspondenceGroup, "Correspondence"); });
    add([this] {
        // The order of the names gives the index its bits: 1 is X, 2 is Y, and 3 sets both.
        AddEnum(scaleProperty, correspondenceGroup, "Scale", {"Scale None", "Scale X", "Scale Y", "Scale X&Y"}, 0);
    });
    add([this] { AddEnum(modeProperty, correspondenceGroup, "Mode", {"BM", "SGBM", "BM HQ", "SGBM HQ"}, 0); });
    // 2 to 16 units stand for 32 to 256 disparities.
    add([this] { AddInt(disparitiesProperty, correspondenceGroup, "Disparities", 2, 16, 2); });
    // 2 to 10 give blocks of 5 to 21 pixels.
    add([this] { AddInt(windowSizeProperty, correspondenceGroup, "WindowSize", 2, 10, 2); });
    add([this] { AddInt(preFilterCapProperty, correspondenceGroup, "PreFilterCap", 1, 63, 1); });
    add([this] { ShowExpanded(correspondenceGroup); });
    add([this] { AddGroup(postFilteringGroup, "Post-Filtering"); });
    // The panel starts at 1 while the settings table also accepts 0, so a stored 0 is shown as 1.
    add([this] { AddInt(uniquenessRatioProperty, postFilteringGroup, "UniquenessRatio", 1, 100, 1); });
    add([this] { AddInt(speckleWindowSizeProperty, postFilteringGroup, "SpeckleWindowSize", 0, 256, 0); });
    add([this] { AddInt(speckleRangeProperty, postFilteringGroup, "SpeckleRange", 0, 32, 0); });
    add([this] { ShowExpanded(postFilteringGroup); });
    add([this] { AddGroup(displayGroup, "Display"); });
    add([this] { AddBool(colorizeDepthMapProperty, displayGroup, "ColorizeDepthMap", false); });
    add([this] { AddBool(overlayInputImageProperty, displayGroup, "OverlayInputImage", false); });
    add([this] { ShowExpanded(displayGroup); });

    // Initial values that differ from a manager's own default already pass through the slots
    // below, before the app can have connected to the signal.
    RunInitializers(name);
}

void StereoPropertiesControl::ReportStereoChange(const QString& text)
{
    // The status text is optional; the signal goes out either way. The manager has stored the new
    // value by then, so a receiver can read it from the panel.
    if (statusText != nullptr)
        statusText->SetText(text.toUtf8().toStdString());
    emit stereoValueChanged();
}

// Texts show the effective size rather than the stored unit: a value of 4 reads as 64 disparities,
// or as a window of 9.
void StereoPropertiesControl::intValueChanged(QtProperty* property, int val)
{
    if (property == disparitiesProperty)
        ReportStereoChange(QStringLiteral("Disparities: %1").arg(16 * val));
    else if (property == windowSizeProperty)
        ReportStereoChange(QStringLiteral("SAD WindowSize Size: %1").arg(2 * val + 1));
    else if (property == preFilterCapProperty)
        ReportStereoChange(QStringLiteral("PreFilterCap: %1").arg(val));
    else if (property == uniquenessRatioProperty)
        ReportStereoChange(QStringLiteral("Uniqueness Ratio: %1").arg(val));
    else if (property == speckleWindowSizeProperty)
        ReportStereoChange(QStringLiteral("SpeckleWindowSize: %1").arg(val));
    else if (property == speckleRangeProperty)
        ReportStereoChange(QStringLiteral("SpeckleRange: %1").arg(val));
    else
        CameraPropertiesControl::intValueChanged(property, val);
}

void StereoPropertiesControl::enumValueChanged(QtProperty* property, int val)
{
    // Both lists must keep the order of the names given in InitProperties, as the index is shared.
    static const char* const scales[4] = {"None", "X", "Y", "X&Y"};
    static const char* const modes[4] = {"BM", "SGBM", "BM HQ", "SGBM HQ"};
    if (property == scaleProperty)
    {
        // The check keeps the index inside the array; an enum property without names has the index
        // -1. Such a change is neither reported nor announced.
        if (val >= 0 && val < 4)
            ReportStereoChange(QStringLiteral("Scale: ") + QLatin1String(scales[val]));
    }
    else if (property == modeProperty)
    {
        if (val >= 0 && val < 4)
            ReportStereoChange(QStringLiteral("Mode: ") + QLatin1String(modes[val]));
    }
    else
        CameraPropertiesControl::enumValueChanged(property, val);
}

// Both display options are announced like matcher values, so one signal covers the whole group of
// settings.
void StereoPropertiesControl::boolValueChanged(QtProperty* property, bool val)
{
    const QString yesNo = val ? QStringLiteral("Yes") : QStringLiteral("No");
    if (property == colorizeDepthMapProperty)
        ReportStereoChange(QStringLiteral("Colorize Depth Map: %1").arg(yesNo));
    else if (property == overlayInputImageProperty)
        ReportStereoChange(QStringLiteral("Overlay Input Image: %1").arg(yesNo));
    else
        CameraPropertiesControl::boolValueChanged(property, val);
}

// Double and string changes end here and, unlike the other kinds, are not passed on to the camera
// part.
void StereoPropertiesControl::doubleValueChanged(QtProperty*, double) {}

void StereoPropertiesControl::stringValueChanged(QtProperty*, const QString&) {}
