#include "OmbrixAppSettings.h"

#include <QCoreApplication>

#include <libconfig.h++>

#include "ReplaceFile.h"

namespace {

// A number outside its field's range is a bad entry: the field keeps its value.
void ReadNumber(const libconfig::Setting& group, const char* key, int32_t& field, int32_t min, int32_t max,
                bool& bad)
{
    const int32_t value = group[key];
    if (value < min || value > max)
        bad = true;
    else
        field = value;
}

}  // namespace

OmbrixAppSettings& OmbrixAppSettings::Get()
{
    // Never destroyed: the app may save from its handlers until the process ends.
    static OmbrixAppSettings* settings =
        new OmbrixAppSettings(QCoreApplication::applicationDirPath() + QStringLiteral("/settings/OmbrixApp.cfg"));
    return *settings;
}

OmbrixAppSettings::OmbrixAppSettings(const QString& path) : filePath(path) {}

bool OmbrixAppSettings::Load()
{
    if (Read())
        return true;
    Save();
    return false;
}

bool OmbrixAppSettings::Read()
{
    // Typed reads without number conversion (libconfig's default): an integer
    // where a boolean belongs is a failure. Each value goes straight into its
    // field, so a failure keeps what was read before it. A number out of range
    // only costs its own field; the reading goes on and the file is rewritten.
    // The ranges are the panel's, widened to hold every default.
    try
    {
        libconfig::Config config;
        config.readFile(filePath.toUtf8().constData());
        const libconfig::Setting& app = config.lookup("AppConfig");
        bool bad = false;
        if (app.exists("Zor"))
        {
            const libconfig::Setting& zor = app["Zor"];
            ReadNumber(zor, "Gain", gain, 0, 100, bad);
            ReadNumber(zor, "Exposure", exposure, 0, 100, bad);
            autoExposure = zor["AutoExposure"];
            ReadNumber(zor, "Led", led, 0, 100, bad);
            ReadNumber(zor, "Flip", flip, 0, 3, bad);
            swap = zor["Swap"];
            undistort = zor["Undistort"];
        }
        if (app.exists("Ombrix"))
        {
            const libconfig::Setting& ombrix = app["Ombrix"];
            ReadNumber(ombrix, "Scale", scale, 0, 3, bad);
            ReadNumber(ombrix, "Mode", mode, 0, 3, bad);
            ReadNumber(ombrix, "NumberOfDisparities", numberOfDisparities, 2, 16, bad);
            ReadNumber(ombrix, "SADWindowSize", sadWindowSize, 2, 10, bad);
            ReadNumber(ombrix, "PreFilterCap", preFilterCap, 1, 63, bad);
            ReadNumber(ombrix, "UniquenessRatio", uniquenessRatio, 0, 100, bad);
            ReadNumber(ombrix, "SpeckleWindowSize", speckleWindowSize, 0, 256, bad);
            ReadNumber(ombrix, "SpeckleRange", speckleRange, 0, 32, bad);
            colorizeDepthMap = ombrix["ColorizeDepthMap"];
            overlayInputImage = ombrix["OverlayInputImage"];
        }
        return !bad;
    }
    catch (...)
    {
        return false;
    }
}

void OmbrixAppSettings::Save()
{
    try
    {
        libconfig::Config config;
        libconfig::Setting& app = config.getRoot().add("AppConfig", libconfig::Setting::TypeGroup);
        libconfig::Setting& zor = app.add("Zor", libconfig::Setting::TypeGroup);
        zor.add("Gain", libconfig::Setting::TypeInt) = gain;
        zor.add("Exposure", libconfig::Setting::TypeInt) = exposure;
        zor.add("AutoExposure", libconfig::Setting::TypeBoolean) = autoExposure;
        zor.add("Led", libconfig::Setting::TypeInt) = led;
        zor.add("Flip", libconfig::Setting::TypeInt) = flip;
        zor.add("Swap", libconfig::Setting::TypeBoolean) = swap;
        zor.add("Undistort", libconfig::Setting::TypeBoolean) = undistort;
        libconfig::Setting& ombrix = app.add("Ombrix", libconfig::Setting::TypeGroup);
        ombrix.add("Scale", libconfig::Setting::TypeInt) = scale;
        ombrix.add("Mode", libconfig::Setting::TypeInt) = mode;
        ombrix.add("NumberOfDisparities", libconfig::Setting::TypeInt) = numberOfDisparities;
        ombrix.add("SADWindowSize", libconfig::Setting::TypeInt) = sadWindowSize;
        ombrix.add("PreFilterCap", libconfig::Setting::TypeInt) = preFilterCap;
        ombrix.add("UniquenessRatio", libconfig::Setting::TypeInt) = uniquenessRatio;
        ombrix.add("SpeckleWindowSize", libconfig::Setting::TypeInt) = speckleWindowSize;
        ombrix.add("SpeckleRange", libconfig::Setting::TypeInt) = speckleRange;
        ombrix.add("ColorizeDepthMap", libconfig::Setting::TypeBoolean) = colorizeDepthMap;
        ombrix.add("OverlayInputImage", libconfig::Setting::TypeBoolean) = overlayInputImage;
        // Through a temporary file: writeFile replaces the file in place and does not
        // check the write, so a full disk left a cut-off file and cost every setting.
        Velcore::ReplaceFile(filePath.toUtf8().toStdString(), [&config](FILE* file) {
            config.write(file);
            return true;
        });
    }
    catch (...)
    {
        // A missing or read-only folder "settings": nothing is stored.
    }
}
