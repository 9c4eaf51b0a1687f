// The pipeline framework's rules, shown with a generator stage, a consumer that
// can be stalled, and stages that only record what the pipeline asks of them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ImageProcessingNodeWithThread.h"
#include "ImageProcessingPipeline.h"
#include "PipelineTestSupport.h"
#include "ObjectCache.h"
#include "ProcessingTimer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Items point to their pool and the pool stores items, so one of the two has to be declared ahead.
// For the same reason Item::Release is defined after ItemPool.
class ItemPool;

// The payload that travels through the queues. It knows its pool, so whoever holds it last can
// give it back through Release without knowing where it came from.
class Item final : public NodeData
{
public:
    void Release() override;

    ItemPool* pool = nullptr;
    int id = 0;
    std::atomic<bool> held{false};  // between Get and Release
};

// A fixed pool that counts what it hands out and what comes back.
class ItemPool
{
public:
    // Every item is made here, before any stage runs; Get and Release then only pass the same
    // objects around.
    explicit ItemPool(int size) : cache(size)
    {
        int next = 0;
        cache.CreateObjects([&] {
            auto* item = new Item;
            item->pool = this;
            item->id = next++;
            return item;
        });
    }
    ~ItemPool()
    {
        cache.DestroyObjects([](Item* item) { delete item; });
    }

    Item* Get()
    {
        // An exhausted pool yields null, which is neither marked nor counted, so taken counts real
        // items.
        Item* item = cache.Get();
        if (item)
        {
            item->held = true;
            ++taken;
        }
        return item;
    }
    // Reads two counters one after the other, so while workers run the result is a snapshot; it is
    // exact once they have stopped.
    int InUse() const { return taken - released; }

    ObjectCache<Item> cache;
    std::atomic<int> taken{0};
    std::atomic<int> released{0};
    std::atomic<int> doubleReleases{0};
};

// The flag and the counter change before the item goes back, because another thread may take it
// the moment the cache has it. Clearing held later could wipe the new holder's mark, and counting
// later could make InUse count one item twice. A second release shows up because held is already
// false by then.
void Item::Release()
{
    if (!held.exchange(false))
        ++pool->doubleReleases;
    ++pool->released;
    pool->cache.Release(this);
}

// A source stage: each step takes an item from its pool and queues it; a refused
// item goes straight back to the pool.
class Generator : public ImageProcessingNodeWithThread
{
public:
    explicit Generator(ItemPool& pool) : pool(pool) { name = "Generator"; }
    // Stops the worker while this class's members still exist. Left to the base destructor, the
    // worker could still be in Process, using counters that are gone.
    ~Generator() override { StopProcessing(); }

    void Close() override {}
    void Process(NodeData* item) override
    {
        if (item != nullptr)
            ++nonNullInputs;
        ++steps;
        if (Item* made = pool.Get())
        {
            // A successful push passes the item on to the consuming side. After a refusal it still
            // belongs to this stage, which must release it or the pool would slowly run dry.
            if (PushOutput(made))
                ++pushed;
            else
            {
                ++refused;
                made->Release();
            }
        }
        // Keeps the generator from taking a whole core on a loaded machine.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    ItemPool& pool;
    std::atomic<int> steps{0}, pushed{0}, refused{0}, nonNullInputs{0};
};

// A consumer whose Process can be held at a gate, and optionally takes a while.
class Consumer : public ImageProcessingNodeWithThread
{
public:
    explicit Consumer(int delayMs = 0) : delayMs(delayMs) { name = "Consumer"; }
    ~Consumer() override
    {
        // The gate must open first: a worker blocked in it would never finish, and stopping would
        // wait for it for ever.
        SetGate(true);
        StopProcessing();
    }

    void SetGate(bool open) { gate.Set(open); }

    void Close() override {}
    void Process(NodeData* item) override
    {
        // Raised before the gate, so a test that reads 1 here knows the worker has taken an item
        // and is at the gate or past it.
        ++holding;
        // An item that is no longer marked as held went back to its pool while it was still on its
        // way here.
        if (item != nullptr && !static_cast<Item*>(item)->held)
            ++releasedTooEarly;
        gate.Pass();
        if (delayMs > 0)
            Sleep(delayMs);
        if (item == nullptr)
            ++nullItems;
        ++processed;
        --holding;
    }

    // Makes the protected link visible, so tests can check how the pipeline wired the stages.
    ImageProcessingNode* Input() const { return inputNode; }

