// Frame production cost of the virtual camera: the CPU time of its frame thread
// per frame while it streams 752 x 480 at the sensor's top rate through the USB
// layer, against the frame interval (target below 10 % of one core) and a copy
// of one block.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BenchHarness.h"
#include "LinuxUsbDevice.h"
#include "VirtualCamera.h"

namespace {

// CPU seconds the thread of that name has used, -1 when there is none.
double ThreadCpuSeconds(const std::string& name)
{
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr)
        return -1;
    double seconds = -1;
    while (dirent* entry = ::readdir(dir))
    {
        std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(task + "/comm");
        std::string threadName;
        if (!std::getline(comm, threadName) || threadName != name)
            continue;
        std::ifstream statFile(task + "/stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        // Fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 1; i <= 13 && rest >> field; ++i)
        {
            if (i == 12)
                utime = std::strtoull(field.c_str(), nullptr, 10);
            if (i == 13)
                stime = std::strtoull(field.c_str(), nullptr, 10);
        }
        seconds = double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
    }
    ::closedir(dir);
    return seconds;
}

}  // namespace

int main()
{
    ::setenv("ZOR_VIRTUAL_CAMERA", "1", 0);
    std::unique_ptr<zor::UsbDevice> usb(zor::CreateUsbDevice());
    if (!usb->Open(0x04B4, 0xA1E0))
    {
        std::fprintf(stderr, "the virtual camera did not open\n");
        return 1;
    }
    auto reg = [&](uint16_t address, uint16_t value) {
        usb->ControlTransfer(0x40, 0xD2, value, address, nullptr, 0, 1000);
    };
    // 752 x 480 at its highest rate: 4 rows of frame budget, exposure at 50 %.
    const int frameRows = 4, exposureRows = 2;
    usb->SetFrameSize(752 * 480);
    usb->StartStreaming();
    reg(0x01, 1);
    reg(0x02, 4);
    reg(0x04, 752);
    reg(0x03, 480);
    reg(0x05, 600);
    reg(0x0D, 0x30);
    reg(0x0B, exposureRows);
    reg(0x06, frameRows - exposureRows);
    reg(0x35, 16);
    usb->ControlTransfer(0x40, 0xD7, 1, 0, nullptr, 0, 1000);
    const double interval = ((480 + frameRows + 1.5) * (752 + 600) + 8) / 30e6;

    // The first frame waits for the scene's rendering; that is not per-frame cost.
    for (int i = 0; i < 3; ++i)
        while (usb->WaitBuffer() == nullptr)
        {
        }
    const uint64_t framesBefore = zorvirtual::FramesProduced();
    const double cpuBefore = ThreadCpuSeconds("vcamFrames");
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<uint8_t> copy(1024 + 2 * 752 * 480);
    double copySeconds = 0;
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(4))
    {
        zor::UsbBuffer* b = usb->WaitBuffer();
        if (b != nullptr && copySeconds == 0)
            copySeconds = bench::MedianSeconds([&] { std::memcpy(copy.data(), b->data, b->length); });
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = ThreadCpuSeconds("vcamFrames") - cpuBefore;
    const uint64_t frames = zorvirtual::FramesProduced() - framesBefore;
    usb->ControlTransfer(0x40, 0xD8, 0, 0, nullptr, 0, 1000);
    usb->StopStreaming();
    usb->Close();
    if (frames == 0 || cpuBefore < 0)
    {
        std::fprintf(stderr, "no frames were produced\n");
        return 1;
    }

    std::printf("virtual camera, 752 x 480 at %.2f fps (frame interval %.2f ms)\n", 1.0 / interval, interval * 1e3);
    bench::Report("frames per second produced", frames / wall, "fps", 1.0 / interval, "the sensor's rate");
    bench::Report("production cpu per frame", cpu / frames * 1e3, "ms", copySeconds * 1e3, "memcpy of one block");
    bench::Report("production share of one core", cpu / wall * 100.0, "%", 10.0, "the 10 % target");
    return 0;
}
