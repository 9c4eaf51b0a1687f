#pragma once
// The app's camera, depth and display settings: one libconfig file,
// "settings/OmbrixApp.cfg" in the program's folder, held in memory for the
// whole process. Read once when the app is initialised; written as a whole on
// every change while the app runs and after a failed read. Errors are never
// reported: the values in memory stay, and the folder is never created.
// GUI thread only.
#include <QString>

#include <cstdint>

class OmbrixAppSettings
{
public:
    // The process-wide settings beside the program; made with the defaults by the
    // first caller (after the application object exists), never destroyed.
    static OmbrixAppSettings& Get();

    explicit OmbrixAppSettings(const QString& filePath);

    // True when the whole file was read. Any failure rewrites the file at once
    // from the values held at that moment (those read so far, defaults for the rest).
    // A number outside its field's range leaves that field alone and counts as a failure.
    bool Load();
    // Replaces the file with every field; errors are ignored.
    void Save();

    const QString& FilePath() const { return filePath; }

    int32_t gain = 0;
    int32_t exposure = 80;
    int32_t led = 0;
    int32_t flip = 0;
    bool autoExposure = false;
    bool swap = false;
    bool undistort = false;
    int32_t scale = 0;
    int32_t mode = 0;
    int32_t numberOfDisparities = 4;
    int32_t sadWindowSize = 4;
    int32_t preFilterCap = 1;
    int32_t uniquenessRatio = 0;
    int32_t speckleWindowSize = 0;
    int32_t speckleRange = 0;
    bool colorizeDepthMap = false;
    bool overlayInputImage = false;

private:
    bool Read();

    QString filePath;
};
