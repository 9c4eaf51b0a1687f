// "Export Mesh": the store of the last shown frame, the file name, the texts,
// and the failure report when the file cannot be written.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "AppInHost.h"
#include "AppTestSupport.h"
#include "FileSizeLimit.h"
#include "PointCloudExport.h"
#include "StereoPropertiesControl.h"

namespace {

using Entries = std::vector<RecordingStatusText::Entry>;

class Export : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QStringList Written() const { return QDir(dir.path()).entryList({"OmbrixMesh-*.ply"}, QDir::Files); }

    // Header vertex count and the vertex lines that follow it.
    static std::pair<int, QStringList> Parse(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {-1, {}};
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        int count = -1;
        int end = -1;
        for (int i = 0; i < lines.size(); ++i)
        {
            if (lines[i].startsWith("element vertex "))
                count = lines[i].mid(15).toInt();
            if (lines[i] == "end_header")
            {
                end = i;
                break;
            }
        }
        return {count, end < 0 ? QStringList() : lines.mid(end + 1)};
    }

    QTemporaryDir dir;
    RecordingStatusText status;
    PointCloudExport store;
};

TEST_F(Export, FileNamesCarryTheLocalTimeToTheMillisecond)
{
    const QDateTime at(QDate(2026, 12, 16), QTime(9, 5, 7, 42));
    EXPECT_EQ(PointCloudExport::FileName("/opt/zor", at), QStringLiteral("/opt/zor/OmbrixMesh-16-12-2026-09-05-07-042.ply"));
    const QDateTime late(QDate(2027, 1, 2), QTime(23, 59, 58, 999));
    EXPECT_EQ(PointCloudExport::FileName(".", late), QStringLiteral("./OmbrixMesh-02-01-2027-23-59-58-999.ply"));
}

TEST_F(Export, WithoutAShownPointMapItSaysTheCameraIsNotCalibrated)
{
    store.Export(dir.path(), &status);
    const Entries notCalibrated = {{"ZOR Camera not calibrated!", "#ff0000"}};
    EXPECT_EQ(status.Entries(), notCalibrated);

    // A frame without calibration has no point map.
    status.Clear();
    store.Refresh(cv::Mat(4, 4, CV_8UC1, cv::Scalar(9)), cv::Mat());
    store.Export(dir.path(), &status);
    EXPECT_EQ(status.Entries(), notCalibrated);
    EXPECT_TRUE(Written().isEmpty());
}

TEST_F(Export, TheStoredCloudIsWrittenFromTheAppsOwnCopies)
{
    cv::Mat left(3, 4, CV_8UC1, cv::Scalar(200));
    cv::Mat_<cv::Vec3f> points(3, 4, cv::Vec3f(0, 0, 10000));
    points(1, 2) = cv::Vec3f(10.5f, 25.5f, 900.f);
    points(2, 0) = cv::Vec3f(-1.f, 0.f, 1500.f);
    left.at<uint8_t>(1, 2) = 17;
    store.Refresh(left, points);
    // The depth stage reuses its frames: later changes must not reach the store.
    left.setTo(0);
    points.setTo(cv::Vec3f(0, 0, 5));

    store.Export(dir.path(), &status);
    EXPECT_EQ(status.Entries(), Entries({{"Exporting Mesh...", "#FFFFFF"}, {"Exporting Done", "#FFFFFF"}}));
    ASSERT_EQ(Written().size(), 1);
    const auto parsed = Parse(dir.filePath(Written().first()));
    EXPECT_EQ(parsed.first, 2);
    EXPECT_EQ(parsed.second, QStringList({"-1 -0 -1500 200 200 200", "10.5 -25.5 -900 17 17 17"}));
}

