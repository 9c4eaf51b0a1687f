#include "CStatus.h"

#include <QColor>
#include <QStatusBar>
#include <QTimer>

namespace
{
constexpr int kDisplayIntervalMs = 10;
}

CStatus::CStatus(QStatusBar* statusBar, int timeout)
    : QLabel(statusBar), timeoutMs(timeout), bar(statusBar)
{
    setTextFormat(Qt::RichText);
    if (timeoutMs != 0)
    {
        // Checking four times per timeout clears a message between timeoutMs and 1.25 x timeoutMs.
        auto* expiryTimer = new QTimer(this);
        connect(expiryTimer, &QTimer::timeout, this, &CStatus::ClearExpiredMessage);
        expiryTimer->start(timeoutMs / 4);
    }
    auto* displayTimer = new QTimer(this);
    connect(displayTimer, &QTimer::timeout, this, &CStatus::ShowNextMessage);
    displayTimer->start(kDisplayIntervalMs);
}

CStatus::~CStatus() = default;

void CStatus::SetText(const std::string& text)
{
    SetText(text, "#FFFFFF");
}

void CStatus::SetText(const std::string& text, const std::string& color)
{
    if (!enabled.load())
        return;
    std::lock_guard<std::mutex> guard(lock);
    queue.emplace_back(text, color);
}

void CStatus::SetVisible(bool visible)
{
    bar->setVisible(visible);
}

void CStatus::SetEnabled(bool on)
{
    enabled.store(on);
}

void CStatus::ShowNextMessage()
{
    std::pair<std::string, std::string> message;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (queue.empty())
            return;
        message = std::move(queue.front());
        queue.pop_front();
    }
    const QString rgb = QColor(QLatin1String(message.second.c_str())).name();
    // The text goes in unescaped: apps may format their messages with rich-text tags.
    setText(QStringLiteral("<font color=%2>%1</font>").arg(QString::fromStdString(message.first), rgb));
    if (timeoutMs != 0)
        expiry = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

void CStatus::ClearExpiredMessage()
{
    if (timeoutMs != 0 && !text().isEmpty() && std::chrono::steady_clock::now() >= expiry)
        setText(QString());
}
