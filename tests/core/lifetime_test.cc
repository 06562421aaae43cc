/*
 * Checks what becomes of a coroutine when the object it writes into ends during a wait, and how a
 * dropped failure is logged. The coroutines take a token from the owner's Lifetime, wait through
 * alive.bind() and note their progress in a Trace held by the test body. The tests delete the
 * owner or keep it, complete the Future, then read the Trace and the owner. The last test races
 * one failing task under several values of G_MESSAGES_DEBUG and searches the captured output.
 */
#include "core/lifetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/diagnostics.h"
#include "core/future.h"
#include "core/task.h"
#include "support/loop.h"

using namespace qel;

namespace {

// An owner as a widget is one: state its coroutines write after each wait.
struct Owner {
    Lifetime lifetime;
    std::string shown = "nothing";
};

// Notes what became of a coroutine; outlives every owner.
struct Trace {
    std::vector<std::string> steps;
    bool unwound = false;
};

// Lives in the coroutine frame, so its destructor sets the flag on a normal end as well as on an
// exception. The Trace is held by reference and must outlive the frame.
struct UnwindMark {
    Trace& trace;
    ~UnwindMark() { trace.unwound = true; }
};

Task<std::string> reply(Future<std::string> answer) { co_return co_await answer; }

// Waits on a task bound to the owner, then writes into the owner.
Task<void> showReply(Owner* owner, Future<std::string> answer, Trace& trace) {
    UnwindMark mark{trace};
    // Taken before the wait, while the owner still exists. After the wait the owner pointer may
    // dangle, so nothing may go through it unless bind() has let the coroutine continue.
    auto alive = owner->lifetime.token();
    auto waiting = reply(answer);
    auto text = co_await alive.bind(std::move(waiting));
    trace.steps.push_back("after the wait");
    owner->shown = text;
}

// The same behind a catch-all, as the screens drop failures.
Task<void> showReplyDroppingFailures(Owner* owner, Future<std::string> answer, Trace& trace) {
    UnwindMark mark{trace};
    auto alive = owner->lifetime.token();
    std::string text = "failed";
    try {
        auto waiting = reply(answer);
        text = co_await alive.bind(std::move(waiting));
    } catch (...) {
        trace.steps.push_back("catch-all");
        // With the owner ended, control does not come back from this call: "catch-all" is then the
        // last step. After an ordinary failure it returns, and "failed" is written below.
        swallowed("qel-core", "The reply");
    }
    trace.steps.push_back("after the catch-all");
    owner->shown = text;
}

// Waits on a plain awaiter (no operator co_await): a pause of the clock.
Task<void> showAfterPause(Owner* owner, Trace& trace) {
    UnwindMark mark{trace};
    auto alive = owner->lifetime.token();
    co_await alive.bind(delay(0));
    trace.steps.push_back("after the wait");
    owner->shown = "paused";
}

}  // namespace

TEST(Lifetime, OwnerEndedDuringAWaitIsNeverTouchedAndTheFrameUnwinds) {
    using Start = Task<void> (*)(Owner*, Future<std::string>, Trace&);
    struct Case {
        Start start;
        std::vector<std::string> steps;
    };
    for (const auto& [start, steps] : {Case{showReply, {}}, Case{showReplyDroppingFailures, {"catch-all"}}}) {
        Trace trace;
        Future<std::string> answer;
        auto* owner = new Owner();
        testing::internal::CaptureStderr();
        // The coroutine runs up to its wait inside spawn(), so its token is taken before the owner
        // is deleted.
        spawn(start(owner, answer, trace));
        delete owner;  // under AddressSanitizer any later write to it is reported
        answer.resolve("late");
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(trace.unwound);
        EXPECT_EQ(trace.steps, steps) << "nothing after the wait runs, the catch-all hands the end on";
        EXPECT_EQ(errors, "") << "a coroutine whose owner ended is no background failure";
    }
}

TEST(Lifetime, PlainAwaiterIsBoundToo) {
    Trace trace;
    auto* owner = new Owner();
    spawn(showAfterPause(owner, trace));
    delete owner;
    // Even delay(0) resumes only from the loop, so the owner is gone by then and the loop must run
    // before the frame can unwind.
    ASSERT_TRUE(test::runUntil([&] { return trace.unwound; }));
    EXPECT_TRUE(trace.steps.empty());
}

TEST(Lifetime, LiveOwnerGetsTheResultOrTheFailure) {
    Owner owner;
    Trace trace;
    Future<std::string> answer;
    auto running = share(showReply(&owner, answer, trace));
    answer.resolve("hello");
    ASSERT_TRUE(running.done());
    EXPECT_EQ(owner.shown, "hello");

    Future<std::string> failing;
    auto dropping = share(showReplyDroppingFailures(&owner, failing, trace));
    failing.reject(std::make_exception_ptr(std::runtime_error("offline")));
    ASSERT_TRUE(dropping.done());
    EXPECT_FALSE(dropping.failed());
    EXPECT_EQ(owner.shown, "failed");

    Future<std::string> refused;
    auto plain = share(showReply(&owner, refused, trace));
    refused.reject(std::make_exception_ptr(std::runtime_error("refused")));
    // Without a catch-all the rejection passes through reply() and bind() with its type kept, and
    // ends up in the shared future.
    EXPECT_THROW(plain.get(), std::runtime_error);
}

// A dropped failure is one line of the debug log, in its domain, only when
// G_MESSAGES_DEBUG asks for it.
TEST(Diagnostics, DroppedFailureShowsOnlyInTheDebugLogAskedFor) {
    struct Case {
        const char* messagesDebug;
        bool shown;
    };
    // The variable lists domains separated by spaces: "qel-web qel-core" includes this one,
    // "qel-web" alone does not, and "all" covers it too.
    for (auto [messagesDebug, shown] : {Case{nullptr, false}, Case{"qel-web", false}, Case{"qel-core", true},
                                        Case{"qel-web qel-core", true}, Case{"all", true}}) {
        if (messagesDebug)
            g_setenv("G_MESSAGES_DEBUG", messagesDebug, TRUE);
        else
            g_unsetenv("G_MESSAGES_DEBUG");
        auto failing = []() -> Task<std::optional<int>> {
            std::vector<Task<int>> tasks;
            tasks.push_back([]() -> Task<int> {
                throw std::runtime_error("no route");
                // Never reached, but it makes the lambda a coroutine, so the exception goes into
                // the task instead of leaving the call that creates it.
                co_return 0;
            }());
            co_return co_await firstOf(std::move(tasks), [](int) { return true; });
        };
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(test::runTask(failing()), std::nullopt);
        const std::string output = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        const std::string line = "qel-core-DEBUG";
        EXPECT_EQ(output.find(line) != std::string::npos, shown)
            << (messagesDebug ? messagesDebug : "unset") << ": " << output;
        EXPECT_EQ(output.find("A racing task failed: no route") != std::string::npos, shown) << output;
    }
    g_unsetenv("G_MESSAGES_DEBUG");
}
