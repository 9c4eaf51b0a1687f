// The app's settings file: reading, the failures that rewrite it, and writing.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <libconfig.h++>

#include <tuple>

#include "AppInHost.h"
#include "FileSizeLimit.h"
#include "OmbrixAppSettings.h"
#include "StereoPropertiesControl.h"

namespace {

// Runs OmbrixAppSettings against real files, and then the whole app from file to panel and back.
// The SettingsFile tests work in a fresh temporary folder: they put raw text there or call Save,
// call Load, and mostly read the result with a second object, so that the compared values come
// from disk and not from memory. Load returns true when the file was taken as it stands, and false
// when it was absent or faulty, in which case Load itself writes the file from the values then
// held. Tests that expect a rewrite therefore check the file straight after Load, without a Save.
class SettingsFile : public ::testing::Test
{
protected:
    // The settings subfolder has to be made here, since saving does not create a missing folder. A
    // failed ASSERT in SetUp keeps the test body from running, so no test works with an empty
    // path.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkdir("settings"));
        path = dir.path() + "/settings/OmbrixApp.cfg";
    }

    // Truncating matters because tests replace longer files with shorter ones, and a leftover tail
    // would change what is parsed. The QFile closes on return, so the text is on disk before the
    // next Load.
    void Write(const char* text)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    // A file that cannot be opened gives the same empty array as an empty file, so a caller that
    // needs the file to exist must check for that separately.
    QByteArray Contents()
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Deletes the folder and everything in it when the fixture is destroyed, so no file carries
    // over from one test to the next.
    QTemporaryDir dir;
    QString path;
};

TEST_F(SettingsFile, WithoutAFileTheDefaultsAreWrittenAtOnceInTheFileLayout)
{
    OmbrixAppSettings s(path);
    // Nothing was read, so the result is false even though the defaults are in place. The file
    // must exist on the next line with no Save in between.
    EXPECT_FALSE(s.Load());
    ASSERT_TRUE(QFileInfo::exists(path));

    libconfig::Config config;
    config.readFile(path.toUtf8().constData());
    const libconfig::Setting& app = config.lookup("AppConfig");
    ASSERT_TRUE(app.isGroup());
    // Checked as fatal before indexing, because libconfig throws on an index past the end. The two
    // groups are then tested by position, which fixes their order in the file as well as their
    // names.
    ASSERT_EQ(app.getLength(), 2);
    EXPECT_STREQ(app[0].getName(), "Zor");
    EXPECT_STREQ(app[1].getName(), "Ombrix");
    // One expected entry, in file order. Booleans are stored as 0 or 1 in value, so a single int
    // serves both types.
    struct Key
    {
        const char* name;
        libconfig::Setting::Type type;
        int value;
    };
    const Key zor[] = {{"Gain", libconfig::Setting::TypeInt, 0},         {"Exposure", libconfig::Setting::TypeInt, 80},
                       {"AutoExposure", libconfig::Setting::TypeBoolean, 0}, {"Led", libconfig::Setting::TypeInt, 0},
                       {"Flip", libconfig::Setting::TypeInt, 0},         {"Swap", libconfig::Setting::TypeBoolean, 0},
                       {"Undistort", libconfig::Setting::TypeBoolean, 0}};
    const Key ombrix[] = {{"Scale", libconfig::Setting::TypeInt, 0},
                          {"Mode", libconfig::Setting::TypeInt, 0},
                          {"NumberOfDisparities", libconfig::Setting::TypeInt, 4},
                          {"SADWindowSize", libconfig::Setting::TypeInt, 4},
                          {"PreFilterCap", libconfig::Setting::TypeInt, 1},
                          {"UniquenessRatio", libconfig::Setting::TypeInt, 0},
                          {"SpeckleWindowSize", libconfig::Setting::TypeInt, 0},
                          {"SpeckleRange", libconfig::Setting::TypeInt, 0},
                          {"ColorizeDepthMap", libconfig::Setting::TypeBoolean, 0},
                          {"OverlayInputImage", libconfig::Setting::TypeBoolean, 0}};
    // The ASSERTs leave only this lambda, so a mismatch in the first group still lets the second
    // be checked. The length test comes first and keeps group[i] in range.
    auto check = [](const libconfig::Setting& group, const Key* keys, int n) {
        ASSERT_EQ(group.getLength(), n);
        for (int i = 0; i < n; ++i)
        {
            SCOPED_TRACE(keys[i].name);
            EXPECT_STREQ(group[i].getName(), keys[i].name);
            // Must be fatal and come before the conversion below: libconfig throws when a setting
            // is converted to a type it does not hold.
            ASSERT_EQ(group[i].getType(), keys[i].type);
            const int value = keys[i].type == libconfig::Setting::TypeBoolean ? int(bool(group[i])) : int(group[i]);
            EXPECT_EQ(value, keys[i].value);
        }
    };
    check(app["Zor"], zor, 7);
    check(app["Ombrix"], ombrix, 10);

    // Read back as a whole, without a rewrite.
    OmbrixAppSettings again(path);
    // -1 is neither default, so finding 80 and 4 afterwards proves that Load assigned them from
    // the file and did not just leave the constructor's values.
    again.exposure = again.numberOfDisparities = -1;
    EXPECT_TRUE(again.Load());
    EXPECT_EQ(again.exposure, 80);
    EXPECT_EQ(again.numberOfDisparities, 4);
}

