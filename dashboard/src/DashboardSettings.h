// zordashboard's settings: one libconfig file in the folder "settings" beside the
// program, held in memory for the whole run.
#ifndef ZOR_DASHBOARD_SETTINGS_H
#define ZOR_DASHBOARD_SETTINGS_H

#include <QString>

class DashboardSettings
{
public:
    // The process-wide settings of the file beside the program; created with the
    // defaults on first use (after the application object exists), never destroyed.
    static DashboardSettings& Get();

    explicit DashboardSettings(const QString& filePath);

    // Reads the file into the fields; any failure rewrites the file at once from
    // the values held at that moment. A number outside its field's range leaves
    // that field alone and counts as a failure.
    void Load();
    // Writes every field, replacing the file. Errors are ignored: the folder
    // "settings" is never created, so without it nothing is stored.
    void Save();

    const QString& FilePath() const { return filePath; }

    bool useDarkSkin = false;
    int width = 320;
    int height = 240;
    int binning = 5;  // "2x2"
    float fps = 30.0f;
    QString currentApp;

private:
    bool Read();

    QString filePath;
};

#endif
