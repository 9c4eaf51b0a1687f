// The frame wire format and the record pool: the parser of the bytes the camera
// sends, checked against a plain per-pair reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "FrameDataProcessor.h"

namespace {

// Reference: one pair at a time with the wrap tested per pair.
void ReferenceCopy(const uint8_t* source, const uint8_t* begin, const uint8_t* end, size_t pairs,
                   std::vector<uint8_t>& left, std::vector<uint8_t>& right)
{
    // Sizing both outputs here lets callers pass empty vectors; with 0 pairs both end up empty.
    left.assign(pairs, 0);
    right.assign(pairs, 0);
    const uint8_t* p = source;
    for (size_t i = 0; i < pairs; ++i)
    {
        left[i] = *p++;
        // The wrap is tested after each byte, not after each pair, so a pair may have its left
        // byte at end - 1 and its right byte at begin.
        if (p == end)
            p = begin;
        right[i] = *p++;
        if (p == end)
            p = begin;
    }
}

// Repeatable bytes from a linear congruential generator: the same seed gives the same data in
// every run, so a failure can be reproduced.
std::vector<uint8_t> Pattern(size_t bytes, unsigned seed)
{
    std::vector<uint8_t> data(bytes);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : data)
    {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after a short
        // cycle, which could hide a copy from the wrong offset.
        b = static_cast<uint8_t>(x >> 24);
    }
    return data;
}

class Deinterleave : public ::testing::TestWithParam<zor::DeinterleaveIsa>
{
protected:
    // Asks for a single pair and takes a false return as "not supported here". A skip raised in
    // SetUp also keeps the test body from running.
    void SetUp() override
    {
        std::vector<uint8_t> probe(2), left(1), right(1);
        if (!zor::DeinterleavePairsWith(GetParam(), probe.data(), 1, left.data(), right.data()))
            GTEST_SKIP() << "the processor lacks this instruction set";
    }
};

TEST_P(Deinterleave, MatchesReferenceForEveryLengthAndAlignment)
{
    // The furthest read is at offset 32 with 2047 pairs, 32 + 4094 = 4126 bytes, which fits in the
    // 4160 made here.
    const std::vector<uint8_t> data = Pattern(4096 + 64, 1);
    for (size_t offset : {0, 1, 3, 17, 32})
    {
        // The lengths sit on and beside 16, 32, 64 and 128, where a vector loop hands over to its
        // remainder; 0 must write nothing.
        for (size_t pairs : {0, 1, 15, 16, 31, 32, 33, 63, 64, 65, 127, 128, 129, 1000, 2047})
        {
            // One guard byte follows each output. It has to keep its 0xEE, which catches a vector
            // store that runs past the last pair.
            std::vector<uint8_t> left(pairs + 1, 0xEE), right(pairs + 1, 0xEE);
            zor::DeinterleavePairsWith(GetParam(), data.data() + offset, pairs, left.data(), right.data());
            for (size_t i = 0; i < pairs; ++i)
            {
                ASSERT_EQ(left[i], data[offset + 2 * i]) << "offset " << offset << " pairs " << pairs << " i " << i;
                ASSERT_EQ(right[i], data[offset + 2 * i + 1]);
            }
            EXPECT_EQ(left[pairs], 0xEE) << "wrote past the end";
            EXPECT_EQ(right[pairs], 0xEE) << "wrote past the end";
        }
    }
}

TEST_P(Deinterleave, LargeCopiesMatchAtEveryDestinationAlignment)
{
    // Large enough to take the path that bypasses the cache.
    constexpr size_t kPairs = 200003;
    // The source starts at byte 1, so the last byte read is number 2 * 200003 = 400006, inside the
    // 400014 allocated.
    const std::vector<uint8_t> data = Pattern(2 * kPairs + 8, 3);
    for (size_t shift : {0, 1, 63})
    {
        std::vector<uint8_t> left(kPairs + 128, 0xEE), right(kPairs + 128, 0xEE);
        // The count shrinks by the same shift that moves the destination, so the last write lands
        // on kPairs - 1 and the guard stays at index kPairs for each shift.
        zor::DeinterleavePairsWith(GetParam(), data.data() + 1, kPairs - shift, left.data() + shift,
                                   right.data() + shift);
        for (size_t i = 0; i < kPairs - shift; ++i)
        {
            ASSERT_EQ(left[shift + i], data[1 + 2 * i]) << "shift " << shift << " i " << i;
            ASSERT_EQ(right[shift + i], data[2 + 2 * i]) << "shift " << shift << " i " << i;
        }
        EXPECT_EQ(left[kPairs], 0xEE);
        EXPECT_EQ(right[kPairs], 0xEE);
    }
}

