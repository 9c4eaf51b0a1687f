// OmbrixApp's work on the GUI thread per shown frame at 752 x 480 (two grey to
// colour conversions, the export store's copies, three pixmaps, the repaint of
// the views), against the 1/60 s display interval and a plain OpenCV
// conversion; then the app running on the virtual camera with the host's 0 ms
// frame timer: the cost of each AppInterface::Update, the shown rate, and the
// display latency from the frame's time stamp.
#include <QApplication>
#include <QDockWidget>
#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "AppTestSupport.h"
#include "BenchHarness.h"
#include "ImageOutput.h"
#include "OmbrixApp.h"
#include "OmbrixAppSettings.h"
#include "StereoFrame.h"
#include "VirtualCamera.h"
#include "ZORCameraDevice.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kW = 752;
constexpr int kH = 480;
constexpr double kDisplayInterval = 1.0 / 60.0;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

// Notes when each camera frame reached the depth stage, by the number the
// virtual camera stamps into its pixels.
class TimedNode : public OmbrixProcessingNode
{
public:
    struct Arrival
    {
        uint32_t deviceTicks;  // the frame's time stamp, 100 us
        Clock::time_point atStage;
    };

    void Process(NodeData* item) override
    {
        const ZORFrame* z = static_cast<StereoFrame*>(item)->frame;
        uint32_t number = 0;
        if (zorvirtual::ReadFrameStamp(z->leftImage, &number))
        {
            std::lock_guard<std::mutex> lock(mutex);
            arrivals[number] = {z->timeStamp, Clock::now()};
        }
        OmbrixProcessingNode::Process(item);
    }
    bool Find(uint32_t number, Arrival* arrival)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = arrivals.find(number);
        if (it == arrivals.end())
            return false;
        *arrival = it->second;
        return true;
    }

private:
    std::mutex mutex;
    std::map<uint32_t, Arrival> arrivals;
};

class BenchApp : public OmbrixApp
{
public:
    using OmbrixApp::leftView;
    using OmbrixApp::mainWidget;
    using OmbrixApp::ShowFrame;

    void UseNode(OmbrixProcessingNode* node) { processingNode = node; }
    TimedNode* Node() { return static_cast<TimedNode*>(processingNode); }

    // The host's pass: measured, and the shown frame identified by its stamp.
    void Update() override
    {
        const double before = lastDisplay;
        const Clock::time_point t0 = Clock::now();
        OmbrixApp::Update();
        const Clock::time_point t1 = Clock::now();
        const bool shown = lastDisplay != before;
        (shown ? shownCosts : idleCosts).push_back(Seconds(t1 - t0));
        if (!shown || leftRGB.empty())
            return;
        ++shownFrames;
        uint8_t stamp[8];
        for (int i = 0; i < 8; ++i)
            stamp[i] = leftRGB.at<cv::Vec3b>(0, i)[0];
        uint32_t number = 0;
        TimedNode::Arrival arrival{};
        if (!zorvirtual::ReadFrameStamp(stamp, &number) || !Node()->Find(number, &arrival))
            return;
        const double fromStage = Seconds(t1 - arrival.atStage);
        // The device clock counts 100 us from the virtual camera's start.
        const double fromStamp = Seconds(t1 - deviceEpoch) - arrival.deviceTicks * 1e-4;
        latencyFromStage.push_back(fromStage);
        latencyFromStamp.push_back(fromStamp);
    }

