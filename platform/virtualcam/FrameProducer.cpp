#include "FrameProducer.h"

#include <pthread.h>

#include "FrameBlock.h"
#include "VirtualDevice.h"

namespace zorvirtual {

using Clock = std::chrono::steady_clock;

FrameProducer::FrameProducer(VirtualDevice& d) : device(d), epoch(Clock::now())
{
    thread = std::thread(&FrameProducer::Run, this);
    pthread_setname_np(thread.native_handle(), "vcamFrames");
}

FrameProducer::~FrameProducer()
{
    {
        std::lock_guard<std::mutex> lock(device.Mutex());
        quit = true;
    }
    device.ProducerWake().notify_all();
    thread.join();
}

uint32_t FrameProducer::Ticks(Clock::time_point t) const
{
    // The device clock counts 100 us and wraps like the camera's 32-bit counter.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(t - epoch).count() / 100);
}

void FrameProducer::Run()
{
    FrameBlockWriter writer;
    ImuModel imu;
    std::unique_lock<std::mutex> lock(device.Mutex());
    bool running = false;
    Clock::time_point deadline;
    // The sensor's own frame count: it also counts the frames that were lost.
    uint32_t sensorFrames = 0;
    while (!quit)
    {
        StreamJob job;
        if (!device.ProductionWanted(&job))
        {
            running = false;
            device.ProducerWake().wait(lock);
            continue;
        }
        SensorState sensor = device.TheCamera().Sensor();
        const FrameGeometry geometry = GeometryFromRegisters(sensor.registers);
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(FramePeriodSeconds(sensor.registers, geometry.view.height)));
        if (!running && !writer.Prepared(device.CurrentSettings(), geometry))
        {
            // Scene and window are ready before the sensor's clock starts, so a
            // capture runs at its rate from the first frame instead of losing the
            // frames of the first render. The state is looked at again afterwards.
            const Settings settings = device.CurrentSettings();
            lock.unlock();
            writer.Prepare(settings, geometry);
            lock.lock();
            continue;
        }
        if (!running)
        {
            running = true;
            deadline = Clock::now() + period;
            imu.Restart(Ticks(Clock::now()));
        }
        const uint64_t generation = device.StateGeneration();
        // Register writes during the wait apply to the next frame, as on the sensor.
        if (device.ProducerWake().wait_until(lock, deadline,
                                             [&] { return quit || device.StateGeneration() != generation; }))
            continue;
        const Clock::time_point due = deadline;
        deadline += period;
        ++sensorFrames;
        if (device.Stalled())
            continue;

        sensor = device.TheCamera().Sensor();
        const bool badImu = device.BadImuCount();
        const Settings settings = device.CurrentSettings();
        const uint32_t offset = device.PlaceBlock(job);
        const uint64_t number = device.NextFrameNumber();
        lock.unlock();
        writer.UseScene(settings);
        writer.Write(job, offset, sensor, number, static_cast<uint8_t>(sensorFrames), Ticks(due), imu, badImu);
        lock.lock();
        device.Publish(job, number, offset);
        // The sensor keeps its own pace: frames it made while this one was still
        // being sent (a window first seen mid-stream, a loaded machine) are lost,
        // not sent late.
        const Clock::time_point now = Clock::now();
        while (deadline < now)
        {
            deadline += period;
            ++sensorFrames;
            device.CountLostFrame();
        }
    }
}

}  // namespace zorvirtual