TEST_F(SettingsFile, SavedValuesComeBack)
{
    OmbrixAppSettings s(path);
    // Each value here differs from the default listed in the previous test, for example gain 12
    // against 0 and preFilterCap 40 against 1. A field that Save or Load skipped would come back
    // as its default and fail the comparison.
    s.gain = 12;
    s.exposure = 34;
    s.autoExposure = true;
    s.led = 56;
    s.flip = 3;
    s.swap = true;
    s.undistort = true;
    s.scale = 2;
    s.mode = 3;
    s.numberOfDisparities = 9;
    s.sadWindowSize = 7;
    s.preFilterCap = 40;
    s.uniquenessRatio = 11;
    s.speckleWindowSize = 100;
    s.speckleRange = 16;
    s.colorizeDepthMap = true;
    s.overlayInputImage = true;
    s.Save();
    OmbrixAppSettings r(path);
    ASSERT_TRUE(r.Load());
    EXPECT_EQ(std::make_tuple(r.gain, r.exposure, r.autoExposure, r.led, r.flip, r.swap, r.undistort),
              std::make_tuple(12, 34, true, 56, 3, true, true));
    EXPECT_EQ(std::make_tuple(r.scale, r.mode, r.numberOfDisparities, r.sadWindowSize, r.preFilterCap,
                              r.uniquenessRatio, r.speckleWindowSize, r.speckleRange, r.colorizeDepthMap,
                              r.overlayInputImage),
              std::make_tuple(2, 3, 9, 7, 40, 11, 100, 16, true, true));
}

TEST_F(SettingsFile, AMissingGroupIsNoFailureAndTheFileStaysAsItIs)
{
    // Complete for Ombrix but without Zor. A whole group may be absent, whereas a key absent from
    // a group that is present counts as a failure, as a later test shows.
    const char* onlyOmbrix =
        "AppConfig = { Ombrix = { Scale = 1; Mode = 2; NumberOfDisparities = 6; SADWindowSize = 5; PreFilterCap = 31; "
        "UniquenessRatio = 10; SpeckleWindowSize = 50; SpeckleRange = 8; ColorizeDepthMap = true; "
        "OverlayInputImage = false; }; };\n";
    Write(onlyOmbrix);
    OmbrixAppSettings s(path);
    EXPECT_TRUE(s.Load());
    EXPECT_EQ(std::make_tuple(s.scale, s.mode, s.numberOfDisparities, s.sadWindowSize, s.preFilterCap,
                              s.uniquenessRatio, s.speckleWindowSize, s.speckleRange, s.colorizeDepthMap),
              std::make_tuple(1, 2, 6, 5, 31, 10, 50, 8, true));
    EXPECT_EQ(s.exposure, 80) << "camera values keep their defaults";
    EXPECT_EQ(Contents(), QByteArray(onlyOmbrix)) << "the reading does not rewrite the file";

    // An AppConfig that is no group reads nothing and is no failure either.
    Write("AppConfig = 5;\n");
    OmbrixAppSettings t(path);
    EXPECT_TRUE(t.Load());
    EXPECT_EQ(Contents(), QByteArray("AppConfig = 5;\n"));
}

