/*
 * Scrambles or restores bytes in place, advancing the register once per byte.
 */
#include "FirmwareScrambler.h"

uint8_t ScrambleBytes(uint8_t* data, size_t count, uint8_t state)
{
    for (size_t i = 0; i < count; ++i) {
        data[i] ^= state;
        state = NextScramblerState(state);
    }
    return state;
}
