#include "ImageProcessingThread.h"

#include <chrono>
#include <thread>

ImageProcessingThread::ImageProcessingThread() : running(false), thread(new SafeThread("ImageProcessingThread")) {}

ImageProcessingThread::~ImageProcessingThread()
{
    StopProcessing();
    delete thread;
}

void ImageProcessingThread::StartProcessing()
{
    if (running)
        return;
    running = true;
    // SafeThread ignores the request while a worker that ended by an exception still
    // reports running; it returns after the new worker has started.
    thread->Start([this] { ThreadMain(); });
}

void ImageProcessingThread::StopProcessing()
{
    if (!running)
        return;
    running = false;
    // Clears the SafeThread's flag and joins: the worker notices within one 5 ms wait
    // or one item, plus OnThreadStop.
    thread->Stop();
}

bool ImageProcessingThread::IsProcessing() const
{
    return running;
}

void ImageProcessingThread::Sleep(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void ImageProcessingThread::ThreadMain()
{
    try
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            OnThreadStart();
        }
        while (running)
            ThreadStep();
        {
            std::lock_guard<std::mutex> lock(mutex);
            OnThreadStop();
        }
    }
    catch (...)
    {
        // A failing stage ends its worker without a report; `running` keeps its value
        // so the owner sees the stage as processing until it stops it.
    }
}
