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
    // No colour: the skin's text colour, looked up when shown (on the GUI thread).
    SetText(text, std::string());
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
    // White on the light skin's grey bar cannot be read, so the default follows the
    // palette: the light skin's text colour, white in the dark skin.
    const QColor color = message.second.empty() ? palette().color(foregroundRole())
                                                : QColor(QLatin1String(message.second.c_str()));
    const QString rgb = color.name();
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
