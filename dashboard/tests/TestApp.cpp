// A test app: records every call the host makes into it and, when it needs the
// camera, runs the camera stage in a pipeline of its own like a real app.
#include <QObject>

#include <atomic>

#include "AppInterface.h"
#include "ImageProcessingPipeline.h"
#include "TestAppProbe.h"
#include "ZORCameraDevice.h"

// TEST_APP_NAME and TEST_APP_NEEDS_CAMERA are not set here, so one source can yield several
// different apps. Listing TestAppProbe in Q_INTERFACES is what lets the fixture reach it with
// qobject_cast from the plugin's root object.
class TestApp : public QObject, public AppInterface, public TestAppProbe
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.zorvu.test.App")
    Q_INTERFACES(AppInterface TestAppProbe)

public:
    void Init(HostEnvironmentInterface* hostEnvironment) override
    {
        Note("Init");
        AppInterface::Init(hostEnvironment);
    }
    bool IsCameraRequired() override
    {
        Note("IsCameraRequired");
        return TEST_APP_NEEDS_CAMERA;
    }
    QString GetName() override
    {
        Note("GetName");
        return QStringLiteral(TEST_APP_NAME);
    }
    QString GetVersion() override
    {
        Note("GetVersion");
        return QStringLiteral("1.0.80.20");
    }
    QString GetDescription() override
    {
        Note("GetDescription");
        return QStringLiteral("Test app " TEST_APP_NAME);
    }
    QIcon GetIcon() override
    {
        Note("GetIcon");
        return QIcon();
    }
    void Start() override
    {
        Note("Start");
        host->GetStatusText(1)->SetText("written during Start by " TEST_APP_NAME);
        if (TEST_APP_NEEDS_CAMERA)
        {
            // The stage goes in before the pipeline starts and comes out after it has stopped, so
            // each Start finds a pipeline without it and can add it again.
            pipeline.AddNode(host->GetCameraDevice());
            pipeline.Start();
        }
        running = true;
    }
    void Stop() override
    {
        Note("Stop");
        if (TEST_APP_NEEDS_CAMERA)
        {
            pipeline.Stop();
            // The host owns the camera stage: it must never be deleted with the pipeline.
            pipeline.RemoveNode(host->GetCameraDevice());
        }
        running = false;
    }
    bool IsRunning() override { return running; }
    void Update() override
    {
        ++updates;
        if (TEST_APP_NEEDS_CAMERA)
        {
            // Empties the queue until PopOutput gives null. Each popped item is released here
            // because nothing else in the app takes it over.
            while (NodeData* item = host->GetCameraDevice()->PopOutput(0))
                item->Release();
        }
    }
    bool HandleEvent(QEvent*) override
    {
        // The event itself is not examined; the answer is whatever SetConsumeKeys last set.
        Note("HandleEvent");
        return consumeKeys;
    }

    void SetObserver(Observer o) override { observer = std::move(o); }
    void SetConsumeKeys(bool consume) override { consumeKeys = consume; }
    int UpdateCount() override { return updates; }

private:
    // Calls the observer directly on the caller's thread, before the noted method does its work.
    // The fixture depends on this to see whether the app mutex is held during the call.
    // SetObserver(nullptr) leaves the observer empty, and then nothing is reported.
    void Note(const char* call)
    {
        if (observer)
            observer(QStringLiteral(TEST_APP_NAME), QString::fromLatin1(call));
    }

    Observer observer;
    ImageProcessingPipeline pipeline;
    bool running = false;
    bool consumeKeys = false;
    // Atomic, so a test can read the count while another thread is inside Update.
    std::atomic<int> updates{0};
};

#include "TestApp.moc"
