#pragma once
// Shared by the tests of ZOR_VIRTUAL_CAMERA naming a folder: a fresh folder per
// test, and standard error caught.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "OtherUser.h"

namespace foldertest {

// A fresh folder below the working folder, reachable by the other user, and
// removed with all it holds after the test.
class FolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char name[] = "vcam-test-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        root = std::filesystem::absolute(name);
        ::chmod(root.c_str(), 0755);
    }
    void TearDown() override
    {
        if (!root.empty())
            std::filesystem::remove_all(root);
    }

    std::string root;
};

// What `body` wrote to standard error.
inline std::string CatchStderr(const std::function<void()>& body)
{
    const int saved = ::dup(STDERR_FILENO);
    const int caught = ::memfd_create("stderr", 0);
    ::dup2(caught, STDERR_FILENO);
    body();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::string text;
    char buffer[512];
    ssize_t n;
    for (off_t at = 0; (n = ::pread(caught, buffer, sizeof buffer, at)) > 0; at += n)
        text.append(buffer, static_cast<size_t>(n));
    ::close(caught);
    return text;
}

}  // namespace foldertest
