// The factories that know both lens models.
#include <cstring>

#include <opencv2/core/persistence.hpp>

#include "ZORCalibrationBlock.h"
#include "ZORStereo.h"
#include "ZORStereoFishEye.h"
#include "ZORStereoRational.h"

// Picks the lens model from the block's own values, then lets that model parse it. One nonzero
// value among the four is enough for rational, such as a left k5 of -0.1; four zeros mean fisheye.
ZORStereo* ZORStereo::CreateFromCalibrationBlock(const uint8_t* block)
{
    if (!ZORCalibrationBlock::IsValid(block))
        return nullptr;
    // A fisheye calibration writes 0.0 into the left k5, k6, p1 and p2, so these four tell
    // the lens model; a NaN compares neither way and counts as 0.0.
    ZORCalibrationBlock b;
    // The bytes are copied because a plain byte pointer need not be aligned for the struct.
    std::memcpy(&b, block, sizeof b);
    const double tell[4] = {b.left.k5, b.left.k6, b.left.p1, b.left.p2};
    bool rational = false;
    for (double k : tell)
        rational = rational || k < 0.0 || k > 0.0;

    if (rational)
    {
        auto* model = new ZORStereoRational();
        if (model->ParseCalibrationBlock(block))
            return model;
        // A model that refuses the block is destroyed here, so the caller gets either a filled
        // model or null.
        Destroy(model);
    }
    else
    {
        auto* model = new ZORStereoFishEye();
        if (model->ParseCalibrationBlock(block))
            return model;
        Destroy(model);
    }
    return nullptr;
}

ZORStereo* ZORStereo::Create(int lensModel)
{
    switch (lensModel)
    {
    case kRational:
        return new ZORStereoRational();
    case kFishEye:
        return new ZORStereoFishEye();
    default:
        return nullptr;
    }
}

void ZORStereo::Destroy(ZORStereo* model)
{
    // Deleting through the base is correct because the destructor is virtual; null does nothing.
    delete model;
}

// Opens the file twice: first for the lens model number alone, then through the chosen model's
// Read.
ZORStereo* ZORStereo::Load(const std::string& fileName)
{
    int lensModel = 0;
    try
    {
        if (!zor::CanReadFile(fileName))
            return nullptr;
        cv::FileStorage fs(fileName, cv::FileStorage::READ);
        if (!fs.isOpened())
            return nullptr;
        // A missing key thus selects kRational.
        fs["LensModel"] >> lensModel;  // 0 when the key is missing
        fs.release();
    }
    catch (...)
    {
        return nullptr;
    }

    if (lensModel == kRational)
    {
        auto* model = new ZORStereoRational();
        if (model->Read(fileName))
            return model;
        Destroy(model);
    }
    else if (lensModel == kFishEye)
    {
        auto* model = new ZORStereoFishEye();
        if (model->Read(fileName))
            return model;
        Destroy(model);
    }
    return nullptr;
}
