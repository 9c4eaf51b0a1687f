#pragma once
// The app in a host with docks, over the recording stand-in for libZOR; Init
// reads the settings file beside the program as it is when Build runs.
#include <gtest/gtest.h>

#include <memory>

#include "AppTestSupport.h"
#include "FakeZOR.h"
#include "OmbrixApp.h"
#include "OmbrixAppSettings.h"
#include "OmbrixProcessingNode.h"
#include "ZORCameraDevice.h"

class OpenedApp : public OmbrixApp
{
public:
    using OmbrixApp::panel;
    using OmbrixApp::processingNode;
    using OmbrixApp::ShowFrame;
};

class AppInHost : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (app)
            app->Stop();
        app.reset();
        host.reset();
        camera.reset();
    }

    void Build()
    {
        fakezor::Reset();
        // The process-wide settings start from the defaults again.
        OmbrixAppSettings& settings = OmbrixAppSettings::Get();
        settings = OmbrixAppSettings(settings.FilePath());
        camera = std::make_unique<ZORCameraDevice>(0, 64, 48, 30.0f);
        ASSERT_TRUE(camera->IsOpen());
        host = std::make_unique<FakeHost>(camera.get(), true);
        app = std::make_unique<OpenedApp>();
        app->Init(host.get());
    }

    std::unique_ptr<ZORCameraDevice> camera;
    std::unique_ptr<FakeHost> host;
    std::unique_ptr<OpenedApp> app;
};
