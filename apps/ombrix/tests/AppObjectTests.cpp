// The app object with a host of the tests' own over the recording stand-in for
// libZOR: its docks, pipeline, display rate, pick readout and settings writes.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QToolBar>

#include <gtest/gtest.h>

#include <libconfig.h++>
#include <opencv2/calib3d.hpp>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "AppTestSupport.h"
#include "FakeZOR.h"
#include "ImageOutput.h"
#include "OmbrixApp.h"
#include "OmbrixAppSettings.h"
#include "StereoPropertiesControl.h"
#include "ZORCameraDevice.h"
#include "ZorVersion.h"

namespace {

using Texts = std::vector<std::string>;
constexpr int kW = 64;
constexpr int kH = 48;

class AppUnderTest : public OmbrixApp
{
public:
    using OmbrixApp::buttons;
    using OmbrixApp::clock;
    using OmbrixApp::depthView;
    using OmbrixApp::displayInterval;
    using OmbrixApp::lastDisplay;
    using OmbrixApp::leftView;
    using OmbrixApp::mainWidget;
    using OmbrixApp::panel;
    using OmbrixApp::pipeline;
    using OmbrixApp::processingNode;
    using OmbrixApp::rightView;
    using OmbrixApp::ShowFrame;
    using OmbrixApp::toolBar;
};

// One camera frame of the stand-in: both images of one grey value.
struct CameraFrame
{
    explicit CameraFrame(uint8_t grey) : left(kW * kH, grey), right(kW * kH, uint8_t(grey + 1)) { Point(); }
    // A pair of kW x kH images.
    CameraFrame(const cv::Mat& l, const cv::Mat& r) : left(l.datastart, l.dataend), right(r.datastart, r.dataend)
    {
        Point();
    }
    std::vector<uint8_t> left, right;
    ZORFrame frame{};

private:
    void Point()
    {
        frame.width = kW;
        frame.height = kH;
        frame.leftImage = left.data();
        frame.rightImage = right.data();
    }
};

int GreyOf(const QPixmap& pixmap)
{
    return qGray(pixmap.toImage().pixel(0, 0));
}

class App : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fakezor::Reset();
        // The process-wide settings start from the defaults, with no file.
        OmbrixAppSettings& settings = OmbrixAppSettings::Get();
        settings = OmbrixAppSettings(settings.FilePath());
        QFile::remove(settings.FilePath());
        camera = std::make_unique<ZORCameraDevice>(0, kW, kH, 30.0f);
        ASSERT_TRUE(camera->IsOpen());
        host = std::make_unique<FakeHost>(camera.get(), true);
        app = std::make_unique<AppUnderTest>();
        app->Init(host.get());
    }
    void TearDown() override
    {
        app->Stop();
        app.reset();
        host.reset();
        camera.reset();
    }

    void Start()
    {
        fakezor::ClearCalls();
        app->Start();
        host->rightText.Clear();
    }
    // Delivers frames and waits until the depth stage has queued their results.
    // The stage hands on finished jobs only while it takes frames, so filler
    // frames follow until the results are out; theirs queue behind. Then the
    // stage's worker is stopped, which drops the fillers' jobs still pending:
    // otherwise a slow machine finds their results queued ahead of the next
    // frames, or added while it looks at the queue.
    void Deliver(std::initializer_list<CameraFrame*> frames)
    {
        // Fillers the stopped worker left with the camera stage.
        while (NodeData* item = camera->PopOutput(0))
            item->Release();
        app->processingNode->StartProcessing();
        const int before = app->processingNode->GetOutputSize();
        for (CameraFrame* f : frames)
            fakezor::Deliver(&f->frame);
        ASSERT_TRUE(WaitFor([&] {
            if (app->processingNode->GetOutputSize() >= before + int(frames.size()))
                return true;
            fakezor::Deliver(&filler.frame);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return false;
        }));
        app->processingNode->StopProcessing();
    }
    // Drops the queued results (fillers among them) unshown.
    void Drain()
    {
        while (NodeData* item = app->processingNode->PopOutput(0))
            item->Release();
    }
    int SavedInt(const char* path)
    {
        libconfig::Config config;
        config.readFile(OmbrixAppSettings::Get().FilePath().toUtf8().constData());
        return config.lookup(path);
    }

    std::unique_ptr<ZORCameraDevice> camera;
    std::unique_ptr<FakeHost> host;
    std::unique_ptr<AppUnderTest> app;
    CameraFrame filler{99};
};