    Clock::time_point deviceEpoch;
    int shownFrames = 0;
    std::vector<double> shownCosts, idleCosts, latencyFromStage, latencyFromStamp;
};

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("ZOR_VIRTUAL_CAMERA", "1");
    QApplication application(argc, argv);

    // The virtual camera's clock starts when the camera is made, at its first use.
    const Clock::time_point beforeCamera = Clock::now();
    zorvirtual::CurrentSettings();
    const Clock::time_point afterCamera = Clock::now();

    ZORCameraDevice camera(0, kW, kH, 30.0f);
    if (!camera.IsOpen())
    {
        std::fprintf(stderr, "the virtual camera did not open\n");
        return 1;
    }
    FakeHost host(&camera, true);
    host.central->resize(1100, 700);
    host.central->show();
    // Stamps must stay intact, so the images are not undistorted; colours on.
    OmbrixAppSettings::Get().undistort = false;
    OmbrixAppSettings::Get().colorizeDepthMap = true;
    BenchApp app;
    app.Init(&host);
    app.deviceEpoch = beforeCamera + (afterCamera - beforeCamera) / 2;

    // One real result to show.
    app.UseNode(new TimedNode);
    app.Start();
    OmbrixAppFrame* result = nullptr;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (result == nullptr && Clock::now() < deadline)
    {
        QApplication::processEvents();
        result = static_cast<OmbrixAppFrame*>(app.Node()->PopOutput(5));
    }
    if (result == nullptr)
    {
        std::fprintf(stderr, "no depth result within a minute\n");
        return 1;
    }
    OmbrixAppFrame frame;
    result->left.copyTo(frame.left);
    result->right.copyTo(frame.right);
    result->points.copyTo(frame.points);
    result->display.copyTo(frame.display);
    result->Release();
    app.Stop();

    std::printf("OmbrixApp on the GUI thread, 752x480\n");
    const double convert = bench::MedianSeconds([&] {
        cv::Mat rgb;
        cv::cvtColor(frame.left, rgb, cv::COLOR_GRAY2RGB);
    }, 50);
    app.Start();  // ShowFrame hands the panel's parameters to the depth stage
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    const double show = bench::MedianSeconds([&] { app.ShowFrame(frame); }, 50);
    // The views' paint events, drawn into an image the size of the dock's contents.
    QPixmap target(app.mainWidget->size());
    const double repaint = bench::MedianSeconds([&] { app.mainWidget->render(&target); }, 30);
    const QSize viewSize = app.leftView->size();
    app.Stop();
    bench::Report("one grey-to-RGB conversion (baseline)", convert * 1e3, "ms");
    bench::Report("shown frame: stores, conversions, 3 pixmaps", show * 1e3, "ms", convert * 1e3, "conversion");
    bench::Report("  share of the 1/60 s display interval", show / kDisplayInterval * 100.0, "%");
    std::printf("views of %dx%d and %dx%d pixels\n", viewSize.width(), viewSize.height(), 2 * viewSize.width(),
                viewSize.height());
    bench::Report("repaint of the three views, smooth scaling", repaint * 1e3, "ms");
    bench::Report("  shown frame + repaint, share of 1/60 s", (show + repaint) / kDisplayInterval * 100.0, "%");

    // The app as the host runs it: a 0 ms timer, IsRunning then Update.
    app.UseNode(new TimedNode);
    app.Start();
    QTimer frameTimer;
    frameTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frameTimer, &QTimer::timeout, [&] {
        if (app.IsRunning())
            app.Update();
    });
    frameTimer.start(0);
    constexpr double kRunSeconds = 10.0;
    const uint64_t framesBefore = zorvirtual::FramesProduced();
    QTimer::singleShot(static_cast<int>(kRunSeconds * 1000), &application, &QCoreApplication::quit);
    application.exec();
    frameTimer.stop();
    const uint64_t cameraFrames = zorvirtual::FramesProduced() - framesBefore;
    app.Stop();

    std::printf("running %.0f s on the virtual camera at 752x480, 30 fps (BM, 64 disparities)\n", kRunSeconds);
    bench::Report("camera frames per second", cameraFrames / kRunSeconds, "fps");
    bench::Report("shown frames per second (at most 60)", app.shownFrames / kRunSeconds, "fps");
    bench::Report("Update passes without a frame to show, median", Percentile(app.idleCosts, 0.5) * 1e6, "us");
    bench::Report("Update showing a frame, median", Percentile(app.shownCosts, 0.5) * 1e3, "ms",
                  kDisplayInterval * 1e3, "1/60 s");
    bench::Report("Update showing a frame, 99th percentile", Percentile(app.shownCosts, 0.99) * 1e3, "ms");
    bench::Report("latency stamp -> shown, median", Percentile(app.latencyFromStamp, 0.5) * 1e3, "ms",
                  1000.0 / 30.0, "frame interval");
    bench::Report("latency stamp -> shown, 90th percentile", Percentile(app.latencyFromStamp, 0.9) * 1e3, "ms");
    bench::Report("latency stamp -> shown, max", Percentile(app.latencyFromStamp, 1.0) * 1e3, "ms");
    bench::Report("  uncertainty of the device clock's origin (+/-)",
                  Seconds(afterCamera - beforeCamera) * 0.5e3, "ms");
    bench::Report("latency depth stage -> shown, median", Percentile(app.latencyFromStage, 0.5) * 1e3, "ms");
    return 0;
}
