/*
 * Keeps one resolution record in step between number editors, a binning list and a drawing. A size
 * or binning edit arrives in a property slot and is passed to the drawing, which announces the
 * resulting record to setResolutionFromGui; that stores it and refills the number editors. A
 * frame-rate edit changes the record directly. The flag updating marks values written by the code
 * itself, so the number slot does not take them for edits.
 */
#include "ResolutionSettings.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScopedValueRollback>

#include <cmath>

#include "QtPropertyBrowser.h"
#include "ResolutionVisualization.h"

namespace
{
// One arrow press moves width or height by 4; the search then lands on a size that exists.
constexpr int kSizeStep = 4;
constexpr int kInitialMaxWidth = 752;
constexpr int kInitialMaxHeight = 480;

// A rate that is no number, or none a sensor could have, must not reach an int conversion.
int TruncatedFps(float fps)
{
    // Cuts towards zero, so 59.94 gives 59. Finite rates are first held within a million either
    // way, because converting a float outside int's range is undefined.
    if (!std::isfinite(fps))
        return 0;
    return static_cast<int>(std::fmax(std::fmin(fps, 1.0e6f), -1.0e6f));
}

// The frame-rate editor shows whole numbers from truncate(minFps) up, so its
// lowest value can lie below minFps; libZOR and the camera stage accept only
// rates inside the record's own range.
float FpsWithin(float fps, const ZORResolutionInfo& r)
{
    // Written as a negation so that NaN limits also end here and leave fps alone. With a minFps of
    // 7.5 the editor offers 7, which comes back as 7.5.
    if (!(r.minFps <= r.maxFps))
        return fps;
    return std::fmin(std::fmax(fps, r.minFps), r.maxFps);
}

// A browser showing property with the editors of factory.
template <class Manager>
QtGroupBoxPropertyBrowser* MakeBrowser(QWidget* parent, Manager* manager, QtAbstractEditorFactory<Manager>* factory,
                                       QtProperty* property)
{
    auto* browser = new QtGroupBoxPropertyBrowser(parent);
    // The factory is set per browser, not per manager, which lets the frame rate appear as spin
    // box and slider at once, both showing the one value the manager holds.
    browser->setFactoryForManager(manager, factory);
    browser->addProperty(property);
    return browser;
}
}  // namespace

ResolutionSettings::ResolutionSettings(const ZORResolutionInfo& initial, QWidget* parent) : QWidget(parent)
{
    framerateRow = new QWidget(this);
    topRow = new QWidget(this);
    visualization = new ResolutionVisualization(this);
    visualization->setMinimumWidth(320);
    visualization->setMinimumHeight(240);
    visualizationBox = new QWidget(this);

    auto* boxLayout = new QGridLayout(visualizationBox);
    boxLayout->setContentsMargins(100, 0, 100, 0);
    boxLayout->addWidget(visualization);
    auto* layout = new QGridLayout(this);
    layout->addWidget(topRow, 0, 0);
    layout->addWidget(visualizationBox, 1, 0);
    layout->addWidget(framerateRow, 2, 0);
    updating = false;

    intManager = new QtIntPropertyManager(this);
    enumManager = new QtEnumPropertyManager(this);
    spinBoxFactory = new QtSpinBoxFactory(this);
    sliderFactory = new QtSliderFactory(this);
    enumFactory = new QtEnumEditorFactory(this);

    widthProperty = intManager->addProperty(QStringLiteral("Width"));
    intManager->setRange(widthProperty, 0, kInitialMaxWidth);
    intManager->setSingleStep(widthProperty, kSizeStep);
    heightProperty = intManager->addProperty(QStringLiteral("Height"));
    intManager->setRange(heightProperty, 0, kInitialMaxHeight);
    intManager->setSingleStep(heightProperty, kSizeStep);
    binningProperty = enumManager->addProperty(QStringLiteral("Binning"));
    // An entry's position in keys() is the editor's value; enumPropertyValueChanged uses it as an
    // index into values(), which has the same order.
    enumManager->setEnumNames(binningProperty, BinningNameToCode.keys());
    // Its label is the "Framerate" text beside the editors.
    framerateProperty = intManager->addProperty(QString());

    auto* binningBrowser = MakeBrowser(topRow, enumManager, enumFactory, binningProperty);
    auto* widthBrowser = MakeBrowser(topRow, intManager, spinBoxFactory, widthProperty);
    auto* heightBrowser = MakeBrowser(topRow, intManager, spinBoxFactory, heightProperty);
    auto* framerateSliderBrowser = MakeBrowser(framerateRow, intManager, sliderFactory, framerateProperty);
    framerateSliderBrowser->setStyleSheet(QStringLiteral("padding-top:10px;"));
    auto* framerateSpinBrowser = MakeBrowser(framerateRow, intManager, spinBoxFactory, framerateProperty);

    auto* topLayout = new QHBoxLayout(topRow);
    topLayout->setMargin(0);
    topLayout->setSpacing(0);
    topLayout->addWidget(binningBrowser);
    topLayout->addWidget(widthBrowser);
    topLayout->addWidget(heightBrowser);

    auto* framerateLayout = new QHBoxLayout(framerateRow);
    framerateLayout->setMargin(0);
    framerateLayout->setSpacing(0);
    framerateLayout->setContentsMargins(0, 0, 0, 0);
    framerateLayout->addWidget(new QLabel(QStringLiteral("Framerate"), framerateRow));
    framerateLayout->addWidget(framerateSpinBrowser);
    framerateLayout->addWidget(framerateSliderBrowser);

    SetResolution(initial);
    changed = false;

    // Connected after the first record is shown, so showing it reaches none of the slots.
    connect(visualization, &ResolutionVisualization::CameraResolutionChanged, this,
            &ResolutionSettings::setResolutionFromGui);
    connect(intManager, &QtIntPropertyManager::valueChanged, this, &ResolutionSettings::intPropertyValueChanged);
    connect(enumManager, &QtEnumPropertyManager::valueChanged, this, &ResolutionSettings::enumPropertyValueChanged);
}

