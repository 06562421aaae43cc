#pragma once
// Tests that need what an unprivileged run does not have (root: namespaces,
// other users, OpenVPN through the helper) skip with the reason, in the same
// words everywhere:
//
//   QEL_NEEDS_ROOT("to start the helper as another user");
//
// reports "needs root, to start the helper as another user" where the test
// process is not root. It works in a test body and in a fixture's SetUp or
// constructor-called helper that returns void.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace qel::test {

// Empty when this process is root, else "needs root, " followed by why.
inline std::string missingRoot(const std::string& why) { return geteuid() == 0 ? std::string() : "needs root, " + why; }

}  // namespace qel::test

#define QEL_NEEDS_ROOT(why)                                                                 \
    if (const std::string qelMissing = ::qel::test::missingRoot(why); qelMissing.empty()) { \
    } else                                                                                  \
        GTEST_SKIP() << qelMissing
