// Frame assembly: header decoding, the pool of records and the de-interleaving copy.
#include "FrameDataProcessor.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ZORDevice.h"
#include "ZORFrameFormat.h"

using zor::kFrameImuCountOffset;
using zor::kFrameImuPresentOffset;
using zor::kFrameImuRecordsOffset;
using zor::kFrameTagOffset;
using zor::kFrameTimeStampOffset;
using zor::kImuRecordBytes;
using zor::kMaxImuSamples;

// ParseHeader caps its count at kMaxImuSamples and has no other check against the array, so a
// larger constant would let it write past imuSamples.
static_assert(kMaxImuSamples == sizeof(ZORFrame::imuSamples) / sizeof(ZORIMUSample), "a frame holds every sample");

namespace {

// Image buffers start on a cache line for the image operations that follow.
constexpr size_t kImageAlignment = 64;

// Each byte is widened to unsigned before its shift: as an int, a top byte of 0x80 or more would
// be shifted into the sign bit.
uint32_t ReadLE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Joins the bytes unsigned and then reinterprets the sign: 0xFF 0xFE becomes 0xFFFE, which is -2.
int16_t ReadBE16(const uint8_t* p)
{
    return static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) | p[1]));
}

// g per count for the accelerometer's ranges of 2, 4, 8 and 16 g.
const float kAccelScale[4] = {1.0f / 16384.0f, 1.0f / 8192.0f, 1.0f / 4096.0f, 1.0f / 2048.0f};
// Degrees per second per count for 250, 500, 1000 and 2000 deg/s (250/32768 doubling).
const float kGyroScale[4] = {0.00762939453125f, 0.0152587890625f, 0.030517578125f, 0.06103515625f};
constexpr float kTemperatureOffset = static_cast<float>(zor::kImuTemperatureOffset);
constexpr float kTemperatureScale = static_cast<float>(zor::kImuTemperatureScale);

// Returns zeroed memory that must go back through std::free, as FreePool does. Throws when memory
// runs out, which Process turns into a streaming failure.
uint8_t* AllocateImage(uint32_t pixels)
{
    // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 100 pixels
    // take 128 bytes, and 0 pixels still take 64, so the result is a real buffer.
    const size_t bytes = (std::max<size_t>(pixels, 1) + kImageAlignment - 1) / kImageAlignment * kImageAlignment;
    void* memory = std::aligned_alloc(kImageAlignment, bytes);
    if (memory == nullptr)
        throw std::bad_alloc();
    std::memset(memory, 0, bytes);
    return static_cast<uint8_t*>(memory);
}

// Even source bytes go left, odd ones right. This also finishes the tail of the vector variants
// and the unaligned head of a streaming copy.
void DeinterleaveScalar(const uint8_t* source, size_t pairs, uint8_t* left, uint8_t* right)
{
    for (size_t i = 0; i < pairs; ++i)
    {
        left[i] = source[2 * i];
        right[i] = source[2 * i + 1];
    }
}

// Each variant takes 64 or 128 pairs per step and hands the rest to the narrower one.
// With Stream the stores bypass the cache; the destination must then be aligned
// to the vector width (the caller sees to it).

template <bool Stream>
void DeinterleaveSSE2(const uint8_t* source, size_t pairs, uint8_t* left, uint8_t* right)
{
    // A pair loaded as one little-endian 16-bit word has its left pixel in the low byte: bytes 10
    // and 200 form 0xC80A, the mask keeps 0x0A for the left image and the shift by 8 gives 0xC8
    // for the right. Both results fit in a byte, so the saturating pack never alters a pixel.
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    size_t i = 0;
    for (; i + 32 <= pairs; i += 32)
    {
        const __m128i* in = reinterpret_cast<const __m128i*>(source + 2 * i);
        const __m128i a = _mm_loadu_si128(in);
        const __m128i b = _mm_loadu_si128(in + 1);
        const __m128i c = _mm_loadu_si128(in + 2);
        const __m128i d = _mm_loadu_si128(in + 3);
        const __m128i out[4] = {_mm_packus_epi16(_mm_and_si128(a, lowBytes), _mm_and_si128(b, lowBytes)),
                                _mm_packus_epi16(_mm_and_si128(c, lowBytes), _mm_and_si128(d, lowBytes)),
                                _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)),
                                _mm_packus_epi16(_mm_srli_epi16(c, 8), _mm_srli_epi16(d, 8))};
        __m128i* target[4] = {reinterpret_cast<__m128i*>(left + i), reinterpret_cast<__m128i*>(left + i + 16),
                              reinterpret_cast<__m128i*>(right + i), reinterpret_cast<__m128i*>(right + i + 16)};
        for (int k = 0; k < 4; ++k)
        {
            if (Stream)
                _mm_stream_si128(target[k], out[k]);
            else
                _mm_storeu_si128(target[k], out[k]);
        }
    }
    // At most 31 pairs are left here, and plain byte stores need no alignment.
    DeinterleaveScalar(source + 2 * i, pairs - i, left + i, right + i);
}