// All three sets are listed on any machine; those the processor lacks are skipped by the fixture's
// SetUp.
INSTANTIATE_TEST_SUITE_P(InstructionSets, Deinterleave,
                         ::testing::Values(zor::DeinterleaveIsa::SSE2, zor::DeinterleaveIsa::AVX2,
                                           zor::DeinterleaveIsa::AVX512));

TEST(RingCopy, WrapGivesTheSameBytesAsAPerPairWrap)
{
    const std::vector<uint8_t> ring = Pattern(3001, 2);  // odd length: some pairs straddle the end
    const uint8_t* begin = ring.data();
    const uint8_t* end = begin + ring.size();
    // From size - 20 exactly 10 pairs fit, so the 11th starts cleanly at begin. From size - 21 the
    // 11th pair is split, left byte at 3000 and right byte at 0. From size - 1 the very first pair
    // is split.
    for (size_t start : {size_t(0), size_t(100), ring.size() - 20, ring.size() - 21, ring.size() - 1})
    {
        // 4000 pairs are 8000 bytes, more than two laps of the 3001-byte ring, so a copy that
        // wraps only once would fail here.
        for (size_t pairs : {size_t(1), size_t(10), size_t(11), size_t(700), size_t(1500), size_t(4000)})
        {
            std::vector<uint8_t> expectedLeft, expectedRight;
            ReferenceCopy(begin + start, begin, end, pairs, expectedLeft, expectedRight);
            std::vector<uint8_t> left(pairs), right(pairs);
            ASSERT_TRUE(zor::CopyPairsFromRing(begin + start, begin, end, pairs, left.data(), right.data()));
            EXPECT_EQ(left, expectedLeft) << "start " << start << " pairs " << pairs;
            EXPECT_EQ(right, expectedRight) << "start " << start << " pairs " << pairs;
        }
    }
}

TEST(RingCopy, RefusesASourceOutsideTheRing)
{
    std::vector<uint8_t> ring(64), left(8, 7), right(8, 7);
    const uint8_t* begin = ring.data();
    // The end pointer is one past the last byte, so a source equal to it is already outside. The
    // next call has an empty ring, where no source can be valid.
    EXPECT_FALSE(zor::CopyPairsFromRing(begin + 64, begin, begin + 64, 8, left.data(), right.data()));
    EXPECT_FALSE(zor::CopyPairsFromRing(begin, begin, begin, 8, left.data(), right.data()));
    EXPECT_EQ(left, std::vector<uint8_t>(8, 7));
}

// A header packet as the camera builds it.
struct Header
{
    // Everything after the five-byte mark starts as zero, so a test sets only the fields it needs.
    // The setters return the header itself and can be chained.
    explicit Header(size_t packetBytes = 1024) : bytes(packetBytes, 0) { std::memcpy(bytes.data(), "ZOR01", 5); }
    Header& Tag(uint8_t tag) { bytes[5] = tag; return *this; }
    // Copied with memcpy because byte 6 is not aligned for a 32-bit value; the time keeps the
    // host's byte order, unlike the sensor values in Record.
    Header& TimeStamp(uint32_t t) { std::memcpy(&bytes[6], &t, 4); return *this; }
    Header& Imu(uint8_t present, uint8_t count) { bytes[10] = present; bytes[11] = count; return *this; }
    // accel x, y, z, temperature, gyro x, y, z, big-endian.
    Header& Record(size_t i, uint32_t time, const int16_t values[7])
    {
        // Records start at byte 16 and take 18 bytes each, 4 of time and 7 values of 2, so record
        // 1 starts at byte 34. The caller must make the packet large enough; nothing is checked
        // here.
        uint8_t* r = &bytes[16 + 18 * i];
        std::memcpy(r, &time, 4);
        for (int k = 0; k < 7; ++k)
        {
            // High byte first: -8192 is 0xE000 and is stored as E0 00. The cast to unsigned keeps
            // the shift free of sign bits.
            r[4 + 2 * k] = static_cast<uint8_t>(static_cast<uint16_t>(values[k]) >> 8);
            r[5 + 2 * k] = static_cast<uint8_t>(values[k] & 0xFF);
        }
        return *this;
    }
    std::vector<uint8_t> bytes;
};

