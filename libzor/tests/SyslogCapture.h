/*
 * Gathers formatted log messages in one process-wide list that a test drains and compares. The
 * macro at the end defines the C logging functions; syslog and __syslog_chk pass their arguments
 * to Capture, which appends one entry, and Take hands the entries over and empties the list. One
 * mutex covers the list and the identity wherever these functions touch them. Priority and options
 * are dropped, so a test sees only the text.
 */
#pragma once
// Captures the system log lines of the library code linked into a test
// program: the program's own definitions take the place of the C library's.
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace syslogcapture {

// Built on first use, so a log call during static initialization finds it ready.
inline std::mutex& Mutex()
{
    static std::mutex mutex;
    return mutex;
}

inline std::vector<std::string>& Lines()
{
    static std::vector<std::string> lines;
    return lines;
}

// Returned without locking, while openlog writes it under Mutex(); a reader must not race with
// that call.
inline std::string& Identity()
{
    static std::string identity;
    return identity;
}

inline void Capture(const char* format, va_list args)
{
    // vsnprintf cuts longer messages to 511 characters plus the terminator.
    char text[512];
    // Formatting needs no shared state, so it stays outside the lock.
    std::vsnprintf(text, sizeof(text), format, args);
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().emplace_back(text);
}

inline std::vector<std::string> Take()
{
    std::lock_guard<std::mutex> lock(Mutex());
    std::vector<std::string> lines;
    // Swapping returns and clears under one lock, so no line logged by another thread falls
    // between the two.
    lines.swap(Lines());
    return lines;
}

}  // namespace syslogcapture

// Define once per program.
#define ZOR_CAPTURE_SYSLOG                                                               \
    extern "C" {                                                                         \
    void openlog(const char* identity, int, int)                                        \
    {                                                                                    \
        std::lock_guard<std::mutex> lock(syslogcapture::Mutex());                        \
        syslogcapture::Identity() = identity ? identity : "";                            \
    }                                                                                    \
    void closelog() {}                                                                   \
    void syslog(int, const char* format, ...)                                            \
    {                                                                                    \
        va_list args;                                                                    \
        va_start(args, format);                                                          \
        syslogcapture::Capture(format, args);                                            \
        va_end(args);                                                                    \
    }                                                                                    \
    void __syslog_chk(int, int, const char* format, ...)                                 \
    {                                                                                    \
        va_list args;                                                                    \
        va_start(args, format);                                                          \
        syslogcapture::Capture(format, args);                                            \
        va_end(args);                                                                    \
    }                                                                                    \
    }
