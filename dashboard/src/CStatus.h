// One text of the main window's status bar: messages arrive from any thread,
// wait in a queue and are shown on the GUI thread, one per 10 ms tick.
#ifndef ZOR_DASHBOARD_CSTATUS_H
#define ZOR_DASHBOARD_CSTATUS_H

#include <QLabel>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "AppInterface.h"

class QStatusBar;

class CStatus : public QLabel, public StatusBarText
{
    Q_OBJECT

public:
    // timeoutMs: how long a shown message stays; 0 keeps it until the next one.
    CStatus(QStatusBar* bar, int timeoutMs);
    ~CStatus() override;

    void SetText(const std::string& text) override;
    void SetText(const std::string& text, const std::string& color) override;
    void SetVisible(bool visible) override;
    void SetEnabled(bool enabled) override;

    // Display tick: shows the oldest queued message, if any.
    void ShowNextMessage();
    // Expiry tick: clears a message that has been shown for timeoutMs.
    void ClearExpiredMessage();

private:
    std::atomic<bool> enabled{true};
    const int timeoutMs;
    std::chrono::steady_clock::time_point expiry;
    QStatusBar* bar;
    // Held only for one append or one take, so a writer on the camera's delivery
    // thread never waits on the GUI.
    std::mutex lock;
    std::deque<std::pair<std::string, std::string>> queue;
};

#endif