TEST(FrameHeader, DecodesTagTimeAndScaledImuRecords)
{
    // Under accelerometer range 0, 16384 counts are 1 g; under gyro range 3, -32768 is the full
    // -2000 and 32767 falls one count short at 1999.94.
    const int16_t values[7] = {16384, -8192, 0, 0, 32767, -32768, 100};
    Header header;
    header.Tag(0x5A).TimeStamp(0x01020304).Imu(1, 2).Record(0, 777, values).Record(1, 778, values);
    ZORFrame frame{};
    FrameDataProcessor::ParseHeader(header.bytes.data(), header.bytes.size(), 0, 3, &frame);
    EXPECT_EQ(frame.frameTag, 0x5A);
    EXPECT_EQ(frame.timeStamp, 0x01020304u);
    EXPECT_EQ(frame.imuPresent, 1);
    EXPECT_EQ(frame.imuSampleCount, 2u);
    EXPECT_EQ(frame.imuSamples[0].timeStamp, 777u);
    EXPECT_EQ(frame.imuSamples[1].timeStamp, 778u);
    EXPECT_FLOAT_EQ(frame.imuSamples[0].accel[0], 1.0f);
    EXPECT_FLOAT_EQ(frame.imuSamples[0].accel[1], -0.5f);
    EXPECT_NEAR(frame.imuSamples[0].temperature, 36.53, 0.01);
    EXPECT_NEAR(frame.imuSamples[0].gyro[0], 1999.94, 0.01);
    EXPECT_FLOAT_EQ(frame.imuSamples[0].gyro[1], -2000.0f);

    // Raw -12421 is the zero of the temperature scale, as raw 0 reads 36.53. Only record 0 is
    // rewritten: record 1 still holds 16384, which now reads 2 g because the range changed.
    const int16_t freezing[7] = {0, 0, 0, -12421, 0, 0, 0};
    header.Record(0, 1, freezing);
    FrameDataProcessor::ParseHeader(header.bytes.data(), header.bytes.size(), 1, 0, &frame);
    EXPECT_FLOAT_EQ(frame.imuSamples[0].temperature, 0.0f);
    EXPECT_FLOAT_EQ(frame.imuSamples[1].accel[0], 2.0f);  // range 1: 1/8192 g per count
}

TEST(FrameHeader, CountsAreLimitedAndAbsentImuClearsSamples)
{
    const int16_t values[7] = {1, 2, 3, 4, 5, 6, 7};
    // 150 records would need 16 + 150 * 18 = 2716 bytes and fit in 4096, so it is the limit of 100
    // samples that cuts the count, not the packet size.
    Header header(4096);
    for (size_t i = 0; i < 120; ++i)
        header.Record(i, static_cast<uint32_t>(i), values);

    ZORFrame frame{};
    FrameDataProcessor::ParseHeader(header.Imu(1, 150).bytes.data(), header.bytes.size(), 0, 0, &frame);
    EXPECT_EQ(frame.imuSampleCount, 100u);
    EXPECT_EQ(frame.imuSamples[99].timeStamp, 99u);

    // A count of 0 changes no sample.
    FrameDataProcessor::ParseHeader(header.Imu(1, 0).bytes.data(), header.bytes.size(), 0, 0, &frame);
    EXPECT_EQ(frame.imuSampleCount, 0u);
    EXPECT_EQ(frame.imuSamples[99].timeStamp, 99u);

    // IMU absent: tag 0 and every sample zero, whatever bytes 5 and 11 hold; the count stays.
    frame.imuSampleCount = 7;
    FrameDataProcessor::ParseHeader(header.Tag(9).Imu(0, 50).bytes.data(), header.bytes.size(), 0, 0, &frame);
    EXPECT_EQ(frame.frameTag, 0);
    // 7 appears in no header, so finding it again proves that the count was left alone rather than
    // parsed.
    EXPECT_EQ(frame.imuSampleCount, 7u);
    const ZORIMUSample zero{};
    for (const ZORIMUSample& s : frame.imuSamples)
        ASSERT_EQ(std::memcmp(&s, &zero, sizeof(s)), 0);
}

TEST(FrameHeader, NeverReadsRecordsBeyondThePacket)
{
    // 16 + 3 x 18 = 70 bytes hold three records; the count claims 99.
    Header header(70);
    const int16_t values[7] = {16384, 0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < 3; ++i)
        header.Record(i, 5, values);
    header.Imu(1, 99);
    std::vector<uint8_t> exact(header.bytes);  // heap block of exactly 70 bytes: ASan sees any overread
    ZORFrame frame{};
    FrameDataProcessor::ParseHeader(exact.data(), exact.size(), 0, 0, &frame);
    EXPECT_EQ(frame.imuSampleCount, 3u);
    EXPECT_FLOAT_EQ(frame.imuSamples[2].accel[0], 1.0f);
    EXPECT_EQ(frame.imuSamples[3].timeStamp, 0u);

    // Shorter than the fixed part: what is missing reads as zero.
    FrameDataProcessor::ParseHeader(exact.data(), 8, 0, 0, &frame);
    // The buffer does hold 1 in byte 10, but the length passed is 8, so the parser has to go by
    // the length.
    EXPECT_EQ(frame.imuPresent, 0);
}

