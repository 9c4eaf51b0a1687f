#pragma once
// The app's whole panel: the camera part plus the matcher and display options.
// A change of a depth or display property is reported on the status text and
// announced by stereoValueChanged, with or without a camera; the app reads the
// values when it needs them.
#include "CameraPropertiesControl.h"

class StereoPropertiesControl : public CameraPropertiesControl
{
    Q_OBJECT

public:
    explicit StereoPropertiesControl(StatusBarText* statusText);

    QtProperty* correspondenceGroup = nullptr;
    QtProperty* scaleProperty = nullptr;         // index bit 0: halve X, bit 1: halve Y
    QtProperty* modeProperty = nullptr;          // index: OmbrixMode
    QtProperty* disparitiesProperty = nullptr;   // units of 16 disparities
    QtProperty* windowSizeProperty = nullptr;    // n: block of 2n + 1 pixels
    QtProperty* preFilterCapProperty = nullptr;
    QtProperty* postFilteringGroup = nullptr;
    QtProperty* uniquenessRatioProperty = nullptr;
    QtProperty* speckleWindowSizeProperty = nullptr;
    QtProperty* speckleRangeProperty = nullptr;
    QtProperty* displayGroup = nullptr;
    QtProperty* colorizeDepthMapProperty = nullptr;
    QtProperty* overlayInputImageProperty = nullptr;

signals:
    void stereoValueChanged();

public slots:
    void intValueChanged(QtProperty* property, int val) override;
    void enumValueChanged(QtProperty* property, int val) override;
    void boolValueChanged(QtProperty* property, bool val) override;
    void doubleValueChanged(QtProperty* property, double val) override;
    void stringValueChanged(QtProperty* property, const QString& val) override;

protected:
    void InitProperties() override;

private:
    void ReportStereoChange(const QString& text);
};
