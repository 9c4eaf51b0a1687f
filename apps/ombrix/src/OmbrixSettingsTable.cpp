/*
 * Ties every stored setting to its field, its range and its panel property in one constant table.
 * Number and Flag each build a row with one of the two member pointers set and the other null, so
 * the row's kind decides which pointer a reader may follow. The rows hold pointers to members
 * rather than to objects, so they apply to whichever settings object and panel the reader brings.
 */
#include "OmbrixSettingsTable.h"

#include "OmbrixAppSettings.h"
#include "StereoPropertiesControl.h"

namespace {

using Group = OmbrixSettingGroup;
using Kind = OmbrixSettingKind;
using S = OmbrixAppSettings;
using P = StereoPropertiesControl;

// The row chooses Int or Enum itself; both use the number pointer. Scale, for instance, is an Enum
// row with the range 0 to 3, one index for each of the panel's four names.
constexpr OmbrixSetting Number(Group group, const char* key, Kind kind, int32_t S::*field, int32_t min, int32_t max,
                               QtProperty* P::*property)
{
    return {group, key, kind, field, nullptr, min, max, property};
}

constexpr OmbrixSetting Flag(Group group, const char* key, bool S::*field, QtProperty* P::*property)
{
    // A bool has no range to check, so both limits stay 0 and mean nothing here.
    return {group, key, Kind::Bool, nullptr, field, 0, 0, property};
}

// Sized by its rows, so a row too few or too many does not compile below.
constexpr std::array kRows{
    Number(Group::Zor, "Gain", Kind::Int, &S::gain, 0, 100, &P::gainProperty),
    Number(Group::Zor, "Exposure", Kind::Int, &S::exposure, 0, 100, &P::exposureProperty),
    Flag(Group::Zor, "AutoExposure", &S::autoExposure, &P::autoExposureProperty),
    Number(Group::Zor, "Led", Kind::Int, &S::led, 0, 100, &P::ledsProperty),
    Number(Group::Zor, "Flip", Kind::Enum, &S::flip, 0, 3, &P::flipProperty),
    Flag(Group::Zor, "Swap", &S::swap, &P::swapProperty),
    Flag(Group::Zor, "Undistort", &S::undistort, &P::undistortProperty),
    Number(Group::Ombrix, "Scale", Kind::Enum, &S::scale, 0, 3, &P::scaleProperty),
    Number(Group::Ombrix, "Mode", Kind::Enum, &S::mode, 0, 3, &P::modeProperty),
    Number(Group::Ombrix, "NumberOfDisparities", Kind::Int, &S::numberOfDisparities, 2, 16, &P::disparitiesProperty),
    Number(Group::Ombrix, "SADWindowSize", Kind::Int, &S::sadWindowSize, 2, 10, &P::windowSizeProperty),
    Number(Group::Ombrix, "PreFilterCap", Kind::Int, &S::preFilterCap, 1, 63, &P::preFilterCapProperty),
    Number(Group::Ombrix, "UniquenessRatio", Kind::Int, &S::uniquenessRatio, 0, 100, &P::uniquenessRatioProperty),
    Number(Group::Ombrix, "SpeckleWindowSize", Kind::Int, &S::speckleWindowSize, 0, 256, &P::speckleWindowSizeProperty),
    Number(Group::Ombrix, "SpeckleRange", Kind::Int, &S::speckleRange, 0, 32, &P::speckleRangeProperty),
    Flag(Group::Ombrix, "ColorizeDepthMap", &S::colorizeDepthMap, &P::colorizeDepthMapProperty),
    Flag(Group::Ombrix, "OverlayInputImage", &S::overlayInputImage, &P::overlayInputImageProperty),
};

}  // namespace

// The rows are a constant expression, so this copy is ready before any dynamic initialisation
// runs.
const std::array<OmbrixSetting, kOmbrixSettingCount> kOmbrixSettings = kRows;

const char* OmbrixSettingGroupKey(OmbrixSettingGroup group)
{
    // Any value but Zor yields "Ombrix", so a new group needs a case of its own here.
    return group == Group::Zor ? "Zor" : "Ombrix";
}