TEST_F(SettingsFile, AWrongTypeEndsTheReadingWhereItIsAndRewritesTheFile)
{
    // Swap = 1 is the only fault: libconfig types it as an integer, not a boolean. Five valid keys
    // stand before it, and Undistort and the Ombrix group come after it.
    Write("AppConfig = { Zor = { Gain = 7; Exposure = 20; AutoExposure = true; Led = 30; Flip = 2; Swap = 1; "
          "Undistort = true; }; Ombrix = { Scale = 3; Mode = 1; NumberOfDisparities = 6; SADWindowSize = 5; "
          "PreFilterCap = 31; UniquenessRatio = 10; SpeckleWindowSize = 50; SpeckleRange = 8; "
          "ColorizeDepthMap = true; OverlayInputImage = true; }; };\n");
    OmbrixAppSettings s(path);
    s.undistort = true;
    EXPECT_FALSE(s.Load());
    // These five precede Swap in reading order, so they were already assigned when the reading
    // stopped, and they are not rolled back.
    EXPECT_EQ(std::make_tuple(s.gain, s.exposure, s.autoExposure, s.led, s.flip), std::make_tuple(7, 20, true, 30, 2));
    EXPECT_FALSE(s.swap) << "the integer is not read as a boolean";
    EXPECT_TRUE(s.undistort) << "keys after the failure keep their values";
    EXPECT_EQ(s.scale, 0) << "nothing of the Ombrix group is read";
    EXPECT_EQ(s.colorizeDepthMap, false);

    // Written anew at once, from the values held.
    OmbrixAppSettings r(path);
    // The second object succeeds because the rewritten file has the right types throughout. It
    // mixes both sources: gain 7 was read before the failure, while swap false and scale 0 are the
    // values still held in memory, so the file's Scale = 3 is gone.
    ASSERT_TRUE(r.Load());
    EXPECT_EQ(std::make_tuple(r.gain, r.swap, r.undistort, r.scale), std::make_tuple(7, false, true, 0));
}

TEST_F(SettingsFile, FailuresOfTheWholeFileRewriteItWithTheValuesHeld)
{
    const char* cases[] = {
        "AppConfig = { Zor = { Gain = 7; ",                                    // does not parse
        "Other = { Gain = 7; };\n",                                            // no AppConfig
        "AppConfig = { Zor = { Gain = 7; Exposure = 20; }; };\n",              // a key missing
        "AppConfig = { Zor = { Gain = 7.5; }; };\n",                          // a float where an integer belongs
        "AppConfig = { Ombrix = { Scale = 12345678901L; }; };\n",             // a 64-bit integer
    };
    for (const char* text : cases)
    {
        SCOPED_TRACE(text);
        // Written again on every pass, because the Load of the previous pass replaced the text
        // with a valid file.
        Write(text);
        OmbrixAppSettings s(path);
        // Set before Load so that the rewritten file can be told from one made of plain defaults,
        // where gain would be 0.
        s.gain = 3;
        EXPECT_FALSE(s.Load());
        OmbrixAppSettings r(path);
        ASSERT_TRUE(r.Load()) << "rewritten as a whole";
        // Compared with s.gain and not with 3, because keys ahead of a failure are kept: in the
        // text with a missing key, Gain = 7 is read before the reading stops at AutoExposure.
        EXPECT_EQ(r.gain, s.gain);
    }
}

// A number outside its field's range keeps the field's default; the other
// fields are read, and the file written at once holds none of the bad values.
TEST_F(SettingsFile, ANumberOutOfRangeCostsOnlyItsOwnField)
{
    // Four numbers are out of range: Exposure, Flip, Mode and PreFilterCap. Even 2000000000 fits a
    // 32-bit int, so the type is right and only the range check can reject it. Unlike a wrong
    // type, this does not stop the reading.
    Write("AppConfig = { Zor = { Gain = 7; Exposure = 2000000000; AutoExposure = true; Led = 30; Flip = 9; "
          "Swap = true; Undistort = true; }; Ombrix = { Scale = 2; Mode = -1; NumberOfDisparities = 6; "
          "SADWindowSize = 5; PreFilterCap = 0; UniquenessRatio = 10; SpeckleWindowSize = 50; SpeckleRange = 8; "
          "ColorizeDepthMap = true; OverlayInputImage = true; }; };\n");
    {
        OmbrixAppSettings first(path);
        EXPECT_FALSE(first.Load()) << "bad entries rewrite the file";
        // A later explicit save must not bring the rejected numbers back either, so the values
        // checked below have passed through both writes.
        first.Save();
    }
    OmbrixAppSettings next(path);
    ASSERT_TRUE(next.Load());
    // Exposure is back at 80 and flip at 0, while led, read between them, keeps the file's 30.
    EXPECT_EQ(std::make_tuple(next.gain, next.exposure, next.autoExposure, next.led, next.flip, next.swap,
                              next.undistort),
              std::make_tuple(7, 80, true, 30, 0, true, true));
    EXPECT_EQ(std::make_tuple(next.scale, next.mode, next.numberOfDisparities, next.sadWindowSize, next.preFilterCap,
                              next.uniquenessRatio, next.speckleWindowSize, next.speckleRange, next.colorizeDepthMap,
                              next.overlayInputImage),
              std::make_tuple(2, 0, 6, 5, 1, 10, 50, 8, true, true));
}

