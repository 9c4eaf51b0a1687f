#include "DashboardSettings.h"

#include <QCoreApplication>
#include <QFile>

#include <libconfig.h++>

#include "SettingsFile.h"

#include <cmath>

namespace
{
constexpr float kDefaultFps = 30.0f;
// Above every frame rate of the resolution table; also keeps the value a finite float.
constexpr double kMaxFps = 10000.0;

bool IsFps(double value)
{
    return std::isfinite(value) && value > 0.0 && value <= kMaxFps;
}
}  // namespace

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
// A number outside its field's range (Fps = 1e39 is no float) only costs its own
// field: the reading goes on and the file is rewritten.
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
        bool bad = false;
        if (appConfig.exists("Zor"))
        {
            const libconfig::Setting& zor = appConfig["Zor"];
            Velcore::ReadNumber(zor, "Width", width, 1, 752, bad);
            Velcore::ReadNumber(zor, "Height", height, 1, 480, bad);
            Velcore::ReadNumber(zor, "Binning", binning, 0, 10, bad);
            const double rate = zor["Fps"];
            if (IsFps(rate))
                fps = static_cast<float>(rate);
            else
                bad = true;
        }
        return !bad;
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
        // libconfig writes infinity and NaN in a form it cannot read back.
        zor.add("Fps", libconfig::Setting::TypeFloat) = IsFps(fps) ? fps : kDefaultFps;
        Velcore::WriteSettingsFile(QFile::encodeName(filePath).toStdString(), config);
    }
    catch (...)
    {
        // A settings file that cannot be written only means nothing is kept for the next run.
    }
}
