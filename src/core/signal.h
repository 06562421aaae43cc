#pragma once
// Signal<Args...>: an event with any number of listeners, told synchronously
// each time it is emitted (unlike an Observable, repeats are not swallowed:
// two RECONNECTING states in a row are two events). Subscription ends a
// listener's or an observer's interest when it goes out of scope.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace qel {

// Ends an observation when it goes out of scope.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& o) noexcept {
        if (this != &o) {
            reset();
            cancel_ = std::exchange(o.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset() {
        if (cancel_) std::exchange(cancel_, nullptr)();
    }

private:
    std::function<void()> cancel_;
};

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
