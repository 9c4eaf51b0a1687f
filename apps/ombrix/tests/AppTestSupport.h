/*
 * Lets app code run without a main window by giving it a host whose answers the test controls.
 * Code under test fetches a status text from the host and writes to it, and the test reads back
 * the recorded entries. Each recorder has one mutex for both its entries and its enabled flag, so
 * a test can read while another thread writes.
 */
#pragma once
// Shared by the app's tests: a host that records its status texts. Waits are the
// pipeline tests' condition waits with generous time-outs.
#include <QDockWidget>

#include <memory>
#include <ostream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "AppInterface.h"
#include "PipelineTestSupport.h"

constexpr int kPatienceMs = 60000;

// Keeps every text with its colour; may be written from any thread.
class RecordingStatusText : public StatusBarText
{
public:
    struct Entry
    {
        std::string text;
        std::string color;
        bool operator==(const Entry& o) const { return text == o.text && color == o.color; }
        // Found by GoogleTest through argument-dependent lookup, so a failed comparison prints the
        // text and colour.
        friend void PrintTo(const Entry& e, std::ostream* os) { *os << '"' << e.text << "\" " << e.color; }
    };

    void SetText(const std::string& text) override { SetText(text, "#FFFFFF"); }
    void SetText(const std::string& text, const std::string& color) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Texts set while disabled are dropped, not kept for later; entries recorded before stay.
        if (enabled)
            entries.push_back({text, color});
    }
    void SetVisible(bool) override {}
    void SetEnabled(bool on) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        enabled = on;
    }

    std::vector<Entry> Entries()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
    std::vector<std::string> Texts()
    {
        std::vector<std::string> texts;
        // Entries() takes the lock and returns a copy. Locking here as well would deadlock, as the
        // mutex is not recursive.
        for (const Entry& e : Entries())
            texts.push_back(e.text);
        return texts;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries.clear();
    }

private:
    std::mutex mutex;
    std::vector<Entry> entries;
    bool enabled = true;
};

// What the main window offers an app; docks exist only when asked for.
class FakeHost : public HostEnvironmentInterface
{
public:
    explicit FakeHost(ZORCameraDevice* cameraStage, bool withDocks = false) : camera(cameraStage)
    {
        if (withDocks)
        {
            // Widgets need a running QApplication, so only tests that have one may ask for docks.
            // Otherwise the dock getters return null.
            central = std::make_unique<QDockWidget>();
            right = std::make_unique<QDockWidget>();
            bottom = std::make_unique<QDockWidget>();
        }
    }

    QDockWidget* GetCentralDock() override { return central.get(); }
    QDockWidget* GetRightDock() override { return right.get(); }
    QDockWidget* GetBottomDock() override { return bottom.get(); }
    // Any index other than 0 gives the right text.
    StatusBarText* GetStatusText(int index) override { return index == 0 ? &left : &rightText; }
    ZORCameraDevice* GetCameraDevice() override { return camera; }
    ZORResolutionInfo GetResolution() override { return ZORResolutionInfo{}; }

    // Not owned: the test deletes the camera, and must set this again if it replaces it.
    ZORCameraDevice* camera;
    RecordingStatusText left;
    RecordingStatusText rightText;
    std::unique_ptr<QDockWidget> central;
    std::unique_ptr<QDockWidget> right;
    std::unique_ptr<QDockWidget> bottom;
};
