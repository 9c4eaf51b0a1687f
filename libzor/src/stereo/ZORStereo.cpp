/*
 * Holds the steps of a stereo camera model that do not depend on the lens: frame window geometry,
 * the field-of-view scale search, rectification, view angles and the exchange with calibration
 * blocks. A lens model passes in its own rectify, validity and undistort steps as callables.
 * RunMapGeneration, RunFOV and RunRectify check that a calibration is present, then go through
 * RectifyMembers, which picks a scale and fills R1, R2, P1, P2 and Q; maps and angles are computed
 * only after that. GetFrameQ works on the Q left behind by the latest rectification.
 */
#include "ZORStereo.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ZORBinning.h"
#include "ZORStereoMaps.h"

const char* const ZORStereo::kProgress = "#0C0";
const char* const ZORStereo::kFailure = "#C00";

ZORStereo::~ZORStereo()
{
    ReleaseAll();
}

void ZORStereo::ReleaseUndistortMaps()
{
    leftMapX.release();
    leftMapY.release();
    rightMapX.release();
    rightMapY.release();
}

// Drops matrices and maps but keeps settings such as image and board size. With M1, D1, R and T
// empty, the Run sequences answer false until a calibration is set again.
void ZORStereo::ReleaseAll()
{
    for (cv::Mat* m : {&M1, &M2, &D1, &D2, &R, &T, &R1, &R2, &P1, &P2, &Q, &frameQ})
        m->release();
    ReleaseUndistortMaps();
}

void ZORStereo::SetImageSize(const cv::Size& size)
{
    imageWidth = size.width;
    imageHeight = size.height;
}

void ZORStereo::SetBoardSize(const cv::Size& size)
{
    boardWidth = size.width;
    boardHeight = size.height;
}

cv::Point2d ZORStereo::GetBinningFactor(const cv::Size&, const int& binning)
{
    const double h = zor::HorizontalFactor(binning);
    const double v = zor::VerticalFactor(binning);
    return {h, v};
}

cv::Point2d ZORStereo::GetBinningScale(const cv::Size& frameSize, const int& binning)
{
    const cv::Point2d f = GetBinningFactor(frameSize, binning);
    return {1.0 / f.x, 1.0 / f.y};
}

cv::Size ZORStereo::GetSensorSize(const cv::Size& frameSize, const int& binning)
{
    const cv::Point2d f = GetBinningFactor(frameSize, binning);
    return {static_cast<int32_t>(frameSize.width * f.x), static_cast<int32_t>(frameSize.height * f.y)};
}

// A 320 x 240 frame with both factors 2 on a 752 x 480 image covers 640 x 480 sensor pixels, so
// offX is (752 - 640) * 0.5 = 56 and offY is 0. Frame column 10 then lies at 10 * 2 + 56 = 76.
ZORFrameWindow ZORStereo::GetFrameWindow(const cv::Size& frameSize, int binning) const
{
    ZORFrameWindow w;
    const cv::Size s = GetSensorSize(frameSize, binning);
    const cv::Point2d f = GetBinningFactor(frameSize, binning);
    w.sW = s.width;
    w.sH = s.height;
    w.h = f.x;
    w.v = f.y;
    // An odd difference gives a half pixel; a window larger than the image a negative offset.
    w.offX = static_cast<double>(imageWidth - s.width) * 0.5;
    w.offY = static_cast<double>(imageHeight - s.height) * 0.5;
    return w;
}

// The result refers to the frameQ member, so the next call overwrites it. Q itself stays
// unchanged, which lets repeated calls start from the same matrix.
const cv::Mat& ZORStereo::GetFrameQ(const cv::Size& frameSize, const int& binning)
{
    if (Q.rows != 4 || Q.cols != 4 || Q.channels() != 1)
    {
        frameQ.release();
        return frameQ;
    }
    Q.convertTo(frameQ, CV_64F);
    const cv::Point2d f = GetBinningFactor(frameSize, binning);
    // This header shares frameQ's data because the type is already CV_64F; from another type it
    // would be a converted copy and the changes below would be lost.
    cv::Mat_<double> q = frameQ;
    // Q expects calibration image pixels, and a frame pixel j stands for j * h plus the window
    // offset. The factor therefore goes into the diagonal and the offset into the constant column.
    q(0, 0) *= f.x;
    q(1, 1) *= f.y;
    q(0, 3) += (imageWidth - frameSize.width * f.x) * 0.5;
    q(1, 3) += (imageHeight - frameSize.height * f.y) * 0.5;
    // A disparity of one binned pixel spans h sensor pixels. Scaling the disparity row (not the
    // focal term) keeps X and Y right as well as the depth.
    q(3, 2) *= f.x;
    return frameQ;
}

