// The USB layer judges ZOR_VIRTUAL_CAMERA once and the virtual camera keeps its
// state where that judgement says: in the folder judged, whatever the variable
// says by the time the camera starts, or nowhere, with the one-line message,
// when the folder no longer takes it. Each case runs in a child of its own, as
// the camera is one per process.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "ChildProcess.h"
#include "FolderTestSupport.h"
#include "UsbNodeOps.h"
#include "VirtualCameraChoice.h"

namespace {

using Fail = std::function<void(const std::string&)>;

class JudgedOnce : public foldertest::FolderTest
{
protected:
    // The judgement of `folder` as ZOR_VIRTUAL_CAMERA, which must find it usable.
    static zor::VirtualCameraChoice Judge(const std::string& folder, const Fail& fail)
    {
        ::setenv("ZOR_VIRTUAL_CAMERA", folder.c_str(), 1);
        const zor::VirtualCameraChoice choice = zor::ChooseVirtualCamera();
        if (choice.kind != zor::VirtualCameraChoice::Folder)
            fail("judged unusable: " + folder);
        return choice;
    }

    // The node operations for the choice, with what they said on standard error;
    // whether node 0 opens through them.
    static bool OpensNode(const zor::VirtualCameraChoice& choice, std::string* said)
    {
        int fd = -1;
        *said = foldertest::CatchStderr([&] {
            const zor::NodeTable table = zor::TableFor(choice);
            fd = table.ops->open("/dev/zor0", O_RDWR);
            if (fd >= 0)
                table.ops->close(fd);
        });
        return fd >= 0;
    }
};

TEST_F(JudgedOnce, AFolderUnusableWhenTheCameraStartsGivesNoCamera)
{
    const std::string folder = root + "/vcam";
    const ChildOutcome outcome = RunInChild([&](const Fail& fail) {
        const zor::VirtualCameraChoice choice = Judge(folder, fail);
        // Gone, and a file in its place, between the judgement and the start.
        std::filesystem::remove_all(folder);
        std::ofstream(folder) << "not a folder\n";
        std::string said;
        if (OpensNode(choice, &said))
            fail("a camera opened");
        if (std::count(said.begin(), said.end(), '\n') != 1 || said.find("'" + folder + "'") == std::string::npos ||
            said.find("no virtual camera") == std::string::npos)
            fail("not the one line: " + said);
    });
    EXPECT_TRUE(outcome.Clean()) << outcome.Describe();
}

TEST_F(JudgedOnce, TheCameraKeepsItsStateInTheFolderJudged)
{
    const std::string judged = root + "/judged";
    const std::string later = root + "/later";
    const ChildOutcome outcome = RunInChild([&](const Fail& fail) {
        const zor::VirtualCameraChoice choice = Judge(judged, fail);
        // The variable names another usable folder by the time the camera starts.
        Judge(later, fail);
        std::string said;
        if (!OpensNode(choice, &said))
            fail("no camera: " + said);
        if (!std::filesystem::exists(judged + "/eeprom.bin"))
            fail("no eeprom.bin in the folder judged");
        if (std::filesystem::exists(later + "/eeprom.bin"))
            fail("eeprom.bin in the folder the variable names later");
    });
    EXPECT_TRUE(outcome.Clean()) << outcome.Describe();
}

}  // namespace