// A ring holding one block per frame, each block's pixels a function of its number.
class RecordPool : public ::testing::Test
{
protected:
    static constexpr uint32_t kWidth = 64, kHeight = 8, kPacket = 512;
    static constexpr size_t kBlock = kPacket + 2 * kWidth * kHeight;

    void SetUp() override
    {
        // Three slots of 1536 bytes: block 3 overwrites block 0. A frame that still shows its old
        // pixels after that must own a copy of them.
        ring.assign(kBlock * 3, 0);
        processor.SetUpPool(kWidth, kHeight, kPacket);
    }

    // Writes block n at slot n % 3 and hands it to the assembly.
    bool Feed(uint32_t n)
    {
        uint8_t* block = ring.data() + (n % 3) * kBlock;
        std::memset(block, 0, kPacket);
        block[5] = static_cast<uint8_t>(n);
        std::memcpy(block + 6, &n, 4);
        std::memset(block + kPacket, static_cast<int>(n & 0xFF), kBlock - kPacket);
        // False means the block was not taken, either because no record is free or because it lies
        // outside the ring.
        return processor.ParseFrame(block, ring.data(), ring.data() + ring.size());
    }

    std::vector<uint8_t> ring;
    FrameDataProcessor processor{nullptr, nullptr, nullptr};
};

TEST_F(RecordPool, FullQueueDropsTheNewestAndNeverTouchesARecordInUse)
{
    WaitableQueue<ZORFrame*>* queue = processor.Queue();
    ASSERT_NE(queue, nullptr);

    // The delivery side holds frame 0 (popped, in its callback).
    ASSERT_TRUE(Feed(0));
    ZORFrame* inCallback = nullptr;
    ASSERT_TRUE(queue->Pop(inCallback, 0));
    EXPECT_EQ(inCallback->timeStamp, 0u);

    // Frame 0 occupies one of the 48 records and these 47 fill the others. Block 48 would need the
    // record still in the callback, so it is refused.
    for (uint32_t n = 1; n <= 47; ++n)
        ASSERT_TRUE(Feed(n)) << n;
    EXPECT_EQ(queue->Size(), 47);
    EXPECT_FALSE(Feed(48));
    EXPECT_FALSE(Feed(49));
    EXPECT_EQ(inCallback->timeStamp, 0u);
    EXPECT_EQ(inCallback->leftImage[0], 0);
    EXPECT_EQ(inCallback->rightImage[kWidth * kHeight - 1], 0);

    // One record popped: the next block goes into the record that left the callback.
    ZORFrame* oldest = nullptr;
    // Taking the next record tells the pool that the previous callback has ended. The two refused
    // blocks did not advance the rotation, so block 50 goes into the record of frame 0, while
    // frame 1, now held, stays untouched.
    ASSERT_TRUE(queue->Pop(oldest, 0));
    EXPECT_EQ(oldest->timeStamp, 1u);
    ASSERT_TRUE(Feed(50));
    EXPECT_EQ(inCallback->timeStamp, 50u);
    EXPECT_EQ(inCallback->leftImage[0], 50);
    EXPECT_EQ(oldest->timeStamp, 1u);
    EXPECT_EQ(oldest->leftImage[kWidth * kHeight - 1], 1);
}

TEST_F(RecordPool, RecordsAreFilledInRotationWithAlignedBuffers)
{
    WaitableQueue<ZORFrame*>* queue = processor.Queue();
    // 100 blocks go round the 48 records twice and begin a third round; popping each at once keeps
    // the queue from filling.
    for (uint32_t n = 0; n < 100; ++n)
    {
        ASSERT_TRUE(Feed(n));
        ZORFrame* frame = nullptr;
        ASSERT_TRUE(queue->Pop(frame, 0));
        EXPECT_EQ(frame, processor.Record(static_cast<int>(n % 48)));
        EXPECT_EQ(frame->width, kWidth);
        EXPECT_EQ(frame->height, kHeight);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(frame->leftImage) % 64, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(frame->rightImage) % 64, 0u);
        EXPECT_EQ(frame->rightImage[kWidth * kHeight - 1], n & 0xFF);
    }
    // A block that does not lie in the ring is refused.
    std::vector<uint8_t> elsewhere(kBlock);
    EXPECT_FALSE(processor.ParseFrame(elsewhere.data(), ring.data(), ring.data() + ring.size()));
}

}  // namespace
