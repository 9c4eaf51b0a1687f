#pragma once
// The camera firmware image carried by zorfwupdate, generated at build time
// in the stored (scrambled) form with the GUID placeholder.
extern const unsigned char kFirmwareImage[];
extern const int kFirmwareImageLength;
// True when the build was given no camera firmware: the image is a stand-in
// whose code records are filler, fit only for the virtual camera.
extern const bool kFirmwareImageIsStandIn;