// Points run row by row, and odd rows are shifted by one square. With squares of 18.75, row 1,
// column 2 gives x = (2 * 2 + 1) * 18.75 = 93.75 and y = 18.75.
std::vector<cv::Point3f> ZORStereo::GetObjectPoints() const
{
    std::vector<cv::Point3f> points;
    for (int i = 0; i < boardHeight; ++i)
        for (int j = 0; j < boardWidth; ++j)
            points.emplace_back(static_cast<float>(2 * j + i % 2) * squareSize, static_cast<float>(i) * squareSize,
                                0.0f);
    return points;
}

void ZORStereo::Log(const std::string& message, const std::string& colour)
{
    if (logEnabled && logCallback)
        logCallback(message, colour);
}

std::string ZORStereo::FormatLogMessage(const char* format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // A cut message still counts as success: vsnprintf then returns the full length and ends the
    // buffer with a null. Only an encoding error is negative and gives an empty string.
    return n < 0 ? std::string() : std::string(buffer);
}

// Bisects between 0 and 2, relying on smaller scales being valid wherever a larger one is. A valid
// scale moves up, an invalid one down, and the step halves: valid at 1 and invalid at 1.5 leads to
// 1.25. The steps still to come add up to less than the last one, so later tries stay above best,
// which is thus the largest valid scale tried.
double ZORStereo::SearchFovScale(const RectifyStep& rectify, const ValidityStep& isValid) const
{
    double s = 1.0;
    double step = 0.5;
    double best = -1.0;  // also the answer when no scale was valid: the callers then rectify as with scale 1
    for (int iteration = 0; iteration < 32; ++iteration)
    {
        bool valid = false;
        try
        {
            cv::Mat r1, r2, p1, p2, q;
            rectify(s, r1, r2, p1, p2, q);
            valid = isValid(r1, p1, r2, p2);
        }
        catch (...)
        {
            // One throwing rectification ends the whole search; a valid scale found earlier is
            // dropped.
            return -1.0;
        }
        if (valid)
        {
            // The step is 2^-32 on the 32nd and last pass, which just meets the default tolerance.
            // A larger tolerance ends the search sooner, but only on a valid scale.
            if (step <= fovScaleTolerance)
                return s;
            best = s;
            s += step;
        }
        else
        {
            s -= step;
        }
        step *= 0.5;
    }
    return best;
}

bool ZORStereo::RectifyMembers(const cv::Size& frameSize, int binning, const RectifyStep& rectify)
{
    const double s = FindOptimalFovScale(M1, D1, M2, D2, R, T, frameSize, binning);
    Log(FormatLogMessage("Optimal fovScale = %g\n", s), kProgress);
    // The members are overwritten before the checks below, so a false answer leaves the rejected
    // rectification in them, not the previous one.
    rectify(s, R1, R2, P1, P2, Q);
    // Without a valid scale every rectified view shows pixels from outside the sensor
    // (maps of such a view give black frames).
    if (!(s > 0))
    {
        Log(FormatLogMessage("No valid fovScale found!\n"), kFailure);
        return false;
    }
    if (!zor::AllFinite({R1, R2, P1, P2, Q}))
    {
        Log(FormatLogMessage("Rectification is not finite!\n"), kFailure);
        return false;
    }
    return true;
}