    const int delayMs;
    std::atomic<int> processed{0}, holding{0}, nullItems{0}, releasedTooEarly{0};

private:
    Gate gate;
};

// A stage that only writes what is done to it into a journal.
class RecordingNode : public ImageProcessingNode
{
public:
    RecordingNode(const std::string& stageName, std::vector<std::string>* journal) : journal(journal)
    {
        name = stageName;
    }
    ~RecordingNode() override { journal->push_back("delete " + name); }

    void Start() override { journal->push_back("start " + name); }
    void Stop() override { journal->push_back("stop " + name); }
    void Close() override { journal->push_back("close " + name); }
    void Process(NodeData*) override {}

    ImageProcessingNode* Input() const { return inputNode; }

private:
    std::vector<std::string>* journal;
};

TEST(ImageProcessingNode, QueueOf32HoldsAtMost31AndRefusesWithoutWaiting)
{
    std::vector<std::string> journal;
    RecordingNode node("A", &journal);
    // 40 items for 33 requests, so none of the pointers below is null.
    ItemPool pool(40);
    std::vector<Item*> items;
    for (int i = 0; i < 33; ++i)
        items.push_back(pool.Get());

    for (int i = 0; i < 31; ++i)
        ASSERT_TRUE(node.PushOutput(items[i])) << "push " << i;
    const auto before = Clock::now();
    // The 32nd item meets a full queue. The five seconds are a wide limit for slow machines; a
    // push that waited for room would stay far longer, as nobody pops.
    EXPECT_FALSE(node.PushOutput(items[31]));
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(node.GetOutputSize(), 31);

    // One pop makes room for exactly one push: item 31 fits, item 32 is refused again. Getting
    // items 0 and then 1 shows that the oldest comes out first.
    EXPECT_EQ(node.PopOutput(0), items[0]);
    EXPECT_TRUE(node.PushOutput(items[31]));
    EXPECT_FALSE(node.PushOutput(items[32]));
    EXPECT_EQ(node.PopOutput(0), items[1]);

    node.ClearOutput();
    EXPECT_EQ(node.GetOutputSize(), 0);
    EXPECT_EQ(pool.released, 0) << "clearing drops pointers, it releases nothing";
    // The queue held just pointers, so the test still owns all 33 items, popped, cleared and
    // refused alike.
    for (Item* item : items)
        item->Release();
}

TEST(ImageProcessingNode, PopWaitsUpToItsTimeout)
{
    std::vector<std::string> journal;
    RecordingNode node("A", &journal);
    ItemPool pool(1);
    Item* item = pool.Get();

    EXPECT_EQ(node.PopOutput(0), nullptr);

    auto start = Clock::now();
    EXPECT_EQ(node.PopOutput(100), nullptr);
    // Ten milliseconds below the requested 100, to leave room for coarse timers.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(90));

    std::thread pusher([&] {
        // The delay lets the pop below start waiting on an empty queue, so it has to be woken by
        // the push.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        node.PushOutput(item);
    });
    // Generous: on a loaded machine the pusher may come late, and the pop must still see it.
    EXPECT_EQ(node.PopOutput(20000), item);
    pusher.join();
    item->Release();
}

TEST(ProcessingTimer, AveragesOnlyOnceEnoughSamplesWereTaken)
{
    ProcessingTimer timer;
    timer.Reset();
    auto measure = [&](int ms) {
        timer.Begin();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        timer.End();
    };
    for (int i = 0; i < 9; ++i)
        measure(20);
    EXPECT_EQ(timer.GetAverage(10), 0.0) << "9 of 10 samples: the previous average, none yet";

    measure(20);
    const double first = timer.GetAverage(10);
    // Whole-millisecond clock: each 20 ms sleep measures at least 19 ms.
    EXPECT_GE(first, 19.0);
    EXPECT_LT(first, 5000.0);

    // Had the old sum gone on, 11 samples would now give about (10 * 20 + 1) / 11 = 18.3 ms in
    // place of the first average.
    measure(1);
    EXPECT_EQ(timer.GetAverage(10), first) << "a new sum was started; 1 sample keeps the old average";

    ProcessingTimer fresh;
    EXPECT_EQ(fresh.GetAverage(0), 0.0) << "0 samples with nothing measured never divides by zero";
}

TEST(ImageProcessingPipeline, StartsAndStopsLastToFirstAndClosesBeforeDeleting)
{
    std::vector<std::string> journal;
    ItemPool pool(1);
    Item* stale = pool.Get();
    {
        // The inner block destroys the pipeline before the journal is compared, so the close and
        // delete entries are in it.
        ImageProcessingPipeline pipeline;
        auto* a = new RecordingNode("A", &journal);
        auto* b = new RecordingNode("B", &journal);
        auto* c = new RecordingNode("C", &journal);
        pipeline.AddNode(a);
        pipeline.AddNode(b);
        pipeline.AddNode(c);
        EXPECT_EQ(a->Input(), nullptr);
        EXPECT_EQ(b->Input(), a);
        EXPECT_EQ(c->Input(), b);

        // Queued before the start, so the empty queue below can come only from Start. The same
        // item is queued again later without a release in between, because emptying a queue leaves
        // it with the test.
        ASSERT_TRUE(b->PushOutput(stale));
        EXPECT_FALSE(pipeline.IsRunning());
        pipeline.Start();
        EXPECT_TRUE(pipeline.IsRunning());
        EXPECT_EQ(b->GetOutputSize(), 0) << "start empties every queue";

        ASSERT_TRUE(a->PushOutput(stale));
        pipeline.Stop();
        EXPECT_FALSE(pipeline.IsRunning());
        EXPECT_EQ(a->GetOutputSize(), 0) << "stop empties every queue";
        EXPECT_EQ(pool.released, 0) << "emptied queues release nothing";
    }
    // The last stage starts first, so each consumer is ready before its producer. On destruction a
    // stage is closed and deleted before the one it reads from is touched.
    const std::vector<std::string> expected = {"start C",  "start B", "start A",  "stop C",
                                               "stop B",   "stop A",  "close C",  "delete C",
                                               "close B",  "delete B", "close A", "delete A"};
    EXPECT_EQ(journal, expected);
    stale->Release();
}

TEST(ImageProcessingPipeline, ClearDeletesHeldStagesButKeepsRunningFlag)
{
    std::vector<std::string> journal;
    ImageProcessingPipeline pipeline;
    pipeline.AddNode(new RecordingNode("A", &journal));
    pipeline.AddNode(new RecordingNode("B", &journal));
    pipeline.Start();
    // Drops the two start entries, so what follows is the work of Clear alone. The comparison then
    // also shows that Clear stops no stage.
    journal.clear();
    pipeline.Clear();
    EXPECT_EQ(journal, (std::vector<std::string>{"close B", "delete B", "close A", "delete A"}));
    EXPECT_TRUE(pipeline.IsRunning());
    EXPECT_EQ(pipeline.GetLastNode(), nullptr);
    EXPECT_EQ(pipeline.GetNode(0), nullptr);
}

TEST(ImageProcessingPipeline, RemovalRelinksNeighboursAndNeverDeletes)
{
    // One removal and the links it must leave. In the middle case, removing 1 of 0, 1, 2 leaves 0
    // without input and 2 reading from 0, while the removed stage still points to 0.
    struct Case
    {
        int stages;
        int remove;                 // index, or -1 for a stage not held
        std::vector<int> inputs;    // input of each remaining stage, by original index (-1: none)
        int removedInput;           // input left on the removed stage
    };
    const Case cases[] = {
        {3, 0, {-1, 1}, -1},   // first of several: the second loses its input
        {3, 1, {-1, 0}, 0},    // middle: the third reads from the first
        {3, 2, {-1, 0}, 1},    // last: no relinking
        {1, 0, {}, -1},        // the only stage
        {3, -1, {-1, 0, 1}, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("stages " + std::to_string(c.stages) + " remove " + std::to_string(c.remove));
        // Declared before the pipeline and the outsider, because the destructors of both sides
        // write to it at the end of each round.
        std::vector<std::string> journal;
        ImageProcessingPipeline pipeline;
        std::vector<RecordingNode*> nodes;
        for (int i = 0; i < c.stages; ++i)
        {
            nodes.push_back(new RecordingNode(std::to_string(i), &journal));
            pipeline.AddNode(nodes.back());
        }
        RecordingNode outsider("outsider", &journal);
        RecordingNode* removed = c.remove >= 0 ? nodes[c.remove] : &outsider;

        pipeline.RemoveNode(removed);
        EXPECT_FALSE(pipeline.ContainsNode(removed));
        EXPECT_TRUE(journal.empty()) << "removal neither closes nor deletes";

        std::vector<RecordingNode*> rest;
        for (RecordingNode* n : nodes)
            if (n != removed)
                rest.push_back(n);
        // Guards the loop below, which indexes the expected inputs by position.
        ASSERT_EQ(rest.size(), c.inputs.size());
        for (size_t i = 0; i < rest.size(); ++i)
        {
            EXPECT_EQ(pipeline.GetNode(static_cast<unsigned>(i)), rest[i]);
            ImageProcessingNode* want = c.inputs[i] < 0 ? nullptr : nodes[c.inputs[i]];
            EXPECT_EQ(rest[i]->Input(), want) << "stage " << i;
        }
        // An index just past the last stage gives null, also for the pipeline that has become
        // empty.
        EXPECT_EQ(pipeline.GetNode(static_cast<unsigned>(rest.size())), nullptr);
        EXPECT_EQ(pipeline.GetLastNode(), rest.empty() ? nullptr : rest.back());
        ImageProcessingNode* wantRemovedInput = c.removedInput < 0 ? nullptr : nodes[c.removedInput];
        EXPECT_EQ(removed->Input(), wantRemovedInput);
        // A removed stage belongs to the caller again and must be deleted here. The outsider lives
        // on the stack and must not be.
        if (removed != &outsider)
            delete removed;
    }
}

TEST(ImageProcessingPipeline, StalledConsumerBoundsItemsAndTheProducerNeverWaits)
{
    // At most 33 items are in use at once, so 40 never run out and a refusal always means a full
    // queue. The pool comes before the pipeline because the stages use it until they are deleted.
    ItemPool pool(40);
    auto* generator = new Generator(pool);
    auto* consumer = new Consumer;
    // Shut before the start, so the very first item already gets stuck in the consumer.
    consumer->SetGate(false);
    ImageProcessingPipeline pipeline;
    pipeline.AddNode(generator);
    pipeline.AddNode(consumer);
    pipeline.Start();
    EXPECT_TRUE(generator->IsProcessing());
    EXPECT_TRUE(consumer->IsProcessing());

    // The generator keeps stepping while its queue is full: every refused item goes
    // back to the pool at once.
    ASSERT_TRUE(WaitFor([&] { return generator->refused >= 200; }));
    EXPECT_EQ(generator->GetOutputSize(), 31);
    EXPECT_EQ(consumer->holding, 1);
    EXPECT_GE(pool.InUse(), 32);
    EXPECT_LE(pool.InUse(), 33) << "31 queued, 1 held by the consumer, at most 1 on its way back";

    consumer->SetGate(true);
    // 200 is far more than the 32 items that were stuck, so new ones must have passed through the
    // queue.
    ASSERT_TRUE(WaitFor([&] { return consumer->processed >= 200; }));
    // The counters are compared after this, when no worker can change them any more.
    pipeline.Stop();
    EXPECT_FALSE(generator->IsProcessing());
    EXPECT_FALSE(consumer->IsProcessing());
    EXPECT_EQ(generator->GetOutputSize(), 0);

    EXPECT_EQ(generator->nonNullInputs, 0) << "a stage without input processes null items";
    EXPECT_EQ(consumer->nullItems, 0);
    EXPECT_EQ(consumer->releasedTooEarly, 0) << "an item is released only after it was processed";
    EXPECT_EQ(pool.doubleReleases, 0);
    // Every item taken out of a queue was released exactly once, and every refused one.
    EXPECT_EQ(pool.released, consumer->processed + generator->refused);
    EXPECT_EQ(pool.taken, generator->pushed + generator->refused);
}

TEST(ImageProcessingPipeline, StageReportsAverageProcessingTime)
{
    ItemPool pool(40);
    auto* generator = new Generator(pool);
    auto* consumer = new Consumer(10);
    ImageProcessingPipeline pipeline;
    pipeline.AddNode(generator);
    pipeline.AddNode(consumer);
    EXPECT_EQ(consumer->GetAverageProcessingTime(10), 0.0);
    pipeline.Start();
    // One more than the 10 samples asked for: the count rises inside Process, so the 10th item may
    // still be being timed when it reads 10.
    ASSERT_TRUE(WaitFor([&] { return consumer->processed >= 11; }));
    const double average = consumer->GetAverageProcessingTime(10);
    // One below the 10 ms delay, as a clock of whole milliseconds can come out one short. The
    // upper limit only has to hold on a very slow machine.
    EXPECT_GE(average, 9.0);
    EXPECT_LT(average, 10000.0);
    pipeline.Stop();
}

TEST(ImageProcessingPipeline, DestroyingARunningPipelineStopsItsWorkers)
{
    ItemPool pool(40);
    {
        // No Stop before the block ends, so the destructor meets two running workers. The
        // generator uses the pool by reference until its worker has ended, which is why the pool
        // is declared outside.
        ImageProcessingPipeline pipeline;
        auto* generator = new Generator(pool);
        auto* consumer = new Consumer;
        pipeline.AddNode(generator);
        pipeline.AddNode(consumer);
        pipeline.Start();
        ASSERT_TRUE(WaitFor([&] { return consumer->processed >= 10; }));
    }
    // The workers were joined before their stages went; the queued items were
    // dropped, not released, and stay with the pool.
    EXPECT_LE(pool.InUse(), 33);
}

// A worker stage without input whose hooks can be made to throw.
class Thrower : public ImageProcessingNodeWithThread
{
public:
    // Names the hook that throws; kNone gives a stage that runs normally.
    enum Where { kNone, kStart, kProcess, kStop };
    explicit Thrower(Where where) : where(where) {}
    ~Thrower() override { StopProcessing(); }

    void Close() override {}
    void OnThreadStart() override
    {
        // Counted before the throw, so failed starts count as well.
        ++starts;
        if (where == kStart)
            throw std::runtime_error("start failed");
    }
    void Process(NodeData*) override
    {
        // The count comes first in the condition and so advances in every mode. Just the third
        // call throws: after a restart the count goes on from 4 and the worker keeps running.
        if (++processes == 3 && where == kProcess)
            throw std::runtime_error("process failed");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    void OnThreadStop() override
    {
        ++stops;
        if (where == kStop)
            throw std::runtime_error("stop failed");
    }

    // Asks the thread itself, whereas IsProcessing reports a flag. The two differ once an
    // exception has ended the worker.
    bool WorkerRuns() const { return thread->IsRunning(); }
    // Tries the lock from the test's thread and gives it back at once. After the worker has ended,
    // a false would mean the exception left it locked.
    bool MutexFree()
    {
        if (!mutex.try_lock())
            return false;
        mutex.unlock();
        return true;
    }

    const Where where;
    std::atomic<int> starts{0}, processes{0}, stops{0};
};

TEST(ImageProcessingThread, StartsOneWorkerAndStopOfAnIdleStageDoesNothing)
{
    Thrower stage(Thrower::kNone);
    // Nothing was started yet, so this must return without waiting for a thread.
    stage.StopProcessing();
    EXPECT_FALSE(stage.IsProcessing());

    stage.StartProcessing();
    // The second call finds a worker and adds none, which the single start counted below confirms.
    stage.StartProcessing();
    EXPECT_TRUE(stage.IsProcessing());
    ASSERT_TRUE(WaitFor([&] { return stage.processes > 5; }));
    stage.StopProcessing();
    EXPECT_FALSE(stage.IsProcessing());
    EXPECT_EQ(stage.starts, 1);
    EXPECT_EQ(stage.stops, 1);
}

TEST(ImageProcessingThread, ExceptionInAHookEndsTheWorkerQuietly)
{
    for (Thrower::Where where : {Thrower::kStart, Thrower::kProcess})
    {
        SCOPED_TRACE(where == Thrower::kStart ? "OnThreadStart" : "Process");
        Thrower stage(where);
        stage.StartProcessing();
        ASSERT_TRUE(WaitFor([&] { return !stage.WorkerRuns(); }));
        EXPECT_TRUE(stage.IsProcessing()) << "the flag keeps its value";
        EXPECT_TRUE(stage.MutexFree());
        EXPECT_EQ(stage.stops, 0) << "no further hook after the exception";
        // A failed start never gets to Process; a failing Process is called no more after its
        // third call.
        EXPECT_EQ(stage.processes, where == Thrower::kStart ? 0 : 3);

        stage.StartProcessing();
        EXPECT_FALSE(stage.WorkerRuns()) << "no restart until the ended thread is joined";
        EXPECT_EQ(stage.starts, 1);

        // Joins the ended thread and clears the flag, which makes the next start possible. In the
        // kStart case that second worker throws again, but its start has been counted by then.
        stage.StopProcessing();
        EXPECT_FALSE(stage.IsProcessing());
        stage.StartProcessing();
        EXPECT_TRUE(WaitFor([&] { return stage.starts == 2; }));
        stage.StopProcessing();
    }

    // Here the exception comes while the worker is already on its way out, so StopProcessing must
    // still return and leave the stage ready for another start.
    Thrower stage(Thrower::kStop);
    stage.StartProcessing();
    ASSERT_TRUE(WaitFor([&] { return stage.processes > 0; }));
    stage.StopProcessing();
    EXPECT_EQ(stage.stops, 1);
    EXPECT_FALSE(stage.IsProcessing());
    EXPECT_TRUE(stage.MutexFree());
    stage.StartProcessing();
    EXPECT_TRUE(WaitFor([&] { return stage.processes > 0 && stage.starts == 2; }));
    stage.StopProcessing();
}

}  // namespace
