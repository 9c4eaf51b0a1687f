// Calibration files: Save and Load round trips of both models in YAML and XML,
// and files that do not describe a usable model.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "FileSizeLimit.h"
#include "StereoFixture.h"
#include "ZORCalibration.h"

namespace {

namespace fs = std::filesystem;

class StereoFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("zor_stereo_files_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Path(const std::string& name) const { return (dir / name).string(); }

    // A file with the given lens model and the known pair's matrices, changed by `edit`.
    std::string Write(const std::string& name, const stereo_test::KnownPair& pair, int lensModel,
                      const std::function<void(cv::FileStorage&)>& edit = nullptr, bool withLensModel = true)
    {
        zor::StereoModelPtr m = stereo_test::ModelOf(pair);
        const std::string path = Path(name);
        cv::FileStorage out(path, cv::FileStorage::WRITE);
        if (withLensModel)
            out << "LensModel" << lensModel;
        out << "M1" << m->GetM1() << "M2" << m->GetM2() << "D2" << m->GetD2() << "R" << m->GetR() << "T" << m->GetT();
        if (edit)
            edit(out);
        else
            out << "D1" << m->GetD1();
        out.release();
        return path;
    }

    fs::path dir;
};

struct Matrices
{
    std::vector<cv::Mat> m;

    Matrices Clone() const
    {
        Matrices copy;
        for (const cv::Mat& a : m)
            copy.m.push_back(a.clone());
        return copy;
    }

