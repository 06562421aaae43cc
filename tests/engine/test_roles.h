#pragma once
// Tests whose user side must run as an unprivileged user, and tests that
// need a second process of their own: the test program runs itself again,
// limited to the current test, with a role in QEL_TEST_ROLE.
//
//   TEST(RootSide, Something) {
//       QEL_RUN_AS_NOBODY();   // as root: runs this test as uid 65534 and returns
//       ...                    // the body, as uid 65534
//   }

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/gobject_ptr.h"
#include "support/needs.h"

namespace qel::test {

// The unprivileged user the user side runs as, and the role it plays.
inline constexpr unsigned kNobody = 65534;
inline constexpr const char* kNobodyRole = "nobody";

// "" in the test process itself, else the role it was started for.
std::string role();

// Starts this test again in a child process with the given role: as
// kNobody when asNobody (keeping CAP_SETUID and CAP_SETGID, which the pkexec
// stand-in needs to become root again), with a temporary directory that
// user can use. Standard output and error are shared with this process
// unless captured.
GObjectPtr<GSubprocess> startRole(const std::string& role, bool asNobody, bool captureOutput = false);
struct RoleOptions {
    bool asNobody = false;
    bool captureOutput = false;  // standard output as a pipe, standard error merged into it
    bool pipeInput = false;      // standard input as a pipe
    // A command the role runs under (clientNamespaceCommand(), ...).
    std::vector<std::string> wrapper;
};
GObjectPtr<GSubprocess> startRole(const std::string& role, const RoleOptions& options);
// Waits for a started role to end; its exit status, or -1.
int waitRole(GSubprocess* child, int ms);

// Between a test and its roles, a line at a time over standard output and
// input.
// The variable's value, "" when not set.
std::string env(const char* name);
// The next line; throws std::runtime_error once the other side has ended.
std::string readLine(GDataInputStream* lines);
// Reads lines, passing on the others, until one starts with mark; its rest.
std::string awaitLine(GDataInputStream* lines, const std::string& mark);
// One line to standard output, flushed.
void say(const std::string& line);
// Where a symbolic link points ("" when it is none).
std::string link(const std::string& path);
// Living (not zombie) processes whose program's path ends with name.
std::vector<int> processesOf(const std::string& name);

enum class Delegation { RunHere, Delegated, NeedsRoot };
// As root, runs this test as kNobody and checks that it passed there.
Delegation runAsNobody();

}  // namespace qel::test

#define QEL_RUN_AS_NOBODY()                                                             \
    switch (::qel::test::runAsNobody()) {                                               \
        case ::qel::test::Delegation::NeedsRoot:                                        \
            GTEST_SKIP() << ::qel::test::missingRoot("to run the user side as nobody"); \
        case ::qel::test::Delegation::Delegated:                                        \
            return;                                                                     \
        case ::qel::test::Delegation::RunHere:                                          \
            break;                                                                      \
    }
