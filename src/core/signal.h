#pragma once
// Signal<Args...>: an event with any number of listeners, told synchronously
// each time it is emitted (unlike Observable, repeats are not swallowed: two
// RECONNECTING states in a row are two events).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/observable.h"

namespace qel {

template <typename... Args>
class Signal {
    using Listeners = std::map<std::uint64_t, std::function<void(Args...)>>;

public:
    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    // fn runs on every emit until the returned subscription is dropped.
    [[nodiscard]] Subscription connect(std::function<void(Args...)> fn) {
        auto id = nextId_++;
        listeners_->emplace(id, std::move(fn));
        std::weak_ptr<Listeners> weak = listeners_;
        return Subscription([weak, id] {
            if (auto listeners = weak.lock()) listeners->erase(id);
        });
    }

    // Listeners dropped while others run are not called any more; those added
    // hear only later emits.
    void emit(Args... args) {
        auto listeners = listeners_;
        std::vector<std::uint64_t> ids;
        for (auto& [id, fn] : *listeners) ids.push_back(id);
        for (auto id : ids) {
            auto it = listeners->find(id);
            if (it == listeners->end()) continue;
            auto fn = it->second;
            fn(args...);
        }
    }

    std::size_t listenerCount() const { return listeners_->size(); }

private:
    std::uint64_t nextId_ = 1;
    std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();
};

}  // namespace qel