// The target attribute lets this function use AVX2 while the rest of the file is built without it,
// so it may run only after CpuHas confirmed the instruction set.
template <bool Stream>
__attribute__((target("avx2"))) void DeinterleaveAVX2(const uint8_t* source, size_t pairs, uint8_t* left,
                                                      uint8_t* right)
{
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    size_t i = 0;
    for (; i + 64 <= pairs; i += 64)
    {
        const __m256i* in = reinterpret_cast<const __m256i*>(source + 2 * i);
        const __m256i a = _mm256_loadu_si256(in);
        const __m256i b = _mm256_loadu_si256(in + 1);
        const __m256i c = _mm256_loadu_si256(in + 2);
        const __m256i d = _mm256_loadu_si256(in + 3);
        // packus works per 128-bit lane; the permute puts the four 8-byte runs back in order.
        const __m256i out[4] = {
            _mm256_permute4x64_epi64(
                _mm256_packus_epi16(_mm256_and_si256(a, lowBytes), _mm256_and_si256(b, lowBytes)), 0xD8),
            _mm256_permute4x64_epi64(
                _mm256_packus_epi16(_mm256_and_si256(c, lowBytes), _mm256_and_si256(d, lowBytes)), 0xD8),
            _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8)), 0xD8),
            _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_srli_epi16(c, 8), _mm256_srli_epi16(d, 8)), 0xD8)};
        __m256i* target[4] = {reinterpret_cast<__m256i*>(left + i), reinterpret_cast<__m256i*>(left + i + 32),
                              reinterpret_cast<__m256i*>(right + i), reinterpret_cast<__m256i*>(right + i + 32)};
        for (int k = 0; k < 4; ++k)
        {
            if (Stream)
                _mm256_stream_si256(target[k], out[k]);
            else
                _mm256_storeu_si256(target[k], out[k]);
        }
    }
    // The offset i is a multiple of 64, so the destinations keep their alignment and the narrower
    // variant may go on streaming.
    DeinterleaveSSE2<Stream>(source + 2 * i, pairs - i, left + i, right + i);
}

// One byte permute per output vector.
template <bool Stream>
__attribute__((target("avx2,avx512f,avx512bw,avx512vbmi"))) void DeinterleaveAVX512(const uint8_t* source,
                                                                                    size_t pairs, uint8_t* left,
                                                                                    uint8_t* right)
{
    // An index of 0 to 63 picks a byte from a, 64 to 127 one from b. For k = 40 the even index is
    // 80, which is byte 16 of b and so source byte 80, the left pixel of pair 40.
    alignas(64) uint8_t evenIndex[64];
    alignas(64) uint8_t oddIndex[64];
    for (int k = 0; k < 64; ++k)
    {
        evenIndex[k] = static_cast<uint8_t>(2 * k);
        oddIndex[k] = static_cast<uint8_t>(2 * k + 1);
    }
    const __m512i even = _mm512_load_si512(evenIndex);
    const __m512i odd = _mm512_load_si512(oddIndex);
    size_t i = 0;
    for (; i + 64 <= pairs; i += 64)
    {
        const __m512i a = _mm512_loadu_si512(source + 2 * i);
        const __m512i b = _mm512_loadu_si512(source + 2 * i + 64);
        __m512i* leftOut = reinterpret_cast<__m512i*>(left + i);
        __m512i* rightOut = reinterpret_cast<__m512i*>(right + i);
        if (Stream)
        {
            _mm512_stream_si512(leftOut, _mm512_permutex2var_epi8(a, even, b));
            _mm512_stream_si512(rightOut, _mm512_permutex2var_epi8(a, odd, b));
        }
        else
        {
            _mm512_storeu_si512(leftOut, _mm512_permutex2var_epi8(a, even, b));
            _mm512_storeu_si512(rightOut, _mm512_permutex2var_epi8(a, odd, b));
        }
    }
    // The remainder runs down the chain: of 100 pairs, 64 are done here, none by the AVX2 loop, 32
    // by SSE2 and the last 4 one by one.
    DeinterleaveAVX2<Stream>(source + 2 * i, pairs - i, left + i, right + i);
}