bool ZORStereo::RunMapGeneration(const cv::Size& frameSize, int binning, const RectifyStep& rectify,
                                 const std::function<bool()>& buildMaps)
{
    Log(FormatLogMessage("Generate Undistort Maps...\n"), kProgress);
    if (M1.empty() || D1.empty() || R.empty() || T.empty())
        return false;
    try
    {
        // The maps are built from the members just rectified, so buildMaps is skipped when
        // RectifyMembers refuses the result.
        return RectifyMembers(frameSize, binning, rectify) && buildMaps();
    }
    catch (...)
    {
        Log(FormatLogMessage("stereoRectify failed!\n"), kFailure);
        return false;
    }
}

namespace {

// Corners of the frame window in the normalized coordinates of a pinhole camera K.
std::vector<cv::Point2d> WindowCorners(const cv::Mat& K, int imageWidth, int imageHeight, int sW, int sH)
{
    cv::Mat_<double> k;
    K.convertTo(k, CV_64F);
    // M1 and M2 have three columns, P1 and P2 four, and both pass. A failed assertion throws and
    // ends in RunFOV's catch.
    CV_Assert(k.rows == 3 && k.cols >= 3);
    const double fx = k(0, 0), fy = k(1, 1), cx = k(0, 2), cy = k(1, 2);
    const double cW = imageWidth / 2, cH = imageHeight / 2;
    // With image and window width 752, cx = 376 and fx = 400, the edges are at -376 / 400 = -0.94
    // and 0.94.
    const double xL = (cW - cx - sW * 0.5) / fx, xR = (cW - cx + sW * 0.5) / fx;
    const double yT = (cH - cy - sH * 0.5) / fy, yB = (cH - cy + sH * 0.5) / fy;
    return {{xL, yT}, {xR, yT}, {xR, yB}, {xL, yB}};
}

// 2*atan(extent / 2f) in degrees, horizontal then vertical.
void FieldOfView(const cv::Mat& K, int sW, int sH, double* out)
{
    cv::Mat_<double> k;
    K.convertTo(k, CV_64F);
    CV_Assert(k.rows == 3 && k.cols >= 3);
    const double degreesTwice = 114.59155902616465;  // 360 / pi
    // A window 800 wide with a focal length of 400 gives atan(1), which is 90 degrees in full.
    out[0] = std::atan(sW / (2 * k(0, 0))) * degreesTwice;
    out[1] = std::atan(sH / (2 * k(1, 1))) * degreesTwice;
}

}  // namespace

// Replaces R1, R2, P1, P2 and Q for the given frame, as map generation does, but leaves the
// undistortion maps alone. On false, info may be partly filled.
bool ZORStereo::RunFOV(const cv::Size& frameSize, int binning, ZORFOVInfo& info, const RectifyStep& rectify,
                       const UndistortStep& undistort)
{
    if (M1.empty() || D1.empty() || R.empty() || T.empty())
        return false;
    try
    {
        if (!RectifyMembers(frameSize, binning, rectify))
            return false;

        const ZORFrameWindow w = GetFrameWindow(frameSize, binning);
        const double d = w.sW * (1.0 / 31), e = w.sH * (1.0 / 31);
        const double right = w.sW - 1 + w.offX, bottom = w.sH - 1 + w.offY;
        std::vector<cv::Point2d> polygon(128);
        // Walks the window border clockwise from the top left, 32 points a side, in calibration
        // image coordinates.
        for (int n = 0; n < 32; ++n)
        {
            polygon[n] = {w.offX + n * d, w.offY};
            polygon[32 + n] = {right, w.offY + n * e};
            polygon[64 + n] = {right - n * d, bottom};
            polygon[96 + n] = {w.offX, bottom - n * e};
        }
        undistort(polygon, info.leftBorder, M1, D1, R1);
        undistort(polygon, info.rightBorder, M2, D2, R2);

        info.leftCorners = WindowCorners(M1, imageWidth, imageHeight, w.sW, w.sH);
        info.rightCorners = WindowCorners(M2, imageWidth, imageHeight, w.sW, w.sH);
        info.leftRectifiedCorners = WindowCorners(P1, imageWidth, imageHeight, w.sW, w.sH);
        info.rightRectifiedCorners = WindowCorners(P2, imageWidth, imageHeight, w.sW, w.sH);

        FieldOfView(M1, w.sW, w.sH, info.fov);
        FieldOfView(M2, w.sW, w.sH, info.fov + 2);
        FieldOfView(P1, w.sW, w.sH, info.rectifiedFov);
        FieldOfView(P2, w.sW, w.sH, info.rectifiedFov + 2);
        // The Mat headers wrap the arrays in place, so the check sees the angles just written.
        if (!zor::AllFinite({cv::Mat(1, 4, CV_64F, info.fov), cv::Mat(1, 4, CV_64F, info.rectifiedFov)}))
        {
            Log(FormatLogMessage("Field of view is not finite!\n"), kFailure);
            return false;
        }
        return true;
    }
    catch (...)
    {
        Log(FormatLogMessage("stereoRectify failed!\n"), kFailure);
        return false;
    }
}