// The app saves on every slider move, so a full disk meets a save sooner or later:
// stopped at the first byte, after a few, or one byte short of the end, the save
// leaves the file held before whole and no temporary file behind.
TEST_F(SettingsFile, AFailedWriteLeavesTheOldFileAsItWas)
{
    const char* old = "AppConfig = { Zor = { Gain = 7; Exposure = 20; AutoExposure = true; Led = 30; Flip = 2; "
                      "Swap = true; Undistort = true; }; };\n";
    // This first save has no limit and serves to measure the complete file. The values in s do not
    // change afterwards, so the saves in the loop try to write the same number of bytes.
    OmbrixAppSettings s(path);
    s.gain = 55;
    s.Save();
    const qint64 newSize = Contents().size();
    ASSERT_GT(newSize, 0);

    // The last limit lets all but one byte through, so a save that replaced the old file before
    // the new one was complete would be caught.
    for (const qint64 limit : {qint64(0), qint64(20), newSize - 1})
    {
        SCOPED_TRACE(limit);
        Write(old);
        {
            // The limit is set after Write, which would otherwise fail too, and the inner scope
            // ends it before the checks and the next pass.
            FileSizeLimit full(static_cast<rlim_t>(limit));
            s.Save();
        }
        EXPECT_EQ(Contents().toStdString(), old);
        // Hidden files are listed as well, so a leftover temporary file whose name starts with a
        // dot would show up.
        EXPECT_EQ(QDir(dir.path() + "/settings").entryList(QDir::Files | QDir::Hidden).join(',').toStdString(),
                  "OmbrixApp.cfg");
    }

    // With room again the next save goes through.
    s.Save();
    OmbrixAppSettings r(path);
    ASSERT_TRUE(r.Load());
    EXPECT_EQ(r.gain, 55);
}

TEST_F(SettingsFile, WithoutTheFolderNothingIsWrittenAndNothingFails)
{
    // The absent folder is never created, so both the write inside Load and the explicit Save meet
    // a path they cannot open.
    const QString missing = dir.path() + "/absent/OmbrixApp.cfg";
    OmbrixAppSettings s(missing);
    s.gain = 9;
    EXPECT_FALSE(s.Load());
    s.Save();
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/absent"));
    EXPECT_EQ(s.gain, 9) << "values in memory stay";
    EXPECT_EQ(s.exposure, 80);
}

// Every field both ways: the file's value is shown in the panel at start, and the
// panel's value is in the file after a change while the app runs.
class SettingsInTheApp : public AppInHost
{
};