// The same routine with ordinary and with cache-bypassing stores. The streaming one faults on a
// destination that is not aligned to its vector width, so it is called only from Deinterleave,
// which aligns first.
struct DeinterleaveVariant
{
    void (*cached)(const uint8_t*, size_t, uint8_t*, uint8_t*);
    void (*streaming)(const uint8_t*, size_t, uint8_t*, uint8_t*);
};

bool CpuHas(zor::DeinterleaveIsa isa)
{
    __builtin_cpu_init();
    switch (isa)
    {
    case zor::DeinterleaveIsa::AVX512:
        // The two-source byte permute needs VBMI, which AVX-512 processors do not all have; those
        // without it fall back to AVX2.
        return __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
    case zor::DeinterleaveIsa::AVX2:
        return __builtin_cpu_supports("avx2");
    default:
        // SSE2 belongs to the x86-64 baseline, so it needs no test.
        return true;
    }
}

// Does not test the processor itself: callers ask CpuHas first, or the copy could stop on an
// illegal instruction.
DeinterleaveVariant Variant(zor::DeinterleaveIsa isa)
{
    switch (isa)
    {
    case zor::DeinterleaveIsa::AVX512:
        return {DeinterleaveAVX512<false>, DeinterleaveAVX512<true>};
    case zor::DeinterleaveIsa::AVX2:
        return {DeinterleaveAVX2<false>, DeinterleaveAVX2<true>};
    default:
        return {DeinterleaveSSE2<false>, DeinterleaveSSE2<true>};
    }
}

DeinterleaveVariant ChooseDeinterleave()
{
    // Widest first, since the first supported set wins.
    for (zor::DeinterleaveIsa isa : {zor::DeinterleaveIsa::AVX512, zor::DeinterleaveIsa::AVX2})
    {
        if (CpuHas(isa))
            return Variant(isa);
    }
    return Variant(zor::DeinterleaveIsa::SSE2);
}

// From this many pairs on the images bypass the cache: the pool of 48 such
// frames outgrows it anyway, each record is read once by the delivery thread,
// and streaming stores skip reading every destination line before writing it.
constexpr size_t kStreamingPairs = 64 * 1024;

}  // namespace

namespace zor {

namespace {

void Deinterleave(const DeinterleaveVariant& variant, const uint8_t* source, size_t pairs, uint8_t* left,
                  uint8_t* right)
{
    // One scalar head has to align both images, which works only when they are equally far off a
    // 64-byte boundary. Pool buffers start on such a boundary, and a copy split at the ring's end
    // advances both by the same number of pixels, so they stay equal.
    const size_t misalignment = reinterpret_cast<uintptr_t>(left) % kImageAlignment;
    if (pairs < kStreamingPairs || misalignment != reinterpret_cast<uintptr_t>(right) % kImageAlignment)
    {
        variant.cached(source, pairs, left, right);
        return;
    }
    // With both images 16 bytes past a boundary, 48 pairs are copied singly first. The head is at
    // most 63 pairs, far below kStreamingPairs, so pairs - head cannot underflow.
    const size_t head = misalignment == 0 ? 0 : kImageAlignment - misalignment;
    DeinterleaveScalar(source, head, left, right);
    variant.streaming(source + 2 * head, pairs - head, left + head, right + head);
    // Streaming stores are weakly ordered: complete them before the record is handed on.
    _mm_sfence();
}

}  // namespace

void DeinterleavePairs(const uint8_t* source, size_t pairs, uint8_t* left, uint8_t* right)
{
    // Chosen on the first call and kept; initialization of a local static is thread-safe.
    static const DeinterleaveVariant variant = ChooseDeinterleave();
    Deinterleave(variant, source, pairs, left, right);
}

// Runs one given variant instead of the best one. Returns false with nothing written when the
// processor lacks it.
bool DeinterleavePairsWith(DeinterleaveIsa isa, const uint8_t* source, size_t pairs, uint8_t* left, uint8_t* right)
{
    if (!CpuHas(isa))
        return false;
    Deinterleave(Variant(isa), source, pairs, left, right);
    return true;
}

bool CopyPairsFromRing(const uint8_t* source, const uint8_t* ringBegin, const uint8_t* ringEnd, size_t pairs,
                       uint8_t* left, uint8_t* right)
{
    if (ringBegin == nullptr || ringEnd <= ringBegin || source < ringBegin || source >= ringEnd)
        return false;
    // The copy is split at the ring's end rather than testing every pair for the wrap.
    while (pairs > 0)
    {
        // Only pairs that lie whole before the end. With 5 bytes left and 4 pairs wanted, 2 are
        // copied here, the third takes the ring's last byte and its first, and the fourth is read
        // from ring offset 1.
        const size_t whole = std::min(pairs, static_cast<size_t>(ringEnd - source) / 2);
        DeinterleavePairs(source, whole, left, right);
        source += 2 * whole;
        left += whole;
        right += whole;
        pairs -= whole;
        if (pairs == 0)
            break;
        if (source == ringEnd)
        {
            source = ringBegin;
        }
        else
        {
            // One byte left before the end: this pair straddles the wrap.
            *left++ = *source;
            *right++ = *ringBegin;
            source = ringBegin + 1;
            --pairs;
            // Only a ring of a single byte gets here.
            if (source == ringEnd)
                source = ringBegin;
        }
    }
    return true;
}

}  // namespace zor

