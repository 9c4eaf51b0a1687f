#pragma once
// Where the tests find the files of this folder: this folder of the checkout the
// tests were built from, whatever the build folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace testdata {

inline std::string Folder()
{
    return ZOR_TESTDATA_DIR;
}

// The path of one file of the test data; a missing file fails the test by name.
inline std::string File(const std::string& relative)
{
    const std::string path = Folder() + "/" + relative;
    if (!std::filesystem::is_regular_file(path))
        ADD_FAILURE() << "missing test data file " << path;
    return path;
}

}  // namespace testdata
