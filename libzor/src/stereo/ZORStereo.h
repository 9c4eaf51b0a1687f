#pragma once
// The stereo camera's lens model: camera matrices, distortion and the pose
// between the cameras, all for the full sensor image (the calibration image).
// It computes the rectification, the undistortion maps for the frame window in
// use, the fields of view and the frame-adjusted reprojection matrix.
//
// A model has no lock of its own: its owner serialises the calls and guards the
// maps, which the frame delivery thread reads for every remap.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "ZOR.h"
#include "ZORCalibrationBlock.h"

// Output of ZORStereo::GetFOV; only the angles leave the library.
struct ZORFOVInfo
{
    std::vector<cv::Point2d> leftBorder;   // frame-window border, undistorted and rotated by R1, normalized
    std::vector<cv::Point2d> rightBorder;  // the same through the right camera and R2
    std::vector<cv::Point2d> leftCorners;  // window corners in the normalized coordinates of M1
    std::vector<cv::Point2d> rightCorners;
    std::vector<cv::Point2d> leftRectifiedCorners;  // the same for P1
    std::vector<cv::Point2d> rightRectifiedCorners;
    double fov[4] = {0, 0, 0, 0};           // degrees: left h, left v, right h, right v
    double rectifiedFov[4] = {0, 0, 0, 0};  // the same for the rectified views
};

// Where a frame lies on the calibration image: a centred window of sensor pixels,
// binned by (h, v). Frame pixel (j, i) is the calibration point (j*h + offX, i*v + offY).
struct ZORFrameWindow
{
    int sW = 0, sH = 0;
    double h = 1, v = 1;
    double offX = 0, offY = 0;
};

class ZORStereo
{
public:
    using LogCallback = std::function<void(const std::string& message, const std::string& colour)>;
    using PoseList = std::vector<std::vector<cv::Point2d>>;

    static constexpr int kRational = 0;
    static constexpr int kFishEye = 1;

    // Factories. A model is given up only through Destroy.
    static ZORStereo* CreateFromCalibrationBlock(const uint8_t* block);  // 256 bytes
    static ZORStereo* Create(int lensModel);
    static ZORStereo* Load(const std::string& fileName);
    static void Destroy(ZORStereo* model);

    ZORStereo(const ZORStereo&) = delete;
    ZORStereo& operator=(const ZORStereo&) = delete;

    // Calibration (for a calibration tool).
    virtual void SetImagePoints(const PoseList& left, const PoseList& right) = 0;
    virtual bool Calibrate() = 0;
    virtual bool Save(const std::string& fileName) = 0;

    // Writes the model as a 256-byte calibration block.
    virtual bool GetCalibrationBlock(uint8_t* block) = 0;
    virtual bool GenerateUndistortMaps(const cv::Size& frameSize, const int& binning) = 0;
    virtual bool GetFOV(const cv::Size& frameSize, const int& binning, ZORFOVInfo& info) = 0;
    virtual int GetLensModel() = 0;  // kRational or kFishEye
    virtual ~ZORStereo();

    // Largest field-of-view scale whose rectified frame window shows nothing from
    // outside the sensor window; -1.0 when a rectification throws.
    virtual double FindOptimalFovScale(const cv::Mat& M1, const cv::Mat& D1, const cv::Mat& M2, const cv::Mat& D2,
                                       const cv::Mat& R, const cv::Mat& T, const cv::Size& frameSize,
                                       const int& binning) = 0;
    virtual bool IsRectificationValid(const cv::Mat& M1, const cv::Mat& D1, const cv::Mat& M2, const cv::Mat& D2,
                                      const cv::Mat& R1, const cv::Mat& P1, const cv::Mat& R2, const cv::Mat& P2,
                                      const cv::Size& frameSize, const int& binning) = 0;

    // Accessors hand out the members themselves; callers copy what they keep.
    const cv::Mat& GetM1() const { return M1; }
    const cv::Mat& GetM2() const { return M2; }
    const cv::Mat& GetD1() const { return D1; }
    const cv::Mat& GetD2() const { return D2; }
    const cv::Mat& GetR() const { return R; }
    const cv::Mat& GetT() const { return T; }
    const cv::Mat& GetR1() const { return R1; }
    const cv::Mat& GetP1() const { return P1; }
    const cv::Mat& GetR2() const { return R2; }
    const cv::Mat& GetP2() const { return P2; }
    std::pair<const cv::Mat&, const cv::Mat&> GetLeftUndistortMaps() const { return {leftMapX, leftMapY}; }
    std::pair<const cv::Mat&, const cv::Mat&> GetRightUndistortMaps() const { return {rightMapX, rightMapY}; }
    cv::Size GetImageSize() const { return {imageWidth, imageHeight}; }
    // Q adjusted to the frame window and binning; empty unless Q holds a rectification
    // (ask after GenerateUndistortMaps answered true).
    const cv::Mat& GetFrameQ(const cv::Size& frameSize, const int& binning);