bool ZORStereo::RunRectify(const RectifyStep& rectify)
{
    Log(FormatLogMessage("Stereo Rectify...\n"), kProgress);
    if (M1.empty() || D1.empty() || R.empty() || T.empty())
        return false;
    try
    {
        // Binning 0 at the calibration size: the frame window is the whole calibration image.
        return RectifyMembers(cv::Size(imageWidth, imageHeight), 0, rectify);
    }
    catch (...)
    {
        Log(FormatLogMessage("stereoRectify failed!\n"), kFailure);
        return false;
    }
}

namespace {

bool IsCameraMatrix(const cv::Mat& M)
{
    return M.rows == 3 && M.cols == 3 && M.channels() == 1;
}

cv::Mat CameraMatrix(const ZORCameraIntrinsics& c)
{
    return (cv::Mat_<double>(3, 3) << c.fx, 0, c.cx, 0, c.fy, c.cy, 0, 0, 1);
}

}  // namespace

// Members change only after both checks pass. D1 and D2 are not set here, since the meaning of the
// coefficients depends on the lens model.
bool ZORStereo::ReadBlockGeometry(const uint8_t* block, ZORCalibrationBlock& parsed)
{
    if (!ZORCalibrationBlock::Parse(block, parsed))
        return false;
    if (const char* fault = ZORCalibrationBlock::ValueFault(block))
    {
        Log(FormatLogMessage("Calibration block refused: %s!\n", fault), kFailure);
        return false;
    }
    imageWidth = parsed.width;
    imageHeight = parsed.height;
    const ZORCameraIntrinsics left = parsed.left, right = parsed.right;
    M1 = CameraMatrix(left);
    M2 = CameraMatrix(right);
    T = (cv::Mat_<double>(3, 1) << parsed.translation[0], parsed.translation[1], parsed.translation[2]);
    double q[4], r[9];
    std::memcpy(q, parsed.quaternion, sizeof q);
    ZORCalibrationBlock::RotationFromStoredQuaternion(q, r);
    // The inner Mat only points at the local array r; without the clone R would refer to dead
    // stack memory.
    R = cv::Mat(3, 3, CV_64F, r).clone();
    return true;
}

bool ZORStereo::WriteBlock(uint8_t* block, ZORCameraIntrinsics left, ZORCameraIntrinsics right) const
{
    // The stored matrices must have the shapes a block holds; anything else is refused
    // rather than read out of bounds.
    if (!IsCameraMatrix(M1) || !IsCameraMatrix(M2))
        return false;
    zor::ReadCameraMatrix(M1, left.fx, left.fy, left.cx, left.cy);
    zor::ReadCameraMatrix(M2, right.fx, right.fy, right.cx, right.cy);
    // T may be a row, a column or a single three-channel element, as long as it holds three
    // values.
    if (R.rows != 3 || R.cols != 3 || R.channels() != 1 || T.total() * T.channels() != 3)
        return false;
    cv::Mat r, t;
    R.convertTo(r, CV_64F);
    T.convertTo(t, CV_64F);
    // Flattens to one row of doubles, so Compose can read nine and three consecutive values
    // through plain pointers.
    r = r.reshape(1, 1).clone();
    t = t.reshape(1, 1).clone();
    ZORCalibrationBlock::Compose(block, static_cast<uint16_t>(imageWidth), static_cast<uint16_t>(imageHeight), left,
                                 right, r.ptr<double>(), t.ptr<double>());
    return true;
}
