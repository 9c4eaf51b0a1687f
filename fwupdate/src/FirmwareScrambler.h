#pragma once
#include <cstddef>
#include <cstdint>

// Keystream scrambling of the camera firmware image. The controller's loader
// undoes it with the same 8-bit linear-feedback register, so the taps, the
// covered address range and the seed's place are fixed by the firmware.
// A record loaded here flags a scrambled image; its first data byte is the seed.
constexpr uint16_t kScrambleSeedAddress = 0x1F00;
// Only code and data loaded into this range are scrambled; the vectors below it
// and the seed record above it stay plain.
constexpr uint16_t kScrambleFirstAddress = 0x0080;
constexpr uint16_t kScrambleLastAddress = 0x1EFF;

constexpr bool IsScrambledAddress(uint16_t address)
{
    return address >= kScrambleFirstAddress && address <= kScrambleLastAddress;
}

// One step of the register: shift right, new bit 7 = bit0 ^ bit2 ^ bit3 ^ bit4.
constexpr uint8_t NextScramblerState(uint8_t state)
{
    return static_cast<uint8_t>((state >> 1) |
        (((state ^ (state >> 2) ^ (state >> 3) ^ (state >> 4)) & 1u) << 7));
}

// XORs count bytes with the keystream starting at state and answers the state
// after the last byte, so the stream runs on across records. Applying it twice
// with the same start state restores the data.
uint8_t ScrambleBytes(uint8_t* data, size_t count, uint8_t state);
