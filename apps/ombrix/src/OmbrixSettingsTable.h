#pragma once
// Where each stored setting lives: its group and key in the settings file, its
// field in OmbrixAppSettings and its property in the panel. Reading, writing and
// showing the settings all walk this one table, so a setting is added once.
#include <array>
#include <cstddef>
#include <cstdint>

class OmbrixAppSettings;
class QtProperty;
class StereoPropertiesControl;

// The file's groups, in the order they are written.
enum class OmbrixSettingGroup
{
    Zor,     // camera values, taken from the panel on cameraValueChanged
    Ombrix,  // depth and display values, taken on stereoValueChanged
};
constexpr OmbrixSettingGroup kOmbrixSettingGroups[] = {OmbrixSettingGroup::Zor, OmbrixSettingGroup::Ombrix};
const char* OmbrixSettingGroupKey(OmbrixSettingGroup group);

// The panel's manager of the property, which also fixes the type in the file:
// Int and Enum are integers (number), Bool is a boolean (flag).
enum class OmbrixSettingKind
{
    Int,
    Enum,
    Bool,
};

struct OmbrixSetting
{
    OmbrixSettingGroup group;
    const char* key;
    OmbrixSettingKind kind;
    int32_t OmbrixAppSettings::*number;  // Int and Enum rows
    bool OmbrixAppSettings::*flag;       // Bool rows
    // The range a number may have in the file: the panel's, widened to hold every default.
    int32_t min;
    int32_t max;
    QtProperty* StereoPropertiesControl::*property;
};

// Every stored setting, in the order of the file.
constexpr std::size_t kOmbrixSettingCount = 17;
extern const std::array<OmbrixSetting, kOmbrixSettingCount> kOmbrixSettings;
