/*
 * Produces 16 random bytes for a new GUID, from the system device or from a substitute generator.
 * The main path opens the device once, seeds the C library's generators at that moment, then XORs
 * device bytes with output from both. Descriptor and seed words live in one shared state object,
 * so later calls continue from earlier ones. The substitute path uses none of that state.
 */
#include "RandomSource.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/time.h>
#include <unistd.h>

namespace {

// State of the program-wide random source. The firmware tool uses it from the
// GUI thread only, like random() itself.
struct RandomState {
    // Separate from fd, so a failed open is remembered and not tried again.
    bool initialised = false;
    int fd = -1;
    unsigned short rand48[3] = {0, 0, 0};
};

RandomState& State()
{
    static RandomState state;
    return state;
}

} // namespace

int OpenRandomDevice()
{
    RandomState& st = State();
    struct timeval tv;
    if (!st.initialised) {
        st.initialised = true;
        gettimeofday(&tv, nullptr);
        st.fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        // Non-blocking, so a device short of data makes read fail at once and the caller can count
        // the attempt.
        if (st.fd < 0)
            st.fd = open("/dev/random", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (st.fd >= 0)
            fcntl(st.fd, F_SETFD, FD_CLOEXEC);
        const unsigned long sec = static_cast<unsigned long>(tv.tv_sec);
        const unsigned long usec = static_cast<unsigned long>(tv.tv_usec);
        srandom(static_cast<unsigned>(getuid() ^ usec ^ sec ^ (static_cast<unsigned long>(getpid()) << 16)));
        st.rand48[0] = static_cast<unsigned short>(getpid() ^ (sec & 0xFFFF));
        st.rand48[1] = static_cast<unsigned short>(getppid() ^ (usec & 0xFFFF));
        st.rand48[2] = static_cast<unsigned short>((sec ^ usec) >> 16);
    }
    gettimeofday(&tv, nullptr);
    // Discards 0 to 31 values depending on the clock: 1000 seconds and 37 microseconds give (1000
    // ^ 37) & 31 = 13.
    for (long i = (tv.tv_sec ^ tv.tv_usec) & 31; i > 0; --i)
        (void)random();
    return st.fd;
}

bool FillRandomBytes(uint8_t bytes[16])
{
    if (OpenRandomDevice() < 0)
        return false;
    const int fd = OpenRandomDevice();

    // Bytes the device did not deliver are whitened from zero, never left unset.
    for (int i = 0; i < 16; ++i)
        bytes[i] = 0;
    size_t filled = 0;
    int emptyReads = 0;
    // Gives up after 17 reads in a row without data; any progress resets the count.
    while (filled < 16 && emptyReads <= 16) {
        const ssize_t n = read(fd, bytes + filled, 16 - filled);
        if (n > 0) {
            filled += static_cast<size_t>(n);
            emptyReads = 0;
        } else {
            ++emptyReads;
        }
    }

    RandomState& st = State();
    // jrand48 updates the array it is given, so it works on a copy of the shared words.
    unsigned short xsubi[3] = {st.rand48[0], st.rand48[1], st.rand48[2]};
    for (int i = 0; i < 16; ++i)
        bytes[i] ^= static_cast<uint8_t>(random() >> 7);
    for (int i = 0; i < 16; ++i)
        bytes[i] ^= static_cast<uint8_t>(jrand48(xsubi) >> 7);
    // Only the first two words carry on; the third stays as seeded.
    st.rand48[0] = xsubi[0];
    st.rand48[1] = xsubi[1];
    return true;
}

void FillFallbackRandomBytes(uint8_t bytes[16])
{
    std::random_device device;
    const auto now = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    std::seed_seq seeds{device(), device(), device(), device(),
                        static_cast<unsigned>(now), static_cast<unsigned>(static_cast<uint64_t>(now) >> 32),
                        static_cast<unsigned>(getpid()), static_cast<unsigned>(getppid())};
    std::mt19937 generator(seeds);
    for (int i = 0; i < 16; i += 4) {
        // One 32-bit word fills four bytes, lowest byte first.
        const uint32_t word = generator();
        for (int b = 0; b < 4; ++b)
            bytes[i + b] = static_cast<uint8_t>(word >> (8 * b));
    }
}