TEST_F(App, IdentityAndContract)
{
    EXPECT_TRUE(app->IsCameraRequired());
    EXPECT_EQ(app->GetName(), "OmbrixApp");
    EXPECT_EQ(app->GetVersion(), ZOR_VERSION);
    EXPECT_EQ(app->GetDescription(), "Application for Ombrix using ZORVU sensor.");
    EXPECT_EQ(app->GetID(), "com.zorvu.OmbrixApp");
    EXPECT_FALSE(app->GetIcon().isNull()) << "the compiled-in \":/Ombrix.png\"";
    EXPECT_EQ(app->GetSettingsWidget(nullptr), nullptr);
    QEvent key(QEvent::KeyPress);
    EXPECT_FALSE(app->HandleEvent(&key));
    QObject* root = app.get();
    EXPECT_EQ(qobject_cast<AppInterface*>(root), static_cast<AppInterface*>(app.get()));
    EXPECT_EQ(root->qt_metacast("AppInterface"), static_cast<AppInterface*>(app.get()));
    EXPECT_NE(root->qt_metacast("OmbrixApp"), nullptr);

    OmbrixProcessingNode node;
    EXPECT_EQ(node.qt_metacast("ImageProcessingNodeWithThread"),
              static_cast<ImageProcessingNodeWithThread*>(&node));
}

TEST_F(App, InitBuildsTheWidgetsAndWritesTheDefaultSettings)
{
    EXPECT_EQ(SavedInt("AppConfig.Zor.Exposure"), 80) << "no file: written at once with the defaults";
    StereoPropertiesControl* panel = app->panel;
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->browser->isExpanded(panel->browser->items(panel->imuGroup).value(0))) << "IMU collapsed";
    EXPECT_TRUE(panel->browser->isExpanded(panel->browser->items(panel->cameraGroup).value(0)));
    ASSERT_TRUE(app->buttons.contains(0));
    EXPECT_EQ(app->buttons[0]->text(), "Export Mesh");
    EXPECT_TRUE(app->buttons[0]->isEnabled());
    EXPECT_EQ(app->buttons.size(), 1);
    EXPECT_EQ(app->leftView->pixmap.size(), QSize(1, 1));
    EXPECT_EQ(GreyOf(app->leftView->pixmap), 0);
    EXPECT_FALSE(app->IsRunning());
}

TEST_F(App, StartShowsTheStoredSettingsFillsTheDocksAndDrivesTheCamera)
{
    Start();
    StereoPropertiesControl* p = app->panel;
    EXPECT_EQ(p->intManager.value(p->exposureProperty), 80);
    EXPECT_EQ(p->intManager.value(p->disparitiesProperty), 4);
    EXPECT_EQ(p->intManager.value(p->windowSizeProperty), 4);
    EXPECT_EQ(p->intManager.value(p->uniquenessRatioProperty), 1) << "the stored 0 clamped into the panel's range";
    EXPECT_TRUE(app->IsRunning());
    EXPECT_EQ(host->central->widget(), app->mainWidget.data());
    EXPECT_EQ(host->right->widget(), app->panel.data());
    EXPECT_EQ(host->bottom->widget(), app->toolBar.data());
    EXPECT_FALSE(host->bottom->isHidden());
    EXPECT_EQ(app->pipeline.GetNode(0), camera.get());
    EXPECT_EQ(app->pipeline.GetNode(1), app->processingNode);
    EXPECT_EQ(p->camera, camera.get());

    // The panel's camera values, after the capture started, in this order.
    const Texts sent = {"SetZORGain 0",      "SetZORExposure 80",    "SetZORAutoExposure 0", "SetZORLedPWM 0",
                        "SetZORHFlip 0",     "SetZORVFlip 0",        "SetZORCameraSwap 0",   "SetZORUndistort 0",
                        "SetZORIMURate 100", "SetZORIMURange 0 0"};
    Texts calls = fakezor::Calls();
    ASSERT_GE(calls.size(), sent.size());
    EXPECT_EQ(calls.front(), "GetZORStereoParameters");
    EXPECT_EQ(Texts(calls.end() - sent.size(), calls.end()), sent);

    // Stopped: docks empty, panel detached, camera stage back with the host.
    app->Stop();
    EXPECT_FALSE(app->IsRunning());
    EXPECT_EQ(host->central->widget(), nullptr);
    EXPECT_EQ(host->right->widget(), nullptr);
    EXPECT_EQ(host->bottom->widget(), nullptr);
    EXPECT_EQ(app->panel->parent(), nullptr);
    EXPECT_EQ(app->panel->camera, nullptr);
    EXPECT_EQ(app->processingNode, nullptr);
    EXPECT_EQ(app->pipeline.GetNode(0), nullptr);
    EXPECT_TRUE(app->buttons[0]->isEnabled()) << "\"Export Mesh\" stays enabled while stopped";

    // Changed while stopped: nothing is written, and the next start shows the stored values again.
    p->intManager.setValue(p->exposureProperty, 20);
    EXPECT_EQ(SavedInt("AppConfig.Zor.Exposure"), 80);
    Start();
    EXPECT_EQ(p->intManager.value(p->exposureProperty), 80);
    calls = fakezor::Calls();
    EXPECT_EQ(Texts(calls.end() - sent.size(), calls.end()), sent);
}

