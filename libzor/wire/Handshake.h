#pragma once
// The answer the camera's firmware expects to its handshake challenge, and the
// host's side of the exchange. libZOR, zorfwupdate and the virtual camera all use
// this one definition.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include "ZOR.h"
#include "ZORUsbProtocol.h"

namespace zor {

// What the host answers from when reading the challenge fails.
constexpr uint16_t kHandshakeStartChallenge = 0xC0DE;
// "ZORV": keeps the answer from being a bare CRC of public data.
constexpr uint32_t kHandshakeKey = 0x5A4F5256;

// The common reflected CRC-32 (polynomial 0xEDB88320, init and final XOR all ones).
inline uint32_t Crc32Update(uint32_t crc, const uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

// The challenge travels most significant byte first, as does the answer.
inline uint16_t HandshakeChallengeFromBytes(const uint8_t bytes[2])
{
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}
inline void HandshakeChallengeToBytes(uint16_t challenge, uint8_t bytes[2])
{
    bytes[0] = static_cast<uint8_t>(challenge >> 8);
    bytes[1] = static_cast<uint8_t>(challenge & 0xFF);
}
inline void HandshakeAnswerToBytes(uint32_t answer, uint8_t bytes[4])
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(answer >> (24 - 8 * i));
}
inline uint32_t HandshakeAnswerFromBytes(const uint8_t bytes[4])
{
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
}

// CRC-32 over the challenge (most significant byte first) and the serial-number
// text without its terminating zero, XORed with the key.
inline uint32_t HandshakeAnswer(uint16_t challenge, const char* serial, size_t serialLength)
{
    uint8_t head[2];
    HandshakeChallengeToBytes(challenge, head);
    uint32_t crc = Crc32Update(0xFFFFFFFFu, head, sizeof(head));
    if (serial != nullptr)
        crc = Crc32Update(crc, reinterpret_cast<const uint8_t*>(serial), serialLength);
    return (crc ^ 0xFFFFFFFFu) ^ kHandshakeKey;
}

// serial is the zero-terminated text of string descriptor 1.
inline uint32_t HandshakeAnswer(uint16_t challenge, const char* serial)
{
    return HandshakeAnswer(challenge, serial, serial != nullptr ? std::strlen(serial) : 0);
}

// One vendor request with the caller's own time-out; true when it was done (a
// read: every byte asked for arrived).
using HandshakeTransfer =
    std::function<bool(bool in, uint8_t request, uint16_t value, uint16_t index, void* data, uint16_t length)>;
// Reads string descriptor index into text of size bytes.
using HandshakeStringRead = std::function<bool(int32_t index, char* text, int32_t size)>;

// The host's side of the handshake, as libZOR and zorfwupdate both run it: read
// the challenge (the start value stands when that fails), read the serial-number
// text (without it no answer is sent), send the answer. No outcome is checked:
// the camera decides what it makes of the answer.
inline void AnswerHandshake(const HandshakeTransfer& transfer, const HandshakeStringRead& readString)
{
    uint8_t challenge[2];
    HandshakeChallengeToBytes(kHandshakeStartChallenge, challenge);
    if (!transfer(true, kRequestHandshake, 0, 0, challenge, sizeof(challenge)))
        HandshakeChallengeToBytes(kHandshakeStartChallenge, challenge);
    char serial[ZOR_TEXT_SIZE + 1] = {};
    if (!readString(kSerialNumberString, serial, ZOR_TEXT_SIZE))
        return;
    uint8_t answer[4];
    HandshakeAnswerToBytes(HandshakeAnswer(HandshakeChallengeFromBytes(challenge), serial), answer);
    transfer(false, kRequestHandshake, 0, 0, answer, sizeof(answer));
}

}  // namespace zor
