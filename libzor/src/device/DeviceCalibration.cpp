/*
 * Turns the calibration block in EEPROM slot 0 into a stereo model and lends that model's
 * undistortion maps to the delivery thread. Bytes reach or leave the camera through the transfer
 * function given at construction; a model comes in through Load at opening or through TakeModel
 * after a slot-0 write. GenerateMaps and ReleaseMaps bracket a capture, and CurrentMaps hands out
 * the maps between them together with the lock. Having no model is a normal state: queries then
 * answer false, map building does nothing and frames go out without undistortion.
 */
#include "DeviceCalibration.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "ZORCalibrationBlock.h"
#include "ZORStereo.h"

namespace {

// Slots lie back to back, so slot 3 starts 768 bytes after slot 0. The slot is not checked here:
// callers pass 0 or a number that IsSlot accepted.
uint16_t SlotAddress(int32_t slot)
{
    return static_cast<uint16_t>(DeviceCalibration::kAddress + slot * DeviceCalibration::kSlotBytes);
}

bool IsSlot(int32_t slot)
{
    return slot >= 0 && slot < DeviceCalibration::kSlots;
}

// Copies a matrix as doubles into a fixed-size field, zero-filling what it lacks.
void CopyDoubles(const cv::Mat& source, double* out, int count)
{
    // Zeroing first covers both an empty matrix and a short one: five distortion coefficients
    // copied into a field of eight leave the last three at 0.
    std::fill(out, out + count, 0.0);
    if (source.empty())
        return;
    // Flattening to one row makes row and column vectors read alike, and the conversion to CV_64F
    // is what makes at<double> valid for a matrix of another depth.
    cv::Mat values;
    source.reshape(1, 1).convertTo(values, CV_64F);
    const int n = std::min(count, static_cast<int>(values.total()));
    for (int i = 0; i < n; ++i)
        out[i] = values.at<double>(0, i);
}

cv::Size SizeOf(const FrameGeometry& frame)
{
    return cv::Size(frame.width, frame.height);
}

}  // namespace

DeviceCalibration::DeviceCalibration(EepromTransfer transfer) : eeprom(std::move(transfer)) {}

DeviceCalibration::~DeviceCalibration()
{
    ZORStereo::Destroy(model);
}

bool DeviceCalibration::ReadBlock(int32_t slot, uint8_t* block)
{
    return eeprom(true, SlotAddress(slot), block, kSlotBytes);
}

void DeviceCalibration::Load()
{
    uint8_t block[kSlotBytes] = {};
    if (!ReadBlock(0, block) || !ZORCalibrationBlock::IsValid(block))
        return;
    // Taken only after the EEPROM transfer, so a slow read does not hold the lock.
    std::lock_guard<std::mutex> stereo(lock);
    model = ZORStereo::CreateFromCalibrationBlock(block);
}

void DeviceCalibration::Clear()
{
    TakeModel(nullptr);
}

DeviceCalibration::BuiltModel DeviceCalibration::BuildModel(const uint8_t* block, const FrameGeometry& frame,
                                                             bool& mapped)
{
    BuiltModel built(ZORStereo::CreateFromCalibrationBlock(block), ZORStereo::Destroy);
    // No model counts as mapped: WriteSlot can then still store a block without a valid
    // calibration and so clear slot 0. Only a model that exists but cannot build its maps is
    // reported as a failure.
    mapped = !built || built->GenerateUndistortMaps(SizeOf(frame), frame.binning);
    return built;
}

// Installs the model even when its maps failed, unlike the normal path of WriteSlot, because here
// the camera already holds the block.
bool DeviceCalibration::ReplaceModel(const uint8_t* block, const FrameGeometry& frame)
{
    bool mapped = false;
    TakeModel(BuildModel(block, frame, mapped).release());
    return mapped;
}

// Takes ownership of built. The lock makes this wait until a MapsInUse held by the delivery thread
// is gone, so no remap loses its maps midway.
void DeviceCalibration::TakeModel(ZORStereo* built)
{
    std::lock_guard<std::mutex> stereo(lock);
    ZORStereo::Destroy(model);
    model = built;
}

// ---------------------------------------------------------------- slots

bool DeviceCalibration::ReadSlot(int32_t slot, void* data)
{
    if (!IsSlot(slot) || data == nullptr)
        return false;
    // Read into a local block first, so a transfer that breaks off part-way leaves the caller's
    // buffer untouched.
    uint8_t block[kSlotBytes] = {};
    if (!ReadBlock(slot, block))
        return false;
    std::memcpy(data, block, sizeof(block));
    return true;
}