TEST_F(App, AtMostOneFrameIsShownPerSixtiethOfASecond)
{
    Start();
    EXPECT_EQ(app->depthView->pixmap.size(), QSize(1, 1)) << "black until the first result";
    app->Update();
    EXPECT_EQ(app->depthView->pixmap.size(), QSize(1, 1)) << "no result yet: nothing changes";

    EXPECT_DOUBLE_EQ(app->displayInterval, 1.0 / 60.0);
    CameraFrame a(10), b(20), c(30);
    // A loaded machine may hold this thread up for a whole interval between the two
    // calls; then the pair is delivered again until the second call came in time.
    double shownAt = -1;
    ASSERT_TRUE(WaitFor([&] {
        Drain();
        Deliver({&a, &b});
        EXPECT_TRUE(
            WaitFor([&] { return app->clock.nsecsElapsed() * 1e-9 - app->lastDisplay >= app->displayInterval; }));
        app->Update();
        EXPECT_EQ(GreyOf(app->leftView->pixmap), 10);
        EXPECT_EQ(GreyOf(app->rightView->pixmap), 11);
        EXPECT_EQ(app->depthView->pixmap.size(), QSize(kW, kH));
        const int queued = app->processingNode->GetOutputSize();
        shownAt = app->lastDisplay;
        app->Update();
        EXPECT_EQ(app->processingNode->GetOutputSize(), queued - 1) << "popped";
        return HasFailure() || app->clock.nsecsElapsed() * 1e-9 - shownAt < app->displayInterval;
    }));
    EXPECT_EQ(app->lastDisplay, shownAt);
    EXPECT_EQ(GreyOf(app->leftView->pixmap), 10) << "the second result, right after the first, is dropped";

    Drain();
    Deliver({&c});
    ASSERT_TRUE(WaitFor([&] { return app->clock.nsecsElapsed() * 1e-9 - app->lastDisplay >= app->displayInterval; }));
    app->Update();
    EXPECT_EQ(GreyOf(app->leftView->pixmap), 30) << "once the interval has passed the next one is shown";

    // After a restart the depth view is black again; the camera views keep their images.
    app->Stop();
    Start();
    EXPECT_EQ(app->depthView->pixmap.size(), QSize(1, 1));
    EXPECT_EQ(GreyOf(app->depthView->pixmap), 0);
    EXPECT_EQ(GreyOf(app->leftView->pixmap), 30);
}

TEST_F(App, ThePickReadoutShowsMillimetresWithYUpward)
{
    Start();
    OmbrixAppFrame frame;
    frame.left = cv::Mat(6, 8, CV_8UC1, cv::Scalar(64));
    frame.right = frame.left.clone();
    frame.display = cv::Mat(6, 8, CV_8UC3, cv::Scalar(200, 200, 200));
    frame.points = cv::Mat_<cv::Vec3f>(6, 8, cv::Vec3f(0, 0, 10000));
    frame.points(2, 3) = cv::Vec3f(1.0f, 25.5f, 812.25f);
    frame.points(4, 7) = cv::Vec3f(-3.25f, -0.5f, 10000.0f);

    app->depthView->pickX = 3;
    app->depthView->pickY = 2;
    app->ShowFrame(frame);
    app->depthView->pickX = 7;
    app->depthView->pickY = 4;
    app->ShowFrame(frame);
    app->depthView->pickX = 8;  // outside this frame's point map
    app->ShowFrame(frame);
    app->depthView->pickX = app->depthView->pickY = -1;
    app->ShowFrame(frame);
    frame.points.release();
    app->depthView->pickX = 3;
    app->depthView->pickY = 2;
    app->ShowFrame(frame);
    EXPECT_EQ(host->rightText.Texts(),
              Texts({"X:1.00mm Y:-25.50mm Z:812.25mm", "X:-3.25mm Y:0.50mm Z:10000.00mm"}));

    // The overlay darkens the depth colours with the left image: 200 x 64 / 256 = 50.
    app->panel->boolManager.setValue(app->panel->overlayInputImageProperty, true);
    app->ShowFrame(frame);
    EXPECT_EQ(GreyOf(app->depthView->pixmap), 50);
}