// At least two records are needed, because ParseFrame always keeps one out of the queue. The
// parentheses after the array zero its records, so the first FreePool finds null image pointers.
FrameDataProcessor::FrameDataProcessor(ZORDevice* device, ZORFrameCallback callback, void* userData, int frameCount)
    : USBDataProcessor(device != nullptr ? device->Usb() : nullptr),
      device(device),
      callback(callback),
      userData(userData),
      frameCount(std::max(frameCount, 2)),
      pool(new ZORFrame[static_cast<size_t>(std::max(frameCount, 2))]())
{
    endpoint = 0x82;
}

FrameDataProcessor::~FrameDataProcessor()
{
    // The streaming thread must end before the records it fills go.
    Stop();
    // Returns at once when Process already stopped the delivery thread. It must come before
    // FreePool, since that thread reads the records and the queue.
    StopDelivery();
    FreePool();
    delete[] pool;
}

void FrameDataProcessor::SetUpPool(uint32_t width, uint32_t height, int32_t packetBytes)
{
    // Must precede the memset below, which would otherwise wipe the only pointers to the old
    // images.
    FreePool();
    packetSize = packetBytes;
    pixels = width * height;
    for (int i = 0; i < frameCount; ++i)
    {
        ZORFrame& frame = pool[i];
        std::memset(&frame, 0, sizeof(frame));
        frame.width = width;
        frame.height = height;
        frame.leftImage = AllocateImage(pixels);
        frame.rightImage = AllocateImage(pixels);
    }
    // Sized for every record although ParseFrame stops at frameCount - 1 queued frames, which
    // leaves a place for the null frame that StopDelivery pushes.
    queue = new WaitableQueue<ZORFrame*>(frameCount);
    currentIndex = 0;
}

// May run repeatedly, and after a SetUpPool that failed halfway: freeing null does nothing and
// each pointer is nulled once freed. A null queue then makes ParseFrame refuse frames.
void FrameDataProcessor::FreePool()
{
    for (int i = 0; i < frameCount; ++i)
    {
        std::free(pool[i].leftImage);
        std::free(pool[i].rightImage);
        pool[i].leftImage = nullptr;
        pool[i].rightImage = nullptr;
    }
    leftWrite = nullptr;
    rightWrite = nullptr;
    delete queue;
    queue = nullptr;
}

