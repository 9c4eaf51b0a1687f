// The whole system: zordashboard's main window built in process from the folder
// of this test, which holds the built OmbrixApp.so, on the virtual camera at
// 752 x 480 - as a user runs it, with the pick and "Export Mesh" done through
// the app's own widgets.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QJsonObject>
#include <QPluginLoader>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QTest>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "ApplicationWindow.h"
#include "CStatus.h"
#include "VirtualCamera.h"
#include "ZORCameraDevice.h"

namespace {

// Starts the dashboard on settings this code writes itself, then checks one running window from
// first image to shutdown. SetUp writes both settings files and removes old meshes before the
// window is built, since the window is expected to come up with OmbrixApp running from them. The
// test copies the camera's stereo calibration into R1 and P1, and ImagePixel and ViewPosition use
// it to turn a scene point in millimetres into a mouse position on the depth view. Images,
// colours, pick readout, Update timing, export and closing follow in that order on the same
// window, so a failed ASSERT ends the steps after it.
constexpr int kPatienceMs = 60000;
constexpr int kW = 752;
constexpr int kH = 480;

QString Folder()
{
    return QCoreApplication::applicationDirPath();
}

// Returns void because ASSERT_TRUE needs that. A failed open leaves only this helper, but the
// fatal failure it records during SetUp keeps Google Test from running the test body. The file is
// flushed and closed when it goes out of scope, so the settings are on disk before the window is
// created. Opening does not create missing folders.
void WriteFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

struct Views
{
    QWidget* left = nullptr;
    QWidget* right = nullptr;
    QWidget* depth = nullptr;
};

class OmbrixOnTheDashboard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFile::exists(Folder() + "/OmbrixApp.so"));
        WriteFile(Folder() + "/settings/DashboardSettings.cfg",
                  "AppConfig = { Application = { UseDarkSkin = false; CurrentApp = \"OmbrixApp\"; }; "
                  "Zor = { Width = 752; Height = 480; Binning = 0; Fps = 30.0; }; };\n");
        // Rectified images and colours; block matching over 64 disparities.
        WriteFile(Folder() + "/settings/OmbrixApp.cfg",
                  "AppConfig = { Zor = { Gain = 0; Exposure = 50; AutoExposure = false; Led = 0; Flip = 0; "
                  "Swap = false; Undistort = true; }; Ombrix = { Scale = 0; Mode = 0; NumberOfDisparities = 4; "
                  "SADWindowSize = 6; PreFilterCap = 40; UniquenessRatio = 10; SpeckleWindowSize = 52; "
                  "SpeckleRange = 14; ColorizeDepthMap = true; OverlayInputImage = false; }; };\n");
        // The export check expects exactly one mesh in the folder, so meshes of earlier runs must
        // go first.
        for (const QString& old : QDir(Folder()).entryList({"OmbrixMesh-*.ply"}))
            QFile::remove(Folder() + "/" + old);
    }
    // Runs also when a failed ASSERT has left the body early, so the window is closed before it is
    // destroyed on that path too.
    void TearDown() override
    {
        if (window)
            window->close();
        window.reset();
    }

    // Gives null when no app is stored under the current index; the window itself must exist.
    AppInterface* Current() { return window->apps.value(window->currentIndex, nullptr); }

    // Expects an outer splitter of two parts, the upper one holding the left and right views and
    // the lower one the depth view. The three pointers are set together at the end, so with any
    // other layout all stay null and testing depth alone is enough.
    Views FindViews()
    {
        Views v;
        QWidget* main = window->GetCentralDock()->widget();
        if (main == nullptr)
            return v;
        // Only direct children are searched, so a nested splitter cannot be taken for the outer
        // one.
        auto* outer = main->findChild<QSplitter*>(QString(), Qt::FindDirectChildrenOnly);
        if (outer == nullptr || outer->count() != 2)
            return v;
        auto* top = qobject_cast<QSplitter*>(outer->widget(0));
        auto* bottom = qobject_cast<QSplitter*>(outer->widget(1));
        if (top == nullptr || bottom == nullptr || top->count() != 2 || bottom->count() != 1)
            return v;
        v.left = top->widget(0);
        v.right = top->widget(1);
        v.depth = bottom->widget(0);
        return v;
    }

    // The pixel of the rectified left image that shows the point p (mm) of the left camera's frame.
    cv::Point2d ImagePixel(const cv::Vec3d& p) const
    {
        // R1 turns the point into the rectified frame and P1 projects it: column = fx * x / z +
        // cx, row likewise. The test must have filled both matrices before this is called, and z
        // must not be zero.
        const cv::Vec3d r = R1 * p;
        return {P1(0, 0) * r[0] / r[2] + P1(0, 2), P1(1, 1) * r[1] / r[2] + P1(1, 2)};
    }
    // Adding half a pixel aims at the middle of the image pixel, not at its corner. In a view 376
    // wide, column 100 of 752 lands at 100.5 * 376 / 752 = 50.25.
    QPointF ViewPosition(QWidget* view, const cv::Point2d& pixel) const
    {
        return QPointF((pixel.x + 0.5) * view->width() / kW, (pixel.y + 0.5) * view->height() / kH);
    }

    std::unique_ptr<ApplicationWindow> window;
    cv::Matx33d R1;
    cv::Matx34d P1;
};

