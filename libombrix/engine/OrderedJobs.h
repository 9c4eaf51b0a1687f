#pragma once
// Depth jobs started one per frame, each on a thread of its own, whose results
// are handed on strictly in the order the jobs were started: a result waits for
// every older one. Only the owner's worker thread touches an OrderedJobs.
#include <cstddef>
#include <deque>
#include <memory>
#include <utility>

#include "AsyncCall.h"

template <typename Result>
class OrderedJobs
{
public:
    using Job = AsyncCall<Result>;
    // The oldest job is joined at once when this many are pending after a start.
    static constexpr size_t kMaxPending = 4;
    // How long one look at the oldest job waits for its result.
    static constexpr int kWaitMs = 5;

    OrderedJobs() = default;
    OrderedJobs(const OrderedJobs&) = delete;
    OrderedJobs& operator=(const OrderedJobs&) = delete;
    // A thread must be joined before its job goes; owners normally EndAll first.
    ~OrderedJobs()
    {
        for (std::unique_ptr<Job>& job : jobs)
            job->Join();
    }

    // Runs work() on a new thread behind every pending job. False when no
    // thread could be started: nothing is pending for it then.
    template <typename Work>
    bool Start(Work work) noexcept
    {
        std::unique_ptr<Job> job;
        try
        {
            job.reset(new Job(std::move(work)));
            jobs.push_back(std::move(job));
            return true;
        }
        catch (...)
        {
            if (job)
                job->Join();
            return false;
        }
    }

    // After a start: with kMaxPending jobs pending the oldest is joined however
    // long it takes; then at most two looks of kWaitMs each at whichever job is
    // the oldest at the time. Each finished one goes to deliver(result).
    template <typename Deliver>
    void Collect(Deliver deliver)
    {
        if (jobs.size() >= kMaxPending)
            DeliverOldest(deliver);
        for (int look = 0; look < 2 && !jobs.empty(); ++look)
        {
            if (jobs.front()->done.TimedWait(kWaitMs))
                DeliverOldest(deliver);
        }
    }

    // Joins the oldest job and hands its result to deliver(result).
    template <typename Deliver>
    void DeliverOldest(Deliver deliver)
    {
        if (jobs.empty())
            return;
        // Out of the list first, so a delivery that throws leaves no joined job behind.
        std::unique_ptr<Job> job = std::move(jobs.front());
        jobs.pop_front();
        job->Join();
        deliver(static_cast<const Result&>(job->result));
    }

    // Joins every pending job, oldest first, and hands each result to discard(result).
    template <typename Discard>
    void EndAll(Discard discard)
    {
        while (!jobs.empty())
            DeliverOldest(discard);
    }

    size_t size() const { return jobs.size(); }
    bool empty() const { return jobs.empty(); }

private:
    std::deque<std::unique_ptr<Job>> jobs;
};
