// The ordered jobs that both depth stages run their frames through.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "OrderedJobs.h"

namespace {

constexpr auto kGenerous = std::chrono::seconds(20);

// A one-way gate the jobs wait at, and a count of the jobs that got past it.
class Gate
{
public:
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    // False when the gate stayed shut for the whole time.
    bool Pass(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [this] { return open; });
    }
    void Finished()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++finished;
        changed.notify_all();
    }
    bool WaitFinished(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kGenerous, [&] { return finished >= count; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int finished = 0;
};

// A job's result is its start number plus one, so a result read before the
// job ended (still 0) shows.
class OrderedJobsTest : public testing::Test
{
protected:
    void SetUp() override { open.Open(); }

    void StartGated(int number, Gate& gate, std::chrono::milliseconds limit = kGenerous)
    {
        ASSERT_TRUE(jobs.Start([number, &gate, limit] {
            gate.Pass(limit);
            gate.Finished();
            return number + 1;
        }));
    }
    void Collect()
    {
        jobs.Collect([this](const int& result) { delivered.push_back(result); });
    }
    // Collects until `count` results came out, or a generous time passed.
    void CollectUntil(size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + kGenerous;
        while (delivered.size() < count && !jobs.empty() && std::chrono::steady_clock::now() < deadline)
            Collect();
    }

    // Before the jobs, which wait at them, so they outlive every job.
    Gate open;
    Gate held;
    OrderedJobs<int> jobs;
    std::vector<int> delivered;
};

TEST_F(OrderedJobsTest, FinishedJobsWaitBehindAnUnfinishedOldestAndLeaveInStartOrder)
{
    StartGated(0, held);
    StartGated(1, open);
    StartGated(2, open);
    ASSERT_TRUE(open.WaitFinished(2));

    Collect();
    EXPECT_TRUE(delivered.empty()) << "only the oldest job is looked at";
    EXPECT_EQ(jobs.size(), 3u);

    held.Open();
    CollectUntil(3);
    EXPECT_EQ(delivered, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(jobs.empty());
}

TEST_F(OrderedJobsTest, OneCollectLooksAtMostTwiceForFinishedWork)
{
    for (int i = 0; i < 3; ++i)
        StartGated(i, open);
    ASSERT_TRUE(open.WaitFinished(3));

    Collect();
    EXPECT_LE(delivered.size(), 2u);
    EXPECT_GE(jobs.size(), 1u);
    CollectUntil(3);
    EXPECT_EQ(delivered, (std::vector<int>{1, 2, 3}));
}

TEST_F(OrderedJobsTest, TheLimitJoinsTheOldestHoweverLongItTakes)
{
    // Far longer than the two short looks; the gate opens only after the join.
    StartGated(0, held, std::chrono::milliseconds(300));
    for (int i = 1; i < 4; ++i)
        StartGated(i, held);
    ASSERT_EQ(jobs.size(), OrderedJobs<int>::kMaxPending);

    Collect();
    EXPECT_EQ(delivered, std::vector<int>{1});
    EXPECT_EQ(jobs.size(), 3u);

    held.Open();
    CollectUntil(4);
    EXPECT_EQ(delivered, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(OrderedJobsTest, EndAllJoinsEveryJobAndDiscardsItsResultInOrder)
{
    for (int i = 0; i < 3; ++i)
        StartGated(i, held, std::chrono::milliseconds(50));

    std::vector<int> discarded;
    jobs.EndAll([&](const int& result) { discarded.push_back(result); });
    EXPECT_EQ(discarded, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(jobs.empty());
    EXPECT_TRUE(delivered.empty());
}

TEST(OrderedJobs, GoingWithJobsStillRunningJoinsThem)
{
    Gate shut;
    {
        OrderedJobs<int> jobs;
        ASSERT_TRUE(jobs.Start([&shut] {
            shut.Pass(std::chrono::milliseconds(50));
            return 1;
        }));
    }
    SUCCEED() << "no thread was left joinable";
}

}  // namespace