bool DeviceCalibration::WriteSlot(int32_t slot, const void* data, const FrameGeometry& frame)
{
    if (!IsSlot(slot))
        return false;
    uint8_t block[kSlotBytes];
    if (data != nullptr)
        std::memcpy(block, data, sizeof(block));
    else
        std::memset(block, 0xFF, sizeof(block));
    // A calibration for slot 0 is built, maps and all, before the camera is touched: one
    // that could not rectify this frame would replace the slot's calibration with none.
    // Built outside the lock, the delivery thread goes on with the maps it has meanwhile.
    bool mapped = true;
    // Other slots get an empty model and keep mapped true, so they go straight to the transfer.
    BuiltModel built = slot == 0 ? BuildModel(block, frame, mapped) : BuiltModel(nullptr, ZORStereo::Destroy);
    if (!mapped)
        return false;
    const bool written = eeprom(false, SlotAddress(slot), block, sizeof(block));
    if (slot != 0)
        return written;
    if (!written)
    {
        // A write that failed part-way leaves the slot holding anything: follow what the
        // camera now holds, and rectify with nothing when that cannot be read.
        uint8_t held[kSlotBytes];
        if (!ReadBlock(0, held))
            std::memset(held, 0xFF, sizeof(held));
        ReplaceModel(held, frame);
        return false;
    }
    // Swapped only once the camera took the block, so model and slot agree. On the earlier returns
    // the unique_ptr destroys the unused model.
    TakeModel(built.release());
    return true;
}

// Asks HoldsCalibration, not the IsValid test that Load applies, so an answer of 1 does not by
// itself mean that a model is loaded.
bool DeviceCalibration::Present(int32_t* present)
{
    if (present == nullptr)
        return false;
    uint8_t block[kSlotBytes] = {};
    if (!ReadBlock(0, block))
        return false;
    *present = ZORCalibrationBlock::HoldsCalibration(block) ? 1 : 0;
    return true;
}

// ---------------------------------------------------------------- model queries

bool DeviceCalibration::FieldOfView(const FrameGeometry& frame, bool rectified, double* fov)
{
    if (model == nullptr || fov == nullptr)
        return false;
    ZORFOVInfo info;
    if (!model->GetFOV(SizeOf(frame), frame.binning, info))
        return false;
    std::memcpy(fov, rectified ? info.rectifiedFov : info.fov, sizeof(info.fov));
    return true;
}

bool DeviceCalibration::Intrinsics(ZORIntrinsics* intrinsics)
{
    if (model == nullptr || intrinsics == nullptr)
        return false;
    uint8_t block[kSlotBytes] = {};
    if (!model->GetCalibrationBlock(block))
        return false;
    // The leading bytes of the block are the intrinsics, so ZORIntrinsics must keep the block's
    // layout. They come from the model, without an EEPROM transfer.
    std::memcpy(intrinsics, block, sizeof(ZORIntrinsics));
    return true;
}

bool DeviceCalibration::Extrinsics(ZORExtrinsics* extrinsics)
{
    if (model == nullptr || extrinsics == nullptr)
        return false;
    CopyDoubles(model->GetR(), extrinsics->R, 9);
    CopyDoubles(model->GetT(), extrinsics->T, 3);
    return true;
}

bool DeviceCalibration::StereoParameters(const FrameGeometry& frame, ZORStereoParameters* params)
{
    if (model == nullptr || params == nullptr)
        return false;
    const cv::Size frameSize = SizeOf(frame);
    // Spans the build and all the copies, so no model swap or other map build can mix two states
    // in one result.
    std::lock_guard<std::mutex> stereo(lock);
    if (!model->GenerateUndistortMaps(frameSize, frame.binning))
        return false;
    CopyDoubles(model->GetM1(), params->M1, 9);
    CopyDoubles(model->GetM2(), params->M2, 9);
    CopyDoubles(model->GetD1(), params->D1, 8);
    CopyDoubles(model->GetD2(), params->D2, 8);
    CopyDoubles(model->GetR(), params->R, 9);
    CopyDoubles(model->GetT(), params->T, 3);
    CopyDoubles(model->GetR1(), params->R1, 9);
    CopyDoubles(model->GetR2(), params->R2, 9);
    CopyDoubles(model->GetP1(), params->P1, 12);
    CopyDoubles(model->GetP2(), params->P2, 12);
    CopyDoubles(model->GetFrameQ(frameSize, frame.binning), params->Q, 16);
    return true;
}

// ---------------------------------------------------------------- maps

void DeviceCalibration::GenerateMaps(const FrameGeometry& frame)
{
    if (model == nullptr)
        return;
    std::lock_guard<std::mutex> stereo(lock);
    model->GenerateUndistortMaps(SizeOf(frame), frame.binning);
}

void DeviceCalibration::ReleaseMaps()
{
    if (model == nullptr)
        return;
    std::lock_guard<std::mutex> stereo(lock);
    model->ReleaseUndistortMaps();
}

DeviceCalibration::MapsInUse DeviceCalibration::CurrentMaps(const cv::Size& frameSize)
{
    MapsInUse maps(lock);
    if (model == nullptr)
        return maps;
    const auto left = model->GetLeftUndistortMaps();
    const auto right = model->GetRightUndistortMaps();
    if (left.first.empty() || left.second.empty() || right.first.empty() || right.second.empty())
        return maps;
    // remap gives its output the size of the maps. With maps of another size the copy back in
    // Undistort would allocate a new matrix instead of writing into the frame's own buffer.
    if (left.first.size() != frameSize || right.first.size() != frameSize)
        return maps;
    maps.leftX = &left.first;
    maps.leftY = &left.second;
    maps.rightX = &right.first;
    maps.rightY = &right.second;
    return maps;
}
