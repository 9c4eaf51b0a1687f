// The camera tab's resolution editor: binning, width and height editors above the
// sensor drawing, the frame rate below. Width and height edits move to the next
// size that exists for the binning, a binning change carries the window over,
// and a drag in the drawing updates the editors.
#ifndef ZOR_DASHBOARD_RESOLUTION_SETTINGS_H
#define ZOR_DASHBOARD_RESOLUTION_SETTINGS_H

#include <QWidget>

#include "SupportedResolutions.h"
#include "ZOR.h"

class QtEnumEditorFactory;
class QtEnumPropertyManager;
class QtIntPropertyManager;
class QtProperty;
class QtSliderFactory;
class QtSpinBoxFactory;
class ResolutionVisualization;

class ResolutionSettings : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(ZORResolutionInfo Resolution READ GetResolution WRITE SetResolution)

public:
    ResolutionSettings(const ZORResolutionInfo& resolution, QWidget* parent = nullptr);

    ZORResolutionInfo GetResolution() const { return resolution; }
    // Shows r in the editors and the drawing. A binning without resolutions is
    // stored but leaves the editors as they are.
    void SetResolution(const ZORResolutionInfo& r);

    // Set by any edit, even one that ends where it started; read by the dialog.
    bool changed = false;
    // While the widget itself sets editor ranges and values.
    bool updating = false;
    ZORResolutionInfo resolution{};

    QtIntPropertyManager* intManager = nullptr;
    QtEnumPropertyManager* enumManager = nullptr;
    QtSpinBoxFactory* spinBoxFactory = nullptr;
    QtSliderFactory* sliderFactory = nullptr;
    QtEnumEditorFactory* enumFactory = nullptr;
    QtProperty* widthProperty = nullptr;
    QtProperty* heightProperty = nullptr;
    QtProperty* binningProperty = nullptr;
    QtProperty* framerateProperty = nullptr;
    QWidget* framerateRow = nullptr;
    QWidget* topRow = nullptr;
    QWidget* visualizationBox = nullptr;
    ResolutionVisualization* visualization = nullptr;

public slots:
    void setResolutionFromGui(ZORResolutionInfo pResolution);
    void intPropertyValueChanged(QtProperty* property, int val);
    void enumPropertyValueChanged(QtProperty* property, int val);

private:
    // Ranges and values of r's binning; false, touching nothing, for a binning
    // without resolutions.
    bool FillEditors(const ZORResolutionInfo& r);
    // Moves to the first size from val towards the bound that exists with the
    // other dimension unchanged, or puts the editor back.
    void SearchSize(QtProperty* property, int val, int current, int minimum, int maximum, bool alongWidth);
};

#endif
