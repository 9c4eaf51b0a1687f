/*
 * Checks how the dashboard's settings file is read, repaired and written, each test in a temporary
 * folder of its own. Tests put a file in place, call Load or Save and compare both the fields in
 * memory and the file on disk. ExpectFile parses the file with libconfig, so it checks types as
 * well as values, while Content compares bytes where a file must stay untouched. Load may itself
 * write the file, when it is missing or when reading fails.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <libconfig.h++>

#include <limits>

#include "DashboardSettings.h"
#include "FileSizeLimit.h"

namespace
{
class DashboardSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // The folder has to be made here, because DashboardSettings does not create it and would
        // store nothing.
        ASSERT_TRUE(QDir(folder.path()).mkpath("settings"));
    }

    QString Path() const { return folder.path() + "/settings/DashboardSettings.cfg"; }

    void Write(const QByteArray& content) const
    {
        QFile file(Path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    // A file that cannot be opened gives the same empty result as an empty file.
    QByteArray Content() const
    {
        QFile file(Path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Checks the file holds exactly the given values with the types of the format.
    static void ExpectFile(const QString& path, bool darkSkin, const char* app, int width, int height, int binning,
                           float fps)
    {
        libconfig::Config config;
        ASSERT_NO_THROW(config.readFile(QFile::encodeName(path).constData()));
        const libconfig::Setting& application = config.lookup("AppConfig.Application");
        const libconfig::Setting& zor = config.lookup("AppConfig.Zor");
        // Types are asserted before the values are read, because libconfig throws when a setting
        // is converted to a type it does not have.
        ASSERT_EQ(application["UseDarkSkin"].getType(), libconfig::Setting::TypeBoolean);
        ASSERT_EQ(application["CurrentApp"].getType(), libconfig::Setting::TypeString);
        for (const char* key : {"Width", "Height", "Binning"})
            ASSERT_EQ(zor[key].getType(), libconfig::Setting::TypeInt) << key;
        ASSERT_EQ(zor["Fps"].getType(), libconfig::Setting::TypeFloat);
        EXPECT_EQ(static_cast<bool>(application["UseDarkSkin"]), darkSkin);
        EXPECT_STREQ(static_cast<const char*>(application["CurrentApp"]), app);
        EXPECT_EQ(static_cast<int>(zor["Width"]), width);
        EXPECT_EQ(static_cast<int>(zor["Height"]), height);
        EXPECT_EQ(static_cast<int>(zor["Binning"]), binning);
        EXPECT_FLOAT_EQ(static_cast<float>(zor["Fps"]), fps);
    }

    QTemporaryDir folder;
};

TEST_F(DashboardSettingsTest, MissingFileIsWrittenAtOnceWithTheDefaults)
{
    DashboardSettings settings(Path());
    settings.Load();
    ExpectFile(Path(), false, "", 320, 240, 5, 30.0f);
    // The decimal point matters: libconfig reads "30" as an integer, and an integer Fps counts as
    // a failure at the next Load.
    EXPECT_TRUE(Content().contains("Fps = 30.0;")) << Content().toStdString();

    // The name is held as UTF-16 and stored as UTF-8, so the accented letter becomes the two bytes
    // C3 A9.
    settings.currentApp = QStringLiteral("Ombrix \u00e9");
    settings.Save();
    ExpectFile(Path(), false, "Ombrix \xC3\xA9", 320, 240, 5, 30.0f);
}

TEST_F(DashboardSettingsTest, CompleteFileIsReadAndLeftAsItIs)
{
    const QByteArray file = "AppConfig:\n{\n  Application:\n  {\n    UseDarkSkin = true;\n"
                            "    CurrentApp = \"Ombrix \xC3\xA9\";\n  };\n"
                            "  Zor:\n  {\n    Width = 752;\n    Height = 480;\n    Binning = 0;\n    Fps = 60.0;\n  };\n};\n";
    Write(file);
    DashboardSettings settings(Path());
    settings.Load();
    EXPECT_TRUE(settings.useDarkSkin);
    EXPECT_EQ(settings.currentApp, QStringLiteral("Ombrix \u00e9"));
    EXPECT_EQ(settings.width, 752);
    EXPECT_EQ(settings.height, 480);
    EXPECT_EQ(settings.binning, 0);
    EXPECT_FLOAT_EQ(settings.fps, 60.0f);
    // Compared byte for byte, so even a rewrite with the same values in another layout would fail.
    EXPECT_EQ(Content(), file);
}

// One file content with the result Load must give. If rewritten is set, the file must afterwards
// hold exactly the expected fields; otherwise it must keep its bytes.
struct FaultyFile
{
    const char* what;
    QByteArray content;
    bool rewritten;
    bool darkSkin;
    const char* app;
    int width, height, binning;
    float fps;
};

TEST_F(DashboardSettingsTest, ReadsWhatItCanAndRewritesTheFileOnlyOnAFailure)
{
    // The values of a group are taken in order until one fails. With Width = 752.0 the first one
    // fails, so Height 480, Binning 0 and even the valid Fps are ignored and the defaults 320,
    // 240, 5 and 30 stay. With Fps = 60 the three integers before it have already been taken. The
    // garbage case passes its length because its leading zero byte would otherwise end the string.
    const FaultyFile cases[] = {
        {"integer Fps: the integers are taken, fps stays",
         "AppConfig = { Zor = { Width = 752; Height = 480; Binning = 0; Fps = 60; }; };", true, false, "", 752, 480,
         0, 30.0f},
        {"float Width",
         "AppConfig = { Zor = { Width = 752.0; Height = 480; Binning = 0; Fps = 60.0; }; };", true, false, "", 320,
         240, 5, 30.0f},
        {"only the Zor group: no failure",
         "AppConfig = { Zor = { Width = 640; Height = 480; Binning = 0; Fps = 15.0; }; };", false, false, "", 640,
         480, 0, 15.0f},
        {"only the Application group: no failure",
         "AppConfig = { Application = { UseDarkSkin = true; CurrentApp = \"Beta\"; }; };", false, true, "Beta",
         320, 240, 5, 30.0f},
        {"missing CurrentApp: the skin read before it stays",
         "AppConfig = { Application = { UseDarkSkin = true; }; };", true, true, "", 320, 240, 5, 30.0f},
        {"integer UseDarkSkin", "AppConfig = { Application = { UseDarkSkin = 1; CurrentApp = \"\"; }; };", true,
         false, "", 320, 240, 5, 30.0f},
        {"AppConfig missing", "Other = { Width = 752; };", true, false, "", 320, 240, 5, 30.0f},
        {"AppConfig not a group: nothing read, no failure", "AppConfig = 5;", false, false, "", 320, 240, 5, 30.0f},
        {"does not parse", "AppConfig = { Zor = { Width = ", true, false, "", 320, 240, 5, 30.0f},
        {"binary garbage", QByteArray("\x00\xff\x7f{{;;\"", 9), true, false, "", 320, 240, 5, 30.0f},
        {"empty file", "", true, false, "", 320, 240, 5, 30.0f},
    };
    for (const FaultyFile& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Written anew for each case, since the Load of the case before may have replaced the
        // file.
        Write(c.content);
        DashboardSettings settings(Path());
        settings.Load();
        EXPECT_EQ(settings.useDarkSkin, c.darkSkin);
        EXPECT_EQ(settings.currentApp, QString::fromUtf8(c.app));
        EXPECT_EQ(settings.width, c.width);
        EXPECT_EQ(settings.height, c.height);
        EXPECT_EQ(settings.binning, c.binning);
        EXPECT_FLOAT_EQ(settings.fps, c.fps);
        if (c.rewritten)
            ExpectFile(Path(), c.darkSkin, c.app, c.width, c.height, c.binning, c.fps);
        else
            EXPECT_EQ(Content(), c.content);
    }
}

// A number libconfig parses but the field cannot hold (Fps = 1e39 is infinity as
// a float, which libconfig writes as "inf.0" and cannot read back) must not cost
// the other settings at the next start.
TEST_F(DashboardSettingsTest, ANumberOutOfRangeCostsOnlyItsOwnField)
{
    struct Case
    {
        const char* zor;
        int width, height, binning;
        float fps;
    };
    // Unlike a wrong type, a number out of range does not stop the reading. Height = 100000 falls
    // back to 240, while Width 752 before it and Fps 60 after it are kept.
    const Case cases[] = {
        {"Width = 752; Height = 480; Binning = 0; Fps = 1e39;", 752, 480, 0, 30.0f},
        {"Width = 752; Height = 480; Binning = 0; Fps = -1e39;", 752, 480, 0, 30.0f},
        {"Width = 752; Height = 480; Binning = 0; Fps = 0.0;", 752, 480, 0, 30.0f},
        {"Width = 0; Height = 480; Binning = 0; Fps = 60.0;", 320, 480, 0, 60.0f},
        {"Width = 752; Height = 100000; Binning = 0; Fps = 60.0;", 752, 240, 0, 60.0f},
        {"Width = 752; Height = 480; Binning = 11; Fps = 60.0;", 752, 480, 5, 60.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.zor);
        Write(QByteArray("AppConfig = { Application = { UseDarkSkin = true; CurrentApp = \"Beta\"; }; Zor = { ") +
              c.zor + " }; };");
        {
            // The first object loads and saves, the second one reads what was saved. A value that
            // libconfig could write but not read back would show up only in that second Load.
            DashboardSettings first(Path());
            first.Load();
            EXPECT_EQ(first.width, c.width);
            EXPECT_EQ(first.height, c.height);
            EXPECT_EQ(first.binning, c.binning);
            EXPECT_FLOAT_EQ(first.fps, c.fps);
            first.Save();
        }
        DashboardSettings next(Path());
        next.Load();
        ExpectFile(Path(), true, "Beta", c.width, c.height, c.binning, c.fps);
        EXPECT_TRUE(next.useDarkSkin);
        EXPECT_EQ(next.currentApp, QStringLiteral("Beta"));
        EXPECT_EQ(next.width, c.width);
        EXPECT_EQ(next.height, c.height);
        EXPECT_EQ(next.binning, c.binning);
        EXPECT_FLOAT_EQ(next.fps, c.fps);
    }

    // Whatever is held, a save writes a frame rate libconfig reads back.
    for (const float held : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
    {
        DashboardSettings settings(Path());
        settings.useDarkSkin = true;
        settings.fps = held;
        settings.Save();
        ExpectFile(Path(), true, "", 320, 240, 5, 30.0f);
    }
}

TEST_F(DashboardSettingsTest, OnlyZorGroupGetsBothGroupsAtTheNextWrite)
{
    // Load accepts this file without rewriting it, so the missing Application group first appears
    // with the Save below.
    Write("AppConfig = { Zor = { Width = 640; Height = 480; Binning = 0; Fps = 15.0; }; };");
    DashboardSettings settings(Path());
    settings.Load();
    settings.currentApp = QStringLiteral("Alpha");
    settings.Save();
    ExpectFile(Path(), false, "Alpha", 640, 480, 0, 15.0f);
}

// A full disk stops the write anywhere: at the first byte, after a few, or one byte
// short of the end. The file held before stays whole and no temporary file is left.
TEST_F(DashboardSettingsTest, AFailedWriteLeavesTheOldFileAsItWas)
{
    const QByteArray old = "AppConfig:\n{\n  Application:\n  {\n    UseDarkSkin = true;\n"
                           "    CurrentApp = \"Beta\";\n  };\n  Zor:\n  {\n    Width = 752;\n"
                           "    Height = 480;\n    Binning = 0;\n    Fps = 60.0;\n  };\n};\n";
    // Saves once without a limit to learn the full size. It must exceed that of the old file, so
    // that the limit of one byte less stops the write at its very end.
    DashboardSettings settings(Path());
    settings.currentApp = QStringLiteral("A much longer app name than the one in the file");
    settings.Save();
    const qint64 newSize = Content().size();
    ASSERT_GT(newSize, old.size());

    for (const qint64 limit : {qint64(0), qint64(20), newSize - 1})
    {
        SCOPED_TRACE(limit);
        Write(old);
        {
            // The block ends the limit right after the save, before the checks and before the next
            // round writes the old content again.
            FileSizeLimit full(static_cast<rlim_t>(limit));
            settings.Save();
        }
        EXPECT_EQ(Content().toStdString(), old.toStdString());
        // Hidden files are listed too, since a temporary file may have a name that starts with a
        // dot.
        EXPECT_EQ(QDir(folder.path() + "/settings").entryList(QDir::Files | QDir::Hidden).join(',').toStdString(),
                  "DashboardSettings.cfg");
    }

    // With room again the next write goes through.
    settings.Save();
    ExpectFile(Path(), false, "A much longer app name than the one in the file", 320, 240, 5, 30.0f);
}

TEST_F(DashboardSettingsTest, MissingFolderIsNeverCreatedAndNothingIsStored)
{
    const QString path = folder.path() + "/absent/DashboardSettings.cfg";
    DashboardSettings settings(path);
    // For a missing file Load would normally write the defaults at once; without the folder this
    // must fail quietly and leave the defaults in memory.
    settings.Load();
    settings.width = 752;
    settings.Save();
    EXPECT_EQ(settings.height, 240);
    EXPECT_FALSE(QDir(folder.path() + "/absent").exists());
    // Nor is anything written elsewhere instead, a temporary file included.
    const QDir::Filters everything = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot;
    EXPECT_EQ(QDir(folder.path()).entryList(everything).join(',').toStdString(), "settings");
    // The filter is passed on because isEmpty does not count hidden files by default.
    EXPECT_TRUE(QDir(folder.path() + "/settings").isEmpty(everything));
}
}  // namespace
