/*
 * Keeps hooks in one map keyed by rising ids, so walking it follows registration order; a run
 * looks each id up again before its turn and leaves out hooks added meanwhile.
 */
#include "core/exit_hooks.h"

#include <exception>
#include <map>
#include <vector>

#include "core/diagnostics.h"

namespace qel {

namespace {

std::map<std::uint64_t, ExitHooks::Hook>& hooks() {
    static std::map<std::uint64_t, ExitHooks::Hook> all;
    return all;
}
std::uint64_t nextId = 1;

}  // namespace

Subscription ExitHooks::add(Hook hook) {
    auto id = nextId++;
    hooks().emplace(id, std::move(hook));
    return Subscription([id] { hooks().erase(id); });
}

Task<void> ExitHooks::runAll() {
    // Ids first: a hook may drop itself or others while the rest wait.
    std::vector<std::uint64_t> ids;
    for (auto& [id, hook] : hooks()) ids.push_back(id);
    for (auto id : ids) {
        auto it = hooks().find(id);
        if (it == hooks().end()) continue;
        // The copy keeps the callable and its captures alive while its coroutine waits, even if
        // the hook drops its own subscription.
        auto hook = it->second;
        try {
            co_await hook();
        } catch (const std::exception& e) {
            printProblem(std::string("Exit hook failed: ") + e.what());
        }
    }
}

std::size_t ExitHooks::count() { return hooks().size(); }

}  // namespace qel
