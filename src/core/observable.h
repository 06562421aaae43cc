#pragma once
// Observable<T>: a value with any number of observers, notified synchronously
// when it is set to a different value. Numbers, texts (by content), enums and
// optional forms of them compare by value; every other value (lists, records)
// counts as different each time it is set.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace qel {

template <typename T>
struct ComparesByValue
    : std::bool_constant<std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, std::string>> {};
template <typename T>
struct ComparesByValue<std::optional<T>> : ComparesByValue<T> {};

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

template <typename T>
class Observable {
    using Observers = std::map<std::uint64_t, std::function<void(const T&)>>;

public:
    Observable() = default;
    explicit Observable(T initial) : value_(std::move(initial)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& get() const { return value_; }
    const T& operator()() const { return value_; }

    void set(T value) {
        if constexpr (ComparesByValue<T>::value) {
            if (value == value_) return;
        }
        value_ = std::move(value);
        notify();
    }

    // fn runs on every change until the returned subscription is dropped.
    [[nodiscard]] Subscription observe(std::function<void(const T&)> fn) {
        auto id = nextId_++;
        observers_->emplace(id, std::move(fn));
        std::weak_ptr<Observers> weak = observers_;
        return Subscription([weak, id] {
            if (auto observers = weak.lock()) observers->erase(id);
        });
    }

    std::size_t observerCount() const { return observers_->size(); }

private:
    // Observers may add or drop observations while being told; those dropped
    // are not called any more, those added hear only later changes.
    void notify() {
        auto observers = observers_;
        std::vector<std::uint64_t> ids;
        ids.reserve(observers->size());
        for (auto& [id, fn] : *observers) ids.push_back(id);
        for (auto id : ids) {
            auto it = observers->find(id);
            if (it == observers->end()) continue;
            auto fn = it->second;  // the observer may drop itself while running
            fn(value_);
        }
    }

    T value_{};
    std::uint64_t nextId_ = 1;
    std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();
};

}  // namespace qel
