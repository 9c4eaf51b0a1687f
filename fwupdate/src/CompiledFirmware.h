#pragma once
// The camera firmware image carried by zorfwupdate, generated at build time
// in the stored (scrambled) form with the GUID placeholder.
extern const unsigned char kFirmwareImage[];
extern const int kFirmwareImageLength;
