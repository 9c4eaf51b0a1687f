#include "DashboardSettings.h"

#include <QCoreApplication>
#include <QFile>

#include <libconfig.h++>

DashboardSettings& DashboardSettings::Get()
{
    // Deliberately never destroyed: the settings outlive every window that writes them.
    static DashboardSettings* settings =
        new DashboardSettings(QCoreApplication::applicationDirPath() + "/settings/DashboardSettings.cfg");
    return *settings;
}

DashboardSettings::DashboardSettings(const QString& path) : filePath(path)
{
}

void DashboardSettings::Load()
{
    if (!Read())
        Save();
}

// Typed reads without number conversion: an integer where a float is expected is a
// failure, like a missing key. Fields read before a failure keep their new values.
bool DashboardSettings::Read()
{
    try
    {
        libconfig::Config config;
        config.setAutoConvert(false);
        config.readFile(QFile::encodeName(filePath).constData());
        const libconfig::Setting& appConfig = config.lookup("AppConfig");
        if (!appConfig.isGroup())
            return true;
        if (appConfig.exists("Application"))
        {
            const libconfig::Setting& application = appConfig["Application"];
            useDarkSkin = application["UseDarkSkin"];
            const char* app = application["CurrentApp"];
            currentApp = QString::fromUtf8(app);
        }
        if (appConfig.exists("Zor"))
        {
            const libconfig::Setting& zor = appConfig["Zor"];
            width = zor["Width"];
            height = zor["Height"];
            binning = zor["Binning"];
            fps = zor["Fps"];
        }
        return true;
    }
    catch (...)
    {
        return false;
    }
}

void DashboardSettings::Save()
{
    try
    {
        libconfig::Config config;
        libconfig::Setting& appConfig = config.getRoot().add("AppConfig", libconfig::Setting::TypeGroup);
        libconfig::Setting& application = appConfig.add("Application", libconfig::Setting::TypeGroup);
        application.add("UseDarkSkin", libconfig::Setting::TypeBoolean) = useDarkSkin;
        application.add("CurrentApp", libconfig::Setting::TypeString) = currentApp.toStdString();
        libconfig::Setting& zor = appConfig.add("Zor", libconfig::Setting::TypeGroup);
        zor.add("Width", libconfig::Setting::TypeInt) = width;
        zor.add("Height", libconfig::Setting::TypeInt) = height;
        zor.add("Binning", libconfig::Setting::TypeInt) = binning;
        zor.add("Fps", libconfig::Setting::TypeFloat) = fps;
        config.writeFile(QFile::encodeName(filePath).constData());
    }
    catch (...)
    {
        // A settings file that cannot be written only means nothing is kept for the next run.
    }
}
