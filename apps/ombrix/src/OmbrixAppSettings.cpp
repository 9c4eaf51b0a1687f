#include "OmbrixAppSettings.h"

#include <QCoreApplication>

#include <libconfig.h++>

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
    // field, so a failure keeps what was read before it.
    try
    {
        libconfig::Config config;
        config.readFile(filePath.toUtf8().constData());
        const libconfig::Setting& app = config.lookup("AppConfig");
        if (app.exists("Zor"))
        {
            const libconfig::Setting& zor = app["Zor"];
            gain = zor["Gain"];
            exposure = zor["Exposure"];
            autoExposure = zor["AutoExposure"];
            led = zor["Led"];
            flip = zor["Flip"];
            swap = zor["Swap"];
            undistort = zor["Undistort"];
        }
        if (app.exists("Ombrix"))
        {
            const libconfig::Setting& ombrix = app["Ombrix"];
            scale = ombrix["Scale"];
            mode = ombrix["Mode"];
            numberOfDisparities = ombrix["NumberOfDisparities"];
            sadWindowSize = ombrix["SADWindowSize"];
            preFilterCap = ombrix["PreFilterCap"];
            uniquenessRatio = ombrix["UniquenessRatio"];
            speckleWindowSize = ombrix["SpeckleWindowSize"];
            speckleRange = ombrix["SpeckleRange"];
            colorizeDepthMap = ombrix["ColorizeDepthMap"];
            overlayInputImage = ombrix["OverlayInputImage"];
        }
        return true;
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
        config.writeFile(filePath.toUtf8().constData());
    }
    catch (...)
    {
        // A missing or read-only folder "settings": nothing is stored.
    }
}