TEST_F(App, ThePickReadoutOfAPixelWithoutDepthReadsTheMissingDepth)
{
    // A rectified pair: f = 400 px, principal point (32, 24), baseline 60 mm.
    ZORStereoParameters stereo{};
    const double q[16] = {1, 0, 0, -32, 0, 1, 0, -24, 0, 0, 0, 400, 0, 0, 1.0 / 60.0, 0};
    std::memcpy(stereo.Q, q, sizeof q);
    fakezor::SetStereoParameters(stereo);
    const cv::Mat qMatrix(4, 4, CV_64F, const_cast<double*>(q));
    Start();

    // The same texture in both views: disparity 0, which reprojects to infinity.
    cv::Mat texture(kH, kW, CV_8UC1);
    cv::RNG(7).fill(texture, cv::RNG::UNIFORM, 0, 256);
    CameraFrame same(texture, texture);
    // A flat band no match can find: the matcher's invalid value, the map's
    // smallest, which OpenCV marks with z = 10000 and x and y computed.
    cv::Mat banded = texture.clone();
    banded.rowRange(16, 32).setTo(128);
    CameraFrame band(banded, banded);
    Deliver({&same, &band});

    for (const char* kind : {"zero disparity", "OpenCV's own mark"})
    {
        SCOPED_TRACE(kind);
        auto* frame = static_cast<OmbrixAppFrame*>(app->processingNode->PopOutput(0));
        ASSERT_NE(frame, nullptr);
        double smallest = 0;
        cv::minMaxLoc(frame->disparity, &smallest, nullptr);
        cv::Mat_<cv::Vec3f> reprojected;
        cv::reprojectImageTo3D(frame->disparity, reprojected, qMatrix, true, CV_32F);
        // The first pixel of the kind this frame is for.
        const bool zeroKind = kind[0] == 'z';
        cv::Point pick(-1, -1);
        for (int y = 0; y < kH && pick.x < 0; ++y)
        {
            for (int x = 0; x < kW && pick.x < 0; ++x)
            {
                const float d = frame->disparity(y, x);
                const cv::Vec3f r = reprojected(y, x);
                const bool finite = std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2]);
                if (zeroKind ? (d == 0.0f && !finite) : (d == smallest && smallest < 0 && finite))
                    pick = cv::Point(x, y);
            }
        }
        ASSERT_GE(pick.x, 0) << "the frame holds no pixel of its kind";
        const cv::Vec3f r = reprojected(pick.y, pick.x);
        const std::string expected =
            zeroKind ? std::string("X:0.00mm Y:0.00mm Z:10000.00mm")
                     : QStringLiteral("X:%1mm Y:%2mm Z:10000.00mm")
                           .arg(double(r[0]), 0, 'f', 2)
                           .arg(double(-r[1]), 0, 'f', 2)
                           .toStdString();
        host->rightText.Clear();
        app->depthView->pickX = pick.x;
        app->depthView->pickY = pick.y;
        app->ShowFrame(*frame);
        frame->Release();
        EXPECT_EQ(host->rightText.Texts(), Texts{expected});
    }
}

TEST_F(App, EveryChangeWhileRunningRewritesTheSettingsFile)
{
    Start();
    StereoPropertiesControl* p = app->panel;
    for (int gain : {10, 20, 30, 40, 50})
    {
        p->intManager.setValue(p->gainProperty, gain);
        EXPECT_EQ(SavedInt("AppConfig.Zor.Gain"), gain);
    }
    p->intManager.setValue(p->disparitiesProperty, 7);
    EXPECT_EQ(SavedInt("AppConfig.Ombrix.NumberOfDisparities"), 7);
    p->intManager.setValue(p->speckleWindowSizeProperty, 999);
    EXPECT_EQ(SavedInt("AppConfig.Ombrix.SpeckleWindowSize"), 256) << "written as the panel clamped it";

    // An IMU change rewrites the file too, with the camera values of the panel.
    QFile::remove(OmbrixAppSettings::Get().FilePath());
    p->enumManager.setValue(p->gyroscopeProperty, 3);
    EXPECT_EQ(SavedInt("AppConfig.Zor.Gain"), 50);
}

TEST_F(App, ExportAfterStopWritesTheLastShownCloudBesideTheProgram)
{
    const QDir folder(QCoreApplication::applicationDirPath());
    for (const QString& old : folder.entryList({"OmbrixMesh-*.ply"}))
        QFile::remove(folder.filePath(old));

    host->rightText.Clear();
    app->buttonBarClick(0);
    EXPECT_EQ(host->rightText.Entries(),
              std::vector<RecordingStatusText::Entry>({{"ZOR Camera not calibrated!", "#ff0000"}}));

    Start();
    CameraFrame a(10);
    Deliver({&a});
    app->Update();
    app->Stop();
    host->rightText.Clear();
    app->buttons[0]->click();
    EXPECT_EQ(host->rightText.Texts(), Texts({"Exporting Mesh...", "Exporting Done"}));
    const QStringList written = folder.entryList({"OmbrixMesh-*.ply"});
    ASSERT_EQ(written.size(), 1) << "directly in the program's folder";
    QFile::remove(folder.filePath(written.first()));
    app->buttonBarClick(5);
    EXPECT_EQ(host->rightText.Texts().size(), 2u) << "other ids do nothing";
}

}  // namespace
