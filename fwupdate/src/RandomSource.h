#pragma once
#include <cstdint>

// The firmware tool's random source, used to give a camera a new GUID.

// Descriptor of the system random device ("/dev/urandom", else "/dev/random"),
// opened on first use and kept open for the life of the program; negative when
// neither opens. Every call also stirs the C library's generator.
int OpenRandomDevice();

// 16 bytes from the random device, whitened with the C library's generators.
// False, with nothing filled, when no random device could be opened.
bool FillRandomBytes(uint8_t bytes[16]);

// 16 bytes drawn without the random device: std::random_device (whatever
// source the C++ library has) mixed with the time and the process ids, so two
// cameras updated without a random device still get different GUIDs.
void FillFallbackRandomBytes(uint8_t bytes[16]);
