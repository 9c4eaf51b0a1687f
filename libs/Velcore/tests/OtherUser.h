#pragma once
// The unprivileged user a test runs a step as (in a forked child), where root
// could read or write anything.
#include <sys/types.h>
#include <unistd.h>

constexpr uid_t kOtherUser = 65534;

// Becomes that user for good, real and effective; false where it could not.
inline bool BecomeOtherUser()
{
    return setgid(kOtherUser) == 0 && setuid(kOtherUser) == 0;
}
