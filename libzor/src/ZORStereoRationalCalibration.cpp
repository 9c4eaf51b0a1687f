#include "ZORStereoRational.h"

void ZORStereoRational::SetImagePoints(const PoseList&, const PoseList&) {}
bool ZORStereoRational::Calibrate() { return false; }
bool ZORStereoRational::Save(const std::string&) { return false; }
bool ZORStereoRational::Read(const std::string&) { return false; }
bool ZORStereoRational::RemoveOutliers() { return false; }
bool ZORStereoRational::StereoCalibrate() { return false; }
bool ZORStereoRational::Rectify() { return false; }
