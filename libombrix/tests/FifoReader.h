#pragma once
// The reading side of a FIFO or pipe for tests of writers: its end is open
// before any writer comes, it takes a given number of bytes on a thread of its own and
// then leaves, closing its end.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <thread>

class FifoReader
{
public:
    FifoReader(const std::string& path, size_t bytes)
    {
        // Opening without a writer must not wait; a write end kept here lets
        // the reads wait for data instead of seeing end-of-file before the
        // writer has come.
        readEnd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        keepEnd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (readEnd >= 0)
            fcntl(readEnd, F_SETFL, fcntl(readEnd, F_GETFL) & ~O_NONBLOCK);
        reader = std::thread([this, bytes] { Read(bytes); });
    }
    // A pipe's two ends, taken over: the write end is kept until the reader left.
    FifoReader(int pipeReadEnd, int pipeWriteEnd, size_t bytes) : readEnd(pipeReadEnd), keepEnd(pipeWriteEnd)
    {
        reader = std::thread([this, bytes] { Read(bytes); });
    }
    ~FifoReader() { Join(); }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    bool IsOpen() const { return readEnd >= 0 && keepEnd >= 0; }
    // A forked writer closes this inherited end, or it would read itself.
    int ReadEnd() const { return readEnd; }
    // Waits for the reader to leave; what it took.
    const std::string& Received()
    {
        Join();
        return received;
    }

private:
    void Read(size_t bytes)
    {
        while (readEnd >= 0 && received.size() < bytes)
        {
            pollfd p{readEnd, POLLIN, 0};
            // Generous: a writer that never comes must not keep the test for ever.
            if (poll(&p, 1, 60 * 1000) <= 0)
                break;
            char buffer[4096];
            const size_t want = bytes - received.size() < sizeof buffer ? bytes - received.size() : sizeof buffer;
            const ssize_t n = read(readEnd, buffer, want);
            if (n <= 0)
                break;
            received.append(buffer, static_cast<size_t>(n));
        }
        if (readEnd >= 0)
            close(readEnd);
    }
    void Join()
    {
        if (reader.joinable())
            reader.join();
        if (keepEnd >= 0)
            close(keepEnd);
        keepEnd = -1;
    }

    int readEnd = -1;
    int keepEnd = -1;
    std::string received;
    std::thread reader;
};