    void ExpectSame(const Matrices& other) const
    {
        ASSERT_EQ(m.size(), other.m.size());
        for (size_t n = 0; n < m.size(); ++n)
        {
            ASSERT_EQ(m[n].size(), other.m[n].size()) << "matrix " << n;
            ASSERT_EQ(m[n].type(), other.m[n].type()) << "matrix " << n;
            if (!m[n].empty())
            {
                EXPECT_EQ(cv::norm(m[n], other.m[n], cv::NORM_INF), 0.0) << "matrix " << n;
            }
        }
    }
};

// The eleven matrices of a file, Q through the frame Q of the whole calibration image.
Matrices Of(ZORStereo& model)
{
    return {{model.GetM1(), model.GetD1(), model.GetM2(), model.GetD2(), model.GetR(), model.GetT(), model.GetR1(),
             model.GetP1(), model.GetR2(), model.GetP2(), model.GetFrameQ(model.GetImageSize(), 0).clone()}};
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The model's own file reader.
bool ReadInto(ZORStereo& model, const std::string& path)
{
    return model.GetLensModel() == ZORStereo::kFishEye ? static_cast<ZORStereoFishEye&>(model).Read(path)
                                                       : static_cast<ZORStereoRational&>(model).Read(path);
}

}  // namespace

TEST_F(StereoFile, SaveAndLoadRoundTripBothModelsAndFormats)
{
    for (const auto& pair : {stereo_test::RationalPair(), stereo_test::FishEyePair()})
        for (const std::string ext : {".yml", ".xml", ".yml.gz", ".xml.gz", ".xml.gz9"})
        {
            SCOPED_TRACE(std::to_string(pair.lensModel) + ext);
            const auto block = stereo_test::BlockOf(pair, 640, 400);
            zor::StereoModelPtr saved = zor::StereoModelFromBlock(block.data());
            ASSERT_TRUE(saved->GenerateUndistortMaps(cv::Size(640, 400), 0));
            const std::string path = Path("calibration" + ext);
            ASSERT_TRUE(saved->Save(path));
            // A ".gz" name is compressed, as OpenCV's own writer does it; a digit after it is
            // the level, and the file is stored without it.
            const bool leveled = ext.back() == '9';
            const std::string stored = leveled ? path.substr(0, path.size() - 1) : path;
            EXPECT_EQ(fs::exists(path), !leveled);
            const bool compressed = ReadAll(stored).compare(0, 2, "\x1f\x8b") == 0;
            EXPECT_EQ(compressed, ext.find(".gz") != std::string::npos);

            // The keys, in order, with the lens model first.
            cv::FileStorage in(path, cv::FileStorage::READ);
            std::vector<std::string> keys = in.root().keys();
            EXPECT_EQ(keys, (std::vector<std::string>{"LensModel", "M1", "D1", "M2", "D2", "R", "T", "R1", "P1", "R2",
                                                      "P2", "Q"}));
            EXPECT_EQ(static_cast<int>(in["LensModel"]), pair.lensModel);
            in.release();

            zor::StereoModelPtr loaded = zor::LoadStereoModel(path);
            ASSERT_TRUE(loaded);
            EXPECT_EQ(loaded->GetLensModel(), pair.lensModel);
            EXPECT_EQ(loaded->GetImageSize(), cv::Size(752, 480)) << "the file holds no image size";
            const Matrices a = Of(*saved), b = Of(*loaded);
            for (size_t n = 0; n < a.m.size(); ++n)
            {
                ASSERT_EQ(a.m[n].size(), b.m[n].size()) << "matrix " << n;
                EXPECT_EQ(cv::norm(a.m[n], b.m[n], cv::NORM_INF), 0.0) << "matrix " << n;
            }
        }
}

// Save writes, for any name, the very file OpenCV's own writer makes of that name
// (its folder entry, format, compression level and bytes), so that OpenCV's reader,
// and Load, find it under the same name.
TEST_F(StereoFile, SaveWritesTheFileOpenCVsWriterMakesOfTheName)
{
    zor::StereoModelPtr model = stereo_test::ModelOf(stereo_test::RationalPair());
    const fs::path ours = dir / "ours", opencv = dir / "opencv";
    for (const std::string name : {"c.yml", "c.xml", "c.json", "c.xml.gz", "c.gz", "c.xml.gz9", "c.yml.gz1",
                                   "c.json.gz0", "c.xml.GZ", "c.yml.gzz"})
    {
        SCOPED_TRACE(name);
        fs::remove_all(ours);
        fs::remove_all(opencv);
        fs::create_directories(ours);
        fs::create_directories(opencv);
        ASSERT_TRUE(model->Save((ours / name).string()));

        // OpenCV's writer, given every entry of the saved file in order.
        cv::FileStorage in((ours / name).string(), cv::FileStorage::READ);
        ASSERT_TRUE(in.isOpened());
        cv::FileStorage out((opencv / name).string(), cv::FileStorage::WRITE);
        for (const std::string& key : in.root().keys())
        {
            if (key == "LensModel")
                out << key << static_cast<int>(in[key]);
            else
                out << key << in[key].mat();
        }
        out.release();
        in.release();

        std::vector<std::string> made;
        for (const auto& entry : fs::directory_iterator(opencv))
        {
            const std::string file = entry.path().filename().string();
            made.push_back(file);
            EXPECT_EQ(ReadAll((ours / file).string()), ReadAll(entry.path().string())) << file;
        }
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(std::distance(fs::directory_iterator(ours), fs::directory_iterator()), 1);

        zor::StereoModelPtr loaded = zor::LoadStereoModel((ours / name).string());
        ASSERT_TRUE(loaded);
        Of(*model).ExpectSame(Of(*loaded));
    }
}

// A save that runs out of space answers false and leaves the file that was there as it was,
// with no temporary or cut-off file beside it.
TEST_F(StereoFile, FailedSaveKeepsTheOldFile)
{
    for (const auto& pair : {stereo_test::RationalPair(), stereo_test::FishEyePair()})
        for (const std::string ext : {".yml", ".xml", ".yml.gz", ".xml.gz"})
        {
            SCOPED_TRACE(std::to_string(pair.lensModel) + ext);
            fs::remove_all(dir);
            fs::create_directories(dir);
            // The old file holds the unrectified model, the new content also the rectification.
            zor::StereoModelPtr m = stereo_test::ModelOf(pair);
            const std::string path = Path("calibration" + ext);
            ASSERT_TRUE(m->Save(path));
            const std::string old = ReadAll(path);
            ASSERT_TRUE(m->GenerateUndistortMaps(cv::Size(752, 480), 0));
            const std::string full = Path("full" + ext);
            ASSERT_TRUE(m->Save(full));
            const uintmax_t size = fs::file_size(full);
            ASSERT_GT(size, old.size() + 200);
            fs::remove(full);

            const std::string fresh = Path("fresh" + ext);
            {
                FileSizeLimit limit(size / 3);
                EXPECT_FALSE(m->Save(path)) << "a cut-off file is no success";
                EXPECT_FALSE(m->Save(fresh));
            }
            EXPECT_EQ(ReadAll(path), old);
            EXPECT_FALSE(fs::exists(fresh)) << "no cut-off file where none was";
            EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
                << "no temporary file left";
            zor::StereoModelPtr loaded = zor::LoadStereoModel(path);
            ASSERT_TRUE(loaded);
            EXPECT_TRUE(loaded->GetR1().empty()) << "still the old file";

            // With room again the same save succeeds and replaces it.
            ASSERT_TRUE(m->Save(path));
            EXPECT_EQ(fs::file_size(path), size);
        }
}

TEST_F(StereoFile, FilesThatDescribeNoModel)
{
    const auto pair = stereo_test::RationalPair();
    EXPECT_FALSE(zor::LoadStereoModel(Path("missing.yml")));
    EXPECT_FALSE(zor::LoadStereoModel(Write("two.yml", pair, 2)));
    EXPECT_FALSE(zor::LoadStereoModel(Write("minus.yml", pair, -7)));

    std::ofstream(Path("garbage.yml")) << "%YAML:1.0\n---\nM1: [1, 2\n  : {\n";
    EXPECT_FALSE(zor::LoadStereoModel(Path("garbage.yml")));
    std::ofstream(Path("binary.xml"), std::ios::binary) << std::string("\0\xff\xfe<opencv", 10);
    EXPECT_FALSE(zor::LoadStereoModel(Path("binary.xml")));

    // Without "LensModel" the file is a rational one; a missing "Q" leaves Q empty.
    zor::StereoModelPtr noLens = zor::LoadStereoModel(Write("nolens.yml", pair, 0, nullptr, false));
    ASSERT_TRUE(noLens);
    EXPECT_EQ(noLens->GetLensModel(), ZORStereo::kRational);
    EXPECT_TRUE(noLens->GetR1().empty());
    EXPECT_TRUE(noLens->GetFrameQ(cv::Size(752, 480), 0).empty());
    EXPECT_TRUE(noLens->GenerateUndistortMaps(cv::Size(752, 480), 0)) << "M1, D1, R and T are all there";

    // A model that cannot write into an unopenable path says so.
    EXPECT_FALSE(noLens->Save(Path("no/such/folder/calibration.yml")));
}

// Files hold the coefficients as a row; files that hold them as a column load to the same model.
TEST_F(StereoFile, CoefficientsLoadAsRowOrColumn)
{
    for (const auto& pair : {stereo_test::RationalPair(), stereo_test::FishEyePair()})
    {
        SCOPED_TRACE(pair.lensModel);
        zor::StereoModelPtr block = stereo_test::ModelOf(pair);
        ASSERT_TRUE(block->GenerateUndistortMaps(cv::Size(752, 480), 0));
        const std::string path = Write("column.yml", pair, pair.lensModel, [&](cv::FileStorage& out) {
            out << "D1" << block->GetD1().t();
        });
        zor::StereoModelPtr m = zor::LoadStereoModel(path);
        ASSERT_TRUE(m);
        ASSERT_TRUE(m->GenerateUndistortMaps(cv::Size(752, 480), 0));
        for (const auto& maps : {std::make_pair(m->GetLeftUndistortMaps(), block->GetLeftUndistortMaps()),
                                 std::make_pair(m->GetRightUndistortMaps(), block->GetRightUndistortMaps())})
        {
            EXPECT_EQ(cv::norm(maps.first.first, maps.second.first, cv::NORM_INF), 0.0);
            EXPECT_EQ(cv::norm(maps.first.second, maps.second.second, cv::NORM_INF), 0.0);
        }
    }
}

// Coefficient counts the lens model cannot use: the file reads, every rectification fails.
TEST_F(StereoFile, WrongCoefficientCountFailsRectification)
{
    struct Case
    {
        stereo_test::KnownPair pair;
        int lensModel;
        int coefficients;
    };
    const Case cases[] = {{stereo_test::RationalPair(), ZORStereo::kRational, 8},
                          {stereo_test::RationalPair(), ZORStereo::kRational, 15},
                          {stereo_test::FishEyePair(), ZORStereo::kFishEye, 3},
                          {stereo_test::FishEyePair(), ZORStereo::kFishEye, 5}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.lensModel) + " with " + std::to_string(c.coefficients));
        const std::string path = Write("d1.yml", c.pair, c.lensModel, [&](cv::FileStorage& out) {
            out << "D1" << cv::Mat(1, c.coefficients, CV_64F, cv::Scalar(0.01));
        });
        zor::StereoModelPtr m = zor::LoadStereoModel(path);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->GetD1().total(), static_cast<size_t>(c.coefficients));
        std::vector<stereo_test::LogLine> lines;
        stereo_test::RecordLog(*m, lines);
        EXPECT_FALSE(m->GenerateUndistortMaps(cv::Size(752, 480), 0));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().message, "stereoRectify failed!\n");
        ZORFOVInfo info;
        EXPECT_FALSE(m->GetFOV(cv::Size(752, 480), 0, info));
        EXPECT_TRUE(m->GetLeftUndistortMaps().first.empty());
    }
}

