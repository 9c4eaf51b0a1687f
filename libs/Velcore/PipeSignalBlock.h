#pragma once
// A reader that leaves a pipe raises SIGPIPE in the writing thread, whose
// default ends the process. Blocked for the scope of a write, and a SIGPIPE
// that the write raised is taken back before the mask is restored, so the
// caller's disposition never matters; EPIPE then reports the failed write.
#include <cerrno>
#include <csignal>
#include <ctime>

#include <pthread.h>

namespace Velcore
{

class PipeSignalBlock
{
public:
    PipeSignalBlock()
    {
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigset_t pending;
        wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &saved);
    }
    ~PipeSignalBlock()
    {
        const int savedErrno = errno;
        sigset_t pending;
        if (!wasPending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1)
        {
            const timespec noWait{0, 0};
            while (sigtimedwait(&pipeOnly, nullptr, &noWait) < 0 && errno == EINTR)
            {
            }
        }
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        errno = savedErrno;
    }
    PipeSignalBlock(const PipeSignalBlock&) = delete;
    PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

private:
    sigset_t pipeOnly;
    sigset_t saved;
    bool wasPending = false;
};

}  // namespace Velcore