// Each table row drives one field through the full circle: file, Load at start, panel, change in
// the panel, file. Nothing here calls Save, so the final check passes only if a panel change
// writes the file by itself.
TEST_F(SettingsInTheApp, EveryFieldGoesFromTheFileToThePanelAndBack)
{
    enum Kind { Int, Bool, Enum };
    struct Field
    {
        const char* path;
        Kind kind;
        // A pointer to member lets the table be built before the panel exists; it is applied to
        // the panel once the app has started.
        QtProperty* StereoPropertiesControl::*property;
        int fromFile;
        int fromPanel;
    };
    // In each row fromFile differs from the field's default, so a value that was not loaded is
    // noticed. It also differs from fromPanel, since a property manager signals no change when it
    // is given the value it already has.
    const Field fields[] = {
        {"AppConfig.Zor.Gain", Int, &StereoPropertiesControl::gainProperty, 12, 21},
        {"AppConfig.Zor.Exposure", Int, &StereoPropertiesControl::exposureProperty, 34, 43},
        {"AppConfig.Zor.AutoExposure", Bool, &StereoPropertiesControl::autoExposureProperty, 1, 0},
        {"AppConfig.Zor.Led", Int, &StereoPropertiesControl::ledsProperty, 56, 65},
        {"AppConfig.Zor.Flip", Enum, &StereoPropertiesControl::flipProperty, 3, 1},
        {"AppConfig.Zor.Swap", Bool, &StereoPropertiesControl::swapProperty, 1, 0},
        {"AppConfig.Zor.Undistort", Bool, &StereoPropertiesControl::undistortProperty, 1, 0},
        {"AppConfig.Ombrix.Scale", Enum, &StereoPropertiesControl::scaleProperty, 2, 1},
        {"AppConfig.Ombrix.Mode", Enum, &StereoPropertiesControl::modeProperty, 3, 2},
        {"AppConfig.Ombrix.NumberOfDisparities", Int, &StereoPropertiesControl::disparitiesProperty, 9, 5},
        {"AppConfig.Ombrix.SADWindowSize", Int, &StereoPropertiesControl::windowSizeProperty, 7, 3},
        {"AppConfig.Ombrix.PreFilterCap", Int, &StereoPropertiesControl::preFilterCapProperty, 40, 20},
        {"AppConfig.Ombrix.UniquenessRatio", Int, &StereoPropertiesControl::uniquenessRatioProperty, 11, 50},
        {"AppConfig.Ombrix.SpeckleWindowSize", Int, &StereoPropertiesControl::speckleWindowSizeProperty, 100, 200},
        {"AppConfig.Ombrix.SpeckleRange", Int, &StereoPropertiesControl::speckleRangeProperty, 16, 4},
        {"AppConfig.Ombrix.ColorizeDepthMap", Bool, &StereoPropertiesControl::colorizeDepthMapProperty, 1, 0},
        {"AppConfig.Ombrix.OverlayInputImage", Bool, &StereoPropertiesControl::overlayInputImageProperty, 1, 0},
    };
    // The app reads its settings from this path, so the file has to be complete before Build and
    // Start.
    const QString file = OmbrixAppSettings::Get().FilePath();
    {
        libconfig::Config config;
        // This local hides the fixture's app until the block closes; the later app->Start() is the
        // fixture's again.
        libconfig::Setting& app = config.getRoot().add("AppConfig", libconfig::Setting::TypeGroup);
        app.add("Zor", libconfig::Setting::TypeGroup);
        app.add("Ombrix", libconfig::Setting::TypeGroup);
        for (const Field& f : fields)
        {
            const QString path = QString::fromLatin1(f.path);
            // "AppConfig.Zor.Gain" splits into the group "AppConfig.Zor" (sections 0 to 1) and the
            // key "Gain" (section 2 onwards). The group must already exist, as lookup throws
            // otherwise.
            libconfig::Setting& group = config.lookup(path.section('.', 0, 1).toStdString());
            const std::string key = path.section('.', 2).toStdString();
            // The type has to match the field, because an integer in place of a boolean would make
            // Load fail and rewrite the file.
            if (f.kind == Bool)
                group.add(key, libconfig::Setting::TypeBoolean) = f.fromFile != 0;
            else
                group.add(key, libconfig::Setting::TypeInt) = f.fromFile;
        }
        config.writeFile(file.toUtf8().constData());
    }
    Build();
    app->Start();
    StereoPropertiesControl& p = *app->panel;
    // Reads through the manager that owns the property, chosen by kind, and folds booleans to 0 or
    // 1 to match the table.
    auto value = [&p](const Field& f) {
        QtProperty* property = p.*(f.property);
        return f.kind == Int ? p.intManager.value(property)
                             : f.kind == Bool ? int(p.boolManager.value(property)) : p.enumManager.value(property);
    };
    for (const Field& f : fields)
        EXPECT_EQ(value(f), f.fromFile) << f.path << " shown at start";

    for (const Field& f : fields)
    {
        QtProperty* property = p.*(f.property);
        if (f.kind == Int)
            p.intManager.setValue(property, f.fromPanel);
        else if (f.kind == Bool)
            p.boolManager.setValue(property, f.fromPanel != 0);
        else
            p.enumManager.setValue(property, f.fromPanel);
        // Confirms that the panel took the value, since an int manager clamps to its range.
        // Without this, a clamped value would look like a saving error.
        ASSERT_EQ(value(f), f.fromPanel) << f.path;
    }
    // Read once after all the changes, so each save must also have kept the fields changed before
    // it.
    libconfig::Config saved;
    saved.readFile(file.toUtf8().constData());
    for (const Field& f : fields)
    {
        const libconfig::Setting& setting = saved.lookup(f.path);
        EXPECT_EQ(f.kind == Bool ? int(bool(setting)) : int(setting), f.fromPanel) << f.path << " saved";
    }
}

}  // namespace
