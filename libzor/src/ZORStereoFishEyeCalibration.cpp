/*
 * Gives these steps bodies that leave the object unchanged: SetImagePoints ignores both lists, and
 * the other six answer false.
 */
#include "ZORStereoFishEye.h"

void ZORStereoFishEye::SetImagePoints(const PoseList&, const PoseList&) {}
bool ZORStereoFishEye::Calibrate() { return false; }
bool ZORStereoFishEye::Save(const std::string&) { return false; }
bool ZORStereoFishEye::Read(const std::string&) { return false; }
bool ZORStereoFishEye::RemoveOutliers() { return false; }
bool ZORStereoFishEye::StereoCalibrate() { return false; }
bool ZORStereoFishEye::Rectify() { return false; }