bool ResolutionSettings::FillEditors(const ZORResolutionInfo& r)
{
    int minWidth, minHeight, maxWidth, maxHeight;
    if (!SupportedResolutions::GetRange(r.binning, &minWidth, &minHeight, &maxWidth, &maxHeight))
        return false;
    // Restores the caller's state: the slots reached from here set and clear it too.
    QScopedValueRollback<bool> guard(updating, true);
    // Each range goes in before its value because the manager cuts a value to the current range:
    // 752 set under an old maximum of 376 would become 376. Changing a range can also move the old
    // value and emit valueChanged, which the guard covers.
    intManager->setRange(widthProperty, minWidth, maxWidth);
    intManager->setValue(widthProperty, r.width);
    intManager->setRange(heightProperty, minHeight, maxHeight);
    intManager->setValue(heightProperty, r.height);
    intManager->setRange(framerateProperty, TruncatedFps(r.minFps), TruncatedFps(r.maxFps));
    // Only the display is truncated. A record with 59.94 shows 59 and keeps 59.94, since the slot
    // ignores this write.
    intManager->setValue(framerateProperty, TruncatedFps(r.fps));
    return true;
}

void ResolutionSettings::SetResolution(const ZORResolutionInfo& r)
{
    resolution = r;
    QScopedValueRollback<bool> guard(updating, true);
    if (!FillEditors(r))
        return;
    // A binning the editor does not offer (4x horizontal) gives a position past
    // the end, which the manager refuses: the editor keeps its choice.
    const QStringList names = BinningNameToCode.keys();
    const int position = names.indexOf(BinningCodeToName.value(r.binning));
    enumManager->setValue(binningProperty, position < 0 ? names.size() : position);
    // Has to come last: changing the binning choice above can reach enumPropertyValueChanged,
    // which does not look at updating and gives the drawing a binning; this call then hands it the
    // whole of r.
    visualization->SetCameraResolution(r);
}

void ResolutionSettings::setResolutionFromGui(ZORResolutionInfo pResolution)
{
    resolution = pResolution;
    changed = true;
    FillEditors(pResolution);
}

void ResolutionSettings::intPropertyValueChanged(QtProperty* property, int val)
{
    if (updating)
        return;
    changed = true;
    if (property == framerateProperty)
    {
        resolution.fps = FpsWithin(static_cast<float>(val), resolution);
        return;
    }
    int minWidth, minHeight, maxWidth, maxHeight;
    if (!SupportedResolutions::GetRange(resolution.binning, &minWidth, &minHeight, &maxWidth, &maxHeight))
        return;
    if (property == widthProperty)
        SearchSize(property, val, resolution.width, minWidth, maxWidth, false);
    else if (property == heightProperty)
        SearchSize(property, val, resolution.height, minHeight, maxHeight, true);
}

// Walks from the entered value away from the current one until a size exists on the edited axis,
// with the other axis and the binning kept. If widths 320 and 376 exist, an arrow press from 320
// enters 324 and the loop tries 324, 325 and so on up to 376. Only an exact match counts, because
// the nearest size to 324 is 320 and taking it would undo every press.
void ResolutionSettings::SearchSize(QtProperty* property, int val, int current, int minimum, int maximum,
                                    bool sameWidth)
{
    if (val == current)
        return;
    const int step = val > current ? 1 : -1;
    const int bound = val > current ? maximum : minimum;
    for (int size = val; step > 0 ? size <= bound : size >= bound; size += step)
    {
        ZORResolutionInfo found{};
        const bool exists =
            sameWidth
                ? SupportedResolutions::FindNearestAlongAxis(resolution.width, size, resolution.binning, true, &found) &&
                      found.height == size
                : SupportedResolutions::FindNearestAlongAxis(size, resolution.height, resolution.binning, false,
                                                             &found) &&
                      found.width == size;
        if (!exists)
            continue;
        // The chosen rate is kept as far as the new size allows: 100 in the editor becomes 60 if
        // found.maxFps is 60.
        found.fps = FpsWithin(static_cast<float>(intManager->value(framerateProperty)), found);
        // The drawing announces the record, which refills the editors.
        visualization->SetCameraResolution(found);
        return;
    }
    // Nothing exists between the entered value and the bound, so the editor returns to the current
    // size; the guard keeps that from starting another search.
    QScopedValueRollback<bool> guard(updating, true);
    intManager->setValue(property, current);
}

void ResolutionSettings::enumPropertyValueChanged(QtProperty* property, int val)
{
    if (property != binningProperty)
        return;
    changed = true;
    const QList<int> codes = BinningNameToCode.values();
    if (val < 0 || val >= codes.size())
        return;
    // The record is not touched here; it changes when the drawing announces one.
    visualization->SetSensorBinning(codes.at(val));
}
