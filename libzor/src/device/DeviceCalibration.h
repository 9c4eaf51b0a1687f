#pragma once
// The device's stereo calibration: the model built from EEPROM slot 0, the lock
// that guards it and its undistortion maps, and every calibration slot transfer.
//
// The lock is held while the model is replaced or destroyed and while its maps are
// built, used (the delivery thread's remap) or released. The field-of-view,
// intrinsics and extrinsics queries run without it: they come under the library
// mutex, which every replacement also holds, and taking the lock there would stall
// the delivery thread for a whole field-of-view search.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <opencv2/core.hpp>

#include "ZOR.h"
#include "ZORUsbProtocol.h"

class ZORStereo;

// The delivered frame the maps and angles are made for.
struct FrameGeometry
{
    int32_t width;
    int32_t height;
    int32_t binning;
};

class DeviceCalibration
{
public:
    // Four slots of 256 bytes one after the other in the EEPROM; slot 0 holds the calibration in use.
    static constexpr int kSlots = zor::kCalibrationSlots;
    static constexpr uint16_t kAddress = zor::kCalibrationAddress;
    static constexpr int kSlotBytes = zor::kCalibrationSlotBytes;

    // One EEPROM transfer at a byte address; true when the camera took it (in full, for a read).
    using EepromTransfer = std::function<bool(bool in, uint16_t address, uint8_t* data, uint16_t length)>;

    explicit DeviceCalibration(EepromTransfer eeprom);
    ~DeviceCalibration();
    DeviceCalibration(const DeviceCalibration&) = delete;
    DeviceCalibration& operator=(const DeviceCalibration&) = delete;

    // Opening: the model of slot 0 when the slot reads and its check byte is right.
    void Load();
    // Closing: the model goes.
    void Clear();

    // A slot outside 0 to 3, a null pointer or a failed read: false, nothing written.
    bool ReadSlot(int32_t slot, void* data);
    // Writes 256 bytes (0xFF everywhere for null data); false for a slot outside 0 to 3
    // or a failed transfer. Slot 0 also replaces the model and builds its maps for the
    // frame; a block whose model cannot build them is refused unwritten (false, nothing
    // changed), and a failed slot-0 write follows what the camera now holds.
    bool WriteSlot(int32_t slot, const void* data, const FrameGeometry& frame);
    // Reads slot 0 each time: false when that fails, else whether it holds a calibration.
    bool Present(int32_t* present);

    // The model queries answer false without a model.
    bool FieldOfView(const FrameGeometry& frame, bool rectified, double* fov);
    bool Intrinsics(ZORIntrinsics* intrinsics);
    bool Extrinsics(ZORExtrinsics* extrinsics);
    // Builds the maps for the frame first, under the lock.
    bool StereoParameters(const FrameGeometry& frame, ZORStereoParameters* params);

    // Capture start and stop. A failure to build only means no undistortion.
    void GenerateMaps(const FrameGeometry& frame);
    void ReleaseMaps();

    // The four maps of a frame size, with the lock held while this lives.
    class MapsInUse
    {
    public:
        // True only with a model whose four maps exist and fit the frame size.
        explicit operator bool() const { return leftX != nullptr; }
        const cv::Mat& LeftX() const { return *leftX; }
        const cv::Mat& LeftY() const { return *leftY; }
        const cv::Mat& RightX() const { return *rightX; }
        const cv::Mat& RightY() const { return *rightY; }

    private:
        friend class DeviceCalibration;
        explicit MapsInUse(std::mutex& mutex) : lock(mutex) {}

        std::unique_lock<std::mutex> lock;
        const cv::Mat* leftX = nullptr;
        const cv::Mat* leftY = nullptr;
        const cv::Mat* rightX = nullptr;
        const cv::Mat* rightY = nullptr;
    };
    // The delivery thread's one call: hold the result over the remaps.
    MapsInUse CurrentMaps(const cv::Size& frameSize);

private:
    bool ReadBlock(int32_t slot, uint8_t* block);
    // Swaps the model for the one `block` describes (none for an invalid block) and builds
    // its maps for the frame; false when the maps cannot be built.
    bool ReplaceModel(const uint8_t* block, const FrameGeometry& frame);
    using BuiltModel = std::unique_ptr<ZORStereo, void (*)(ZORStereo*)>;
    // The model `block` describes (none for an invalid block), its maps built for the
    // frame outside the lock; mapped is false when the maps cannot be built.
    static BuiltModel BuildModel(const uint8_t* block, const FrameGeometry& frame, bool& mapped);
    // Swaps the model for one already built (null: none).
    void TakeModel(ZORStereo* built);

    EepromTransfer eeprom;
    std::mutex lock;
    ZORStereo* model = nullptr;
};