// Converts each grab to one pixel format, so grabs can be compared pixel by pixel.
QImage Grab(QWidget* w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Mean difference in grey levels over every second pixel of every second row, a quarter of the
// image, to keep repeated polling cheap. Images of unequal size count as entirely different.
double MeanAbsDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 1e9;
    double sum = 0;
    for (int y = 0; y < a.height(); y += 2)
        for (int x = 0; x < a.width(); x += 2)
            sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
    return sum / ((a.height() / 2) * (a.width() / 2));
}

TEST_F(OmbrixOnTheDashboard, LiveViewsPickReadoutExportAndUpdateCost)
{
    // The plug-in's identity, as the loader sees it.
    QPluginLoader loader(Folder() + "/OmbrixApp.so");
    // Reading the metadata does not load the library, so this check leaves the plug-in's start to
    // the window below.
    const QJsonObject meta = loader.metaData();
    EXPECT_EQ(meta.value("IID").toString(), "com.zorvu.Ombrix");
    EXPECT_EQ(meta.value("className").toString(), "OmbrixApp");

    window = std::make_unique<ApplicationWindow>();
    window->resize(1400, 1000);
    window->show();
    ASSERT_TRUE(window->GetCameraDevice()->IsOpen());
    ASSERT_NE(Current(), nullptr);
    ASSERT_EQ(Current()->GetName(), "OmbrixApp");
    ASSERT_TRUE(Current()->IsRunning());
    // 752 here shows that the camera section of the written settings was taken up.
    EXPECT_EQ(window->GetResolution().width, kW);

    ZORStereoParameters stereo{};
    // Has to succeed before the first use of ImagePixel, which would otherwise project with zero
    // matrices.
    ASSERT_TRUE(window->GetCameraDevice()->GetStereoParameters(&stereo));
    R1 = cv::Matx33d(stereo.R1);
    P1 = cv::Matx34d(stereo.P1);

    Views views = FindViews();
    ASSERT_NE(views.depth, nullptr) << "the views are not in the central dock";

    // Live: all three views get images of the camera's size, and they change.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Grab(views.depth).pixelColor(views.depth->width() / 2,
                                                                           views.depth->height() / 2) != Qt::black; },
                                kPatienceMs));
    const QImage left1 = Grab(views.left), right1 = Grab(views.right), depth1 = Grab(views.depth);
    QImage left2;
    // The wait keeps the event loop running between polls, so new frames can reach the view. Each
    // poll grabs the view again and compares it with the first image.
    ASSERT_TRUE(QTest::qWaitFor([&] { left2 = Grab(views.left); return MeanAbsDifference(left1, left2) > 0.2; },
                                kPatienceMs)) << "the left view stands still";
    EXPECT_GT(MeanAbsDifference(left1, right1), 1.0) << "left and right views show different images";
    window->grab().save(Folder() + "/ombrix-dashboard.png");

    // Distinct depths in distinct colours: box face (1 m), wall (2 m), floor (1.5 m).
    const cv::Vec3d box(-100, -100, 1000), wall(600, -300, 2000), floor(0, 450, 1500);
    auto colourAt = [&](const QImage& image, const cv::Vec3d& p) {
        const QPointF at = ViewPosition(views.depth, ImagePixel(p));
        return image.pixelColor(at.toPoint());
    };
    // All three colours are read from one grab, so they belong to the same shown frame.
    const QImage depth = Grab(views.depth);
    const QColor cBox = colourAt(depth, box), cWall = colourAt(depth, wall), cFloor = colourAt(depth, floor);
    std::printf("depth colours: box %s wall %s floor %s\n", qPrintable(cBox.name()), qPrintable(cWall.name()),
                qPrintable(cFloor.name()));
    // A grey pixel has saturation 0 and hue -1, so without this check the hue differences below
    // could pass on a box without colour.
    EXPECT_GT(cBox.hsvSaturation(), 128) << "coloured through the hue table";
    EXPECT_GT(std::abs(cBox.hsvHue() - cWall.hsvHue()), 10);
    EXPECT_GT(std::abs(cFloor.hsvHue() - cWall.hsvHue()), 5);

    // The pick readout: hold the left button on a point and read the coordinates.
    CStatus* right = static_cast<CStatus*>(window->GetStatusText(1));
    // Exactly two decimals are required after each number, as in "X:12.30mm Y:-4.00mm Z:998.20mm";
    // the three groups capture the signed values.
    const QRegularExpression readout(QStringLiteral("X:(-?[0-9]+\\.[0-9]{2})mm Y:(-?[0-9]+\\.[0-9]{2})mm "
                                                    "Z:(-?[0-9]+\\.[0-9]{2})mm"));
    struct Target
    {
        const char* name;
        cv::Vec3d point;
        // Depth in mm of the intended surface. It only confirms that the ray hits that surface,
        // within 5 %: 950 to 1050 for the box. The accuracy check uses the depth computed along
        // the actual ray.
        double truthAtPoint;
    } targets[] = {{"box", box, 1000.0}, {"wall", wall, 2000.0}, {"floor", floor, 1500.0}};
    for (const Target& t : targets)
    {
        SCOPED_TRACE(t.name);
        const QPointF at = ViewPosition(views.depth, ImagePixel(t.point));
        QMouseEvent press(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // The event is delivered at once, and the release is sent only after the loop below, so
        // the pick stays held while the readouts are gathered.
        QCoreApplication::sendEvent(views.depth, &press);
        std::vector<double> errors;
        QString last;
        const cv::Point2d target = ImagePixel(t.point);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QRegularExpressionMatch m = readout.match(right->text());
                // A text equal to the previous one is not counted as a new reading, so the same
                // readout polled twice does not fill the sample.
                if (!m.hasMatch() || right->text() == last)
                    return false;
                last = right->text();
                // The readout shows y negated; points are in the rectified left camera's frame.
                const cv::Vec3d rectified(m.captured(1).toDouble(), -m.captured(2).toDouble(), m.captured(3).toDouble());
                // A depth of 10000 or more is taken as no depth at this pixel, and the wait goes
                // on.
                if (!(rectified[2] < 10000.0))
                    return false;
                // Texts of the previous pick may still be queued: only the pixel held counts.
                const cv::Point2d shown(P1(0, 0) * rectified[0] / rectified[2] + P1(0, 2),
                                        P1(1, 1) * rectified[1] / rectified[2] + P1(1, 2));
                // The reading is projected back into the image and must fall within 3 pixels of
                // the held one.
                if (cv::norm(shown - target) > 3.0)
                    return false;
                // R1 is a rotation, so its transpose undoes it. The scene's depth is looked up
                // along the ray x/z, y/z of the unrectified left camera, and the error is
                // relative: 1020 mm measured against 1000 mm gives 0.02.
                const cv::Vec3d original = R1.t() * rectified;
                const double truth = zorvirtual::SceneDepthAlongRay(original[0] / original[2], original[1] / original[2]);
                errors.push_back(std::abs(original[2] - truth) / truth);
                EXPECT_NEAR(truth, t.truthAtPoint, 0.05 * t.truthAtPoint) << "picked another surface";
                return errors.size() >= 5;
            },
            kPatienceMs))
            << "no readout with depth; last text " << right->text().toStdString();
        QMouseEvent release(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(views.depth, &release);
        // The median of five readings is the third smallest, so two bad readings do not decide the
        // result. The limit of 0.03 is 30 mm at the box and 60 mm at the wall.
        std::sort(errors.begin(), errors.end());
        std::printf("%s: last readout %s, median depth error %.2f %%\n", t.name, qPrintable(last),
                    100 * errors[errors.size() / 2]);
        EXPECT_LT(errors[errors.size() / 2], 0.03);
    }

    // The cost of one Update on the GUI thread, called as the host's frame timer
    // does; reported here, judged by the benchmark.
    std::vector<double> costs;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until)
    {
        {
            // The lock covers only the Update call. It is released before events are processed, so
            // handlers run without this scope holding the mutex. The clock starts after locking,
            // which keeps waiting time out of the cost.
            QMutexLocker lock(&window->mutex);
            const auto t0 = std::chrono::steady_clock::now();
            Current()->Update();
            costs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        QCoreApplication::processEvents();
    }
    // Sorting lets the percentiles be read by index: of 1000 calls, entry 500 is the median and
    // entry 990 the 99th percentile.
    std::sort(costs.begin(), costs.end());
    std::printf("AppInterface::Update: %zu calls, median %.3f ms, 99th percentile %.3f ms, max %.3f ms\n",
                costs.size(), costs[costs.size() / 2], costs[costs.size() * 99 / 100], costs.back());

    // "Export Mesh" writes the shown cloud beside the program.
    auto* exportButton = window->GetBottomDock()->findChild<QPushButton*>();
    ASSERT_NE(exportButton, nullptr);
    EXPECT_EQ(exportButton->text(), "Export Mesh");
    // The click runs its directly connected slots before it returns, so the file is looked for
    // without a wait.
    exportButton->click();
    const QStringList written = QDir(Folder()).entryList({"OmbrixMesh-*.ply"}, QDir::Files);
    ASSERT_EQ(written.size(), 1);
    QFile file(Folder() + "/" + written.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // With -1 as the start value, a header without a vertex count cannot match the counted lines,
    // not even for an empty cloud.
    int declared = -1, vertices = 0, malformed = 0;
    bool body = false;
    while (!file.atEnd())
    {
        const QByteArray line = file.readLine().trimmed();
        if (body)
        {
            const QList<QByteArray> fields = line.split(' ');
            // Six fields are needed and the first three must be numbers; the loop stops at the
            // first that is not.
            bool ok = fields.size() == 6;  // x, -y, -z and the grey value three times
            for (int i = 0; ok && i < 3; ++i)
                fields[i].toDouble(&ok);
            // The counter rises for each bad line, but only the first is printed.
            if (!ok && malformed++ == 0)
                std::printf("malformed vertex line: %s\n", line.constData());
            ++vertices;
        }
        else if (line.startsWith("element vertex "))
            declared = line.mid(15).toInt();
        else if (line == "end_header")
            body = true;
    }
    std::printf("exported %s: %d vertices\n", qPrintable(written.first()), vertices);
    EXPECT_EQ(vertices, declared);
    EXPECT_EQ(malformed, 0);
    // Half of 752 * 480 is 180480 vertices.
    EXPECT_GT(vertices, kW * kH / 2) << "most of the scene has depth";
    file.close();
    QFile::remove(file.fileName());

    window->close();
    // Closing must stop the app, while the window object still exists and can be asked for it.
    EXPECT_FALSE(Current()->IsRunning());
}

}  // namespace