// Numbers that cannot describe a camera pair make a file no calibration: Load gives no model,
// and a model reading it says why once and stays exactly as it was.
TEST_F(StereoFile, UnsoundValuesLoadNoModel)
{
    struct Case
    {
        const char* what;
        const char* key;
        int row, col;
        double value;
        cv::Mat whole;  // replaces the whole matrix when given
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const cv::Mat turnedAboutY = (cv::Mat_<double>(3, 3) << -1, 0, 0, 0, 1, 0, 0, 0, -1);
    const cv::Mat vector100 = (cv::Mat_<double>(3, 1) << 0, 100 * CV_PI / 180, 0);
    const Case cases[] = {{"NaN in M1", "M1", 0, 2, nan, {}},   {"NaN in D1", "D1", 0, 1, nan, {}},
                          {"Inf in R", "R", 1, 1, inf, {}},     {"fx 0 in M2", "M2", 0, 0, 0.0, {}},
                          {"NaN in Q", "Q", 3, 2, nan, {}},     {"zero baseline", "T", 0, 0, 0.0, {}},
                          // More than a full turn across the smallest image, 188 x 120: below
                          // 29.92 pixels across, 19.10 down.
                          {"fx 0.01 in M1", "M1", 0, 0, 0.01, {}},
                          {"fy 19.0 in M2", "M2", 1, 1, 19.0, {}},
                          // Cameras turned more than 90 degrees apart, or no rotation at all.
                          {"R turned 180 degrees about y", "R", 0, 0, 0, turnedAboutY},
                          {"R zero", "R", 0, 0, 0, cv::Mat::zeros(3, 3, CV_64F)},
                          {"R a vector of 100 degrees", "R", 0, 0, 0, vector100}};
    for (const auto& pair : {stereo_test::RationalPair(), stereo_test::FishEyePair()})
        for (const std::string ext : {".yml", ".xml", ".yml.gz", ".xml.gz"})
            for (const auto& c : cases)
            {
                SCOPED_TRACE(std::to_string(pair.lensModel) + ext + " " + c.what);
                zor::StereoModelPtr m = stereo_test::ModelOf(pair);
                ASSERT_TRUE(m->GenerateUndistortMaps(cv::Size(752, 480), 0));
                const std::vector<std::pair<const char*, cv::Mat>> matrices = {
                    {"M1", m->GetM1().clone()}, {"D1", m->GetD1().clone()}, {"M2", m->GetM2().clone()},
                    {"D2", m->GetD2().clone()}, {"R", m->GetR().clone()},   {"T", m->GetT().clone()},
                    {"Q", m->GetFrameQ(cv::Size(752, 480), 0).clone()}};
                const std::string path = Path("unsound" + ext);
                cv::FileStorage out(path, cv::FileStorage::WRITE);
                out << "LensModel" << pair.lensModel;
                for (const auto& entry : matrices)
                {
                    cv::Mat value = entry.second;
                    if (std::string(entry.first) == c.key)
                    {
                        value.at<double>(c.row, c.col) = c.value;
                        if (std::string(c.key) == "T")
                            value = cv::Mat::zeros(3, 1, CV_64F);
                        if (!c.whole.empty())
                            value = c.whole;
                    }
                    out << entry.first << value;
                }
                out.release();

                EXPECT_FALSE(zor::LoadStereoModel(path));
                // A model holding a rectified calibration keeps every matrix.
                zor::StereoModelPtr reader = stereo_test::ModelOf(pair);
                ASSERT_TRUE(reader->GenerateUndistortMaps(cv::Size(640, 400), 0));
                const Matrices before = Of(*reader).Clone();
                std::vector<stereo_test::LogLine> lines;
                stereo_test::RecordLog(*reader, lines);
                EXPECT_FALSE(ReadInto(*reader, path));
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_EQ(lines[0].colour, "#C00");
                before.ExpectSame(Of(*reader));
            }
}

// A file whose matrices stop reading after good ones is refused before any member changes.
TEST_F(StereoFile, BrokenFileLeavesTheReaderAsItWas)
{
    for (const auto& pair : {stereo_test::RationalPair(), stereo_test::FishEyePair()})
    {
        SCOPED_TRACE(pair.lensModel);
        const std::string path = Path("broken.yml");
        std::ofstream(path) << "%YAML:1.0\n---\nM1: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
                               "   data: [ 200., 0., 300., 0., 200., 200., 0., 0., 1. ]\nD1: \"not a matrix\"\n";
        zor::StereoModelPtr reader = stereo_test::ModelOf(pair);
        ASSERT_TRUE(reader->GenerateUndistortMaps(cv::Size(752, 480), 0));
        const Matrices before = Of(*reader).Clone();
        EXPECT_FALSE(ReadInto(*reader, path));
        before.ExpectSame(Of(*reader));
    }
}

// A file holds no image size: its focal lengths are held against the smallest image the
// sensor delivers, 188 x 120, so a file Save wrote for binned images loads again.
TEST_F(StereoFile, FocalLengthsAreHeldAgainstTheSmallestImage)
{
    const double across = 188 / (2 * CV_PI), down = 120 / (2 * CV_PI);
    struct Case
    {
        const char* what;
        uint16_t width, height;  // the calibration images
        double f[2];             // fx, fy of both cameras
        int axis;                // the left camera's focal length that the file then has one step lower, or -1
        bool loads;
    };
    const Case cases[] = {
        {"made on 376 x 240 images, f 80", 376, 240, {80, 80}, -1, true},
        {"at the bounds", 188, 120, {across, down}, -1, true},
        {"fx one step below", 188, 120, {across, down}, 0, false},
        {"fy one step below", 188, 120, {across, down}, 1, false},
    };
    for (stereo_test::KnownPair pair : {stereo_test::RationalPair(), stereo_test::FishEyePair()})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::to_string(pair.lensModel) + " " + c.what);
            pair.left.fx = pair.right.fx = c.f[0];
            pair.left.fy = pair.right.fy = c.f[1];
            const auto block = stereo_test::BlockOf(pair, c.width, c.height);
            zor::StereoModelPtr saved = zor::StereoModelFromBlock(block.data());
            ASSERT_TRUE(saved);
            const std::string path = Path("small.yml");
            ASSERT_TRUE(saved->Save(path));
            if (c.axis >= 0)
            {
                cv::FileStorage in(path, cv::FileStorage::READ);
                std::vector<std::pair<std::string, cv::Mat>> content;
                for (const std::string& key : in.root().keys())
                    if (key != "LensModel")
                        content.emplace_back(key, in[key].mat());
                in.release();
                double& f = content.at(0).second.at<double>(c.axis, c.axis);
                f = std::nextafter(f, 0.0);
                cv::FileStorage out(path, cv::FileStorage::WRITE);
                out << "LensModel" << pair.lensModel;
                for (const auto& entry : content)
                    out << entry.first << entry.second;
            }
            zor::StereoModelPtr loaded = zor::LoadStereoModel(path);
            ASSERT_EQ(static_cast<bool>(loaded), c.loads);
            if (loaded)
            {
                EXPECT_EQ(cv::norm(loaded->GetM1(), saved->GetM1(), cv::NORM_INF), 0.0);
            }
        }
}
