#pragma once
// The C++ interface of a stereo calibration tool. Nothing of it leaves libZOR.so:
// a tool links libZOR's internals (target zor_internal) and works like this:
//
//   zor::StereoModelPtr model = zor::CreateStereoModel(ZORStereo::kRational);
//   model->SetLogCallback(...); model->SetLogEnabled(true);   // progress "#0C0", failures "#C00"
//   model->SetImageSize({752, 480}); model->SetBoardSize({4, 11}); model->SetSquareSize(18.75f);
//   model->SetImagePoints(left, right);    // per pose, the pattern points in GetObjectPoints order
//   if (model->Calibrate()) { model->Save("calibration.yml"); model->GetCalibrationBlock(block); }
//
// and reads a calibration file back with zor::LoadStereoModel (or ZORStereo::Load).
#include <memory>
#include <string>

#include "ZORCalibrationBlock.h"
#include "ZORStereo.h"
#include "ZORStereoFishEye.h"
#include "ZORStereoRational.h"

namespace zor {

struct StereoModelDeleter
{
    void operator()(ZORStereo* model) const { ZORStereo::Destroy(model); }
};

// Owns a model and gives it up through ZORStereo::Destroy.
using StereoModelPtr = std::unique_ptr<ZORStereo, StereoModelDeleter>;

// An empty model: ZORStereo::kRational or ZORStereo::kFishEye; null for any other number.
inline StereoModelPtr CreateStereoModel(int lensModel)
{
    return StereoModelPtr(ZORStereo::Create(lensModel));
}

// The model a calibration block describes; null for an invalid block (256 bytes).
inline StereoModelPtr StereoModelFromBlock(const uint8_t* block)
{
    return StereoModelPtr(ZORStereo::CreateFromCalibrationBlock(block));
}

// The model a calibration file describes; null when it does not open, names no known
// lens model or does not read.
inline StereoModelPtr LoadStereoModel(const std::string& fileName)
{
    return StereoModelPtr(ZORStereo::Load(fileName));
}

}  // namespace zor