    void ReleaseUndistortMaps();
    void ReleaseAll();

    // Settings for a calibration tool.
    void SetLogCallback(const LogCallback& callback) { logCallback = callback; }
    void SetLogEnabled(bool enabled) { logEnabled = enabled; }
    void SetImageSize(const cv::Size& size);
    void SetBoardSize(const cv::Size& size);
    void SetSquareSize(float size) { squareSize = size; }
    void SetMaxReprojectionError(double error) { maxReprojectionError = error; }
    void SetFovScaleTolerance(double tolerance) { fovScaleTolerance = tolerance; }

    // Binning: (h, v) factors, their inverses, and the sensor window a frame covers.
    static cv::Point2d GetBinningFactor(const cv::Size& frameSize, const int& binning);
    static cv::Point2d GetBinningScale(const cv::Size& frameSize, const int& binning);
    static cv::Size GetSensorSize(const cv::Size& frameSize, const int& binning);
    ZORFrameWindow GetFrameWindow(const cv::Size& frameSize, int binning) const;

    // The asymmetric-grid pattern points of one pose.
    std::vector<cv::Point3f> GetObjectPoints() const;

    // Calls the callback when logging is on; colour kProgress or kFailure.
    void Log(const std::string& message, const std::string& colour);
    // printf into a 256-byte buffer: at most 255 characters, longer output cut.
    static std::string FormatLogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

    static const char* const kProgress;  // "#0C0"
    static const char* const kFailure;   // "#C00"

protected:
    ZORStereo() = default;

    // The sequences every lens model shares; the callables are the model's own steps.
    using RectifyStep = std::function<void(double fovScale, cv::Mat& R1, cv::Mat& R2, cv::Mat& P1, cv::Mat& P2,
                                           cv::Mat& Q)>;
    using ValidityStep = std::function<bool(const cv::Mat& R1, const cv::Mat& P1, const cv::Mat& R2, const cv::Mat& P2)>;
    using UndistortStep = std::function<void(const std::vector<cv::Point2d>& points, std::vector<cv::Point2d>& out,
                                             const cv::Mat& M, const cv::Mat& D, const cv::Mat& R)>;
    double SearchFovScale(const RectifyStep& rectify, const ValidityStep& isValid) const;
    bool RunMapGeneration(const cv::Size& frameSize, int binning, const RectifyStep& rectify,
                          const std::function<bool()>& buildMaps);
    bool RunFOV(const cv::Size& frameSize, int binning, ZORFOVInfo& info, const RectifyStep& rectify,
                const UndistortStep& undistort);
    // The rectification sequence that ends a calibration.
    bool RunRectify(const RectifyStep& rectify);
    // Searches the field-of-view scale for the frame and rectifies the members with it;
    // false (logged) when no scale is valid or the result is not finite.
    bool RectifyMembers(const cv::Size& frameSize, int binning, const RectifyStep& rectify);
    // Shared parts of the block reader and writer; the model maps the coefficients.
    bool ReadBlockGeometry(const uint8_t* block, ZORCalibrationBlock& parsed);
    // `left` and `right` carry the coefficients; the camera matrices, R and T come from the members.
    bool WriteBlock(uint8_t* block, ZORCameraIntrinsics left, ZORCameraIntrinsics right) const;

    int32_t imageWidth = 752;
    int32_t imageHeight = 480;
    int32_t boardWidth = 4;
    int32_t boardHeight = 11;
    float squareSize = 18.75f;
    double fovScaleTolerance = 1.0 / 4294967296.0;  // 2^-32
    double maxReprojectionError = 0.5;
    LogCallback logCallback;
    bool logEnabled = false;

    cv::Mat M1, M2;
    cv::Mat D1, D2;
    cv::Mat R, T;
    cv::Mat R1, R2;
    cv::Mat P1, P2;
    cv::Mat Q;
    cv::Mat frameQ;
    cv::Mat leftMapX, leftMapY;
    cv::Mat rightMapX, rightMapY;
};
