#include "OmbrixAppSettings.h"

#include <QCoreApplication>

#include <libconfig.h++>

#include "OmbrixSettingsTable.h"
#include "SettingsFile.h"

namespace {

// A row's group in the file, when the file has it.
const libconfig::Setting* GroupOf(const libconfig::Setting& app, OmbrixSettingGroup group)
{
    const char* key = OmbrixSettingGroupKey(group);
    return app.exists(key) ? &app[key] : nullptr;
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
    // Keys, order and ranges are the settings table's.
    try
    {
        libconfig::Config config;
        config.readFile(filePath.toUtf8().constData());
        const libconfig::Setting& app = config.lookup("AppConfig");
        bool bad = false;
        for (OmbrixSettingGroup group : kOmbrixSettingGroups)
        {
            const libconfig::Setting* values = GroupOf(app, group);
            if (values == nullptr)
                continue;
            for (const OmbrixSetting& row : kOmbrixSettings)
            {
                if (row.group != group)
                    continue;
                if (row.kind == OmbrixSettingKind::Bool)
                    this->*row.flag = (*values)[row.key];
                else
                    Velcore::ReadNumber(*values, row.key, this->*row.number, row.min, row.max, bad);
            }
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
        for (OmbrixSettingGroup group : kOmbrixSettingGroups)
        {
            libconfig::Setting& values = app.add(OmbrixSettingGroupKey(group), libconfig::Setting::TypeGroup);
            for (const OmbrixSetting& row : kOmbrixSettings)
            {
                if (row.group != group)
                    continue;
                if (row.kind == OmbrixSettingKind::Bool)
                    values.add(row.key, libconfig::Setting::TypeBoolean) = this->*row.flag;
                else
                    values.add(row.key, libconfig::Setting::TypeInt) = this->*row.number;
            }
        }
        Velcore::WriteSettingsFile(filePath.toUtf8().toStdString(), config);
    }
    catch (...)
    {
        // A missing or read-only folder "settings": nothing is stored.
    }
}