TEST_F(Export, APointMapWithoutDepthGivesAHeaderOnlyFile)
{
    store.Refresh(cv::Mat(48, 64, CV_8UC1, cv::Scalar(1)), cv::Mat(48, 64, CV_32FC3, cv::Scalar(0, 0, 10000)));
    store.Export(dir.path(), &status);
    ASSERT_EQ(Written().size(), 1);
    const auto parsed = Parse(dir.filePath(Written().first()));
    EXPECT_EQ(parsed.first, 0);
    EXPECT_TRUE(parsed.second.isEmpty());
}

// The mended fault: a file that cannot be written is reported as a failure, in
// red with its name, instead of the texts of a successful export; a file cut
// off part-way is not left behind.
TEST_F(Export, AFileThatCannotBeWrittenIsReportedAsAFailure)
{
    store.Refresh(cv::Mat(2, 2, CV_8UC1, cv::Scalar(1)), cv::Mat(2, 2, CV_32FC3, cv::Scalar(1, 2, 3)));
    QFile plain(dir.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // A folder that does not exist, a "folder" that is a file (refused also to
    // root), and a disk that fills up while the file is written.
    const struct
    {
        QString folder;
        rlim_t sizeLimit;
    } cases[] = {
        {dir.filePath("absent"), RLIM_INFINITY},
        {dir.filePath("plain"), RLIM_INFINITY},
        {dir.path(), 100},
    };
    for (const auto& c : cases)
    {
        const QString& folder = c.folder;
        SCOPED_TRACE(folder.toStdString());
        status.Clear();
        {
            FileSizeLimit limit(c.sizeLimit);
            store.Export(folder, &status);
        }
        const Entries entries = status.Entries();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0], RecordingStatusText::Entry({"Exporting Mesh...", "#FFFFFF"}));
        EXPECT_EQ(entries[1].color, "#ff0000");
        EXPECT_EQ(entries[1].text.rfind("Exporting Mesh failed: cannot write " + folder.toStdString() + "/OmbrixMesh-", 0),
                  0u)
            << entries[1].text;
        EXPECT_NE(entries[1].text.find(".ply"), std::string::npos);
    }
    EXPECT_TRUE(Written().isEmpty());
}

}  // namespace

namespace {

// The exported points take their grey values from the left image of the shown
// frame: here every left pixel is odd and every right pixel even.
class ExportFromTheApp : public AppInHost
{
};

TEST_F(ExportFromTheApp, PointsAreColouredFromTheLeftImage)
{
    const QDir folder(QCoreApplication::applicationDirPath());
    for (const QString& old : folder.entryList({"OmbrixMesh-*.ply"}))
        QFile::remove(folder.filePath(old));
    Build();
    app->Start();

    // A shown frame with depth everywhere.
    OmbrixAppFrame frame;
    cv::Mat texture(48, 64, CV_8UC1);
    cv::randu(texture, 20, 110);
    frame.left = texture * 2 + 1;
    frame.right = texture * 2;
    frame.points = cv::Mat_<cv::Vec3f>(48, 64, cv::Vec3f(10.f, 20.f, 900.f));
    frame.disparity = cv::Mat_<float>(48, 64, 8.f);
    frame.display = cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(0));
    app->ShowFrame(frame);
    app->buttonBarClick(0);

    const QStringList written = folder.entryList({"OmbrixMesh-*.ply"});
    ASSERT_EQ(written.size(), 1);
    QFile ply(folder.filePath(written.first()));
    ASSERT_TRUE(ply.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(ply.readAll()).split('\n', Qt::SkipEmptyParts);
    ply.remove();
    const QStringList vertices = lines.mid(lines.indexOf("end_header") + 1);
    ASSERT_EQ(vertices.size(), 48 * 64);
    for (const QString& line : vertices)
    {
        const QStringList fields = line.split(' ');
        ASSERT_EQ(fields.size(), 6) << line.toStdString();
        ASSERT_EQ(fields[3].toInt() % 2, 1) << line.toStdString();
        ASSERT_EQ(fields[3], fields[4]);
        ASSERT_EQ(fields[3], fields[5]);
    }
}

}  // namespace