void FrameDataProcessor::ParseHeader(const uint8_t* header, size_t headerBytes, int32_t accelRange, int32_t gyroRange,
                                     ZORFrame* frame)
{
    // A header packet shorter than its fixed part reads as zero beyond its end.
    uint8_t head[kFrameImuRecordsOffset] = {};
    std::memcpy(head, header, std::min(headerBytes, sizeof(head)));

    frame->frameTag = head[kFrameTagOffset];
    frame->timeStamp = ReadLE32(head + kFrameTimeStampOffset);
    frame->imuPresent = head[kFrameImuPresentOffset];
    if (frame->imuPresent == 0)
    {
        // Without IMU data the tag is reported as 0 and old samples are cleared from the reused
        // record, while the time stamp read above stays.
        frame->frameTag = 0;
        std::memset(frame->imuSamples, 0, sizeof(frame->imuSamples));
        return;
    }

    // The camera sends no more records than its packet holds; a count that claims
    // more is cut to the records that are there, so nothing past the packet is read.
    const size_t fit =
        headerBytes > kFrameImuRecordsOffset ? (headerBytes - kFrameImuRecordsOffset) / kImuRecordBytes : 0;
    const uint32_t count = static_cast<uint32_t>(
        std::min<size_t>({static_cast<size_t>(head[kFrameImuCountOffset]), static_cast<size_t>(kMaxImuSamples), fit}));
    frame->imuSampleCount = count;

    // The mask keeps the index within the four table entries, so a range of 5 reads as 1. At range
    // 0 a raw acceleration of 16384 gives 1 g and a raw rate of -32768 gives -250 degrees per
    // second.
    const float accelScale = kAccelScale[accelRange & 3];
    const float gyroScale = kGyroScale[gyroRange & 3];
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint8_t* record = header + kFrameImuRecordsOffset + kImuRecordBytes * i;
        ZORIMUSample& sample = frame->imuSamples[i];
        // The time stamp is little-endian, while the sensor values after it are big-endian.
        sample.timeStamp = ReadLE32(record);
        for (int axis = 0; axis < 3; ++axis)
        {
            sample.accel[axis] = static_cast<float>(ReadBE16(record + zor::kImuRecordAccelOffset + 2 * axis)) * accelScale;
            sample.gyro[axis] = static_cast<float>(ReadBE16(record + zor::kImuRecordGyroOffset + 2 * axis)) * gyroScale;
        }
        // The offset is in raw counts, so it is added before the scale is applied.
        sample.temperature =
            (static_cast<float>(ReadBE16(record + zor::kImuRecordTemperatureOffset)) + kTemperatureOffset) *
            kTemperatureScale;
    }
}

// Fills the current record from one received block and queues it for the delivery thread. Process
// ignores the result, so false means the frame is dropped; currentIndex then stays, and the next
// frame reuses the record.
bool FrameDataProcessor::ParseFrame(const uint8_t* block, const uint8_t* ringBegin, const uint8_t* ringEnd)
{
    if (queue == nullptr || pool[currentIndex].leftImage == nullptr)
        return false;
    // The streaming thread is the only producer, so the room seen here is still there at the push.
    if (queue->Size() >= frameCount - 1)
        return false;
    if (ringBegin == nullptr || ringEnd <= ringBegin || block < ringBegin || block >= ringEnd)
        return false;

    ZORFrame* frame = &pool[currentIndex];
    leftWrite = frame->leftImage;
    rightWrite = frame->rightImage;

    const size_t packet = packetSize > 0 ? static_cast<size_t>(packetSize) : 0;
    // Not zero after the check above, so the modulo below is valid.
    const size_t ringBytes = static_cast<size_t>(ringEnd - ringBegin);
    // The header is read where it lies; only the pixels wrap.
    ParseHeader(block, std::min(packet, static_cast<size_t>(ringEnd - block)),
                device != nullptr ? device->accelRange.load(std::memory_order_relaxed) : 0,
                device != nullptr ? device->gyroRange.load(std::memory_order_relaxed) : 0, frame);
    // In a ring of 1000 bytes, a block at offset 900 with a packet of 200 has its pixels at offset
    // 100. The header is then limited to the 100 bytes before the end.
    const uint8_t* pixelStart = ringBegin + (static_cast<size_t>(block - ringBegin) + packet) % ringBytes;
    zor::CopyPairsFromRing(pixelStart, ringBegin, ringEnd, pixels, leftWrite, rightWrite);

    if (!queue->Push(frame))
        return false;
    // Advanced only after a successful push. Records are filled and delivered in the same circular
    // order, so the next index is always the one released longest ago.
    currentIndex = (currentIndex + 1) % static_cast<uint32_t>(frameCount);
    return true;
}
