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
    explicit Subscription(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
    Subscription(Subscription&& o) noexcept : _cancel(std::exchange(o._cancel, nullptr)) {}
    Subscription& operator=(Subscription&& o) noexcept {
        if (this != &o) {
            reset();
            _cancel = std::exchange(o._cancel, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset() {
        if (_cancel) std::exchange(_cancel, nullptr)();
    }

private:
    std::function<void()> _cancel;
};

template <typename T>
class Observable {
    using Observers = std::map<std::uint64_t, std::function<void(const T&)>>;

public:
    Observable() = default;
    explicit Observable(T initial) : _value(std::move(initial)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& get() const { return _value; }
    const T& operator()() const { return _value; }

    void set(T value) {
        if constexpr (ComparesByValue<T>::value) {
            if (value == _value) return;
        }
        _value = std::move(value);
        notify();
    }

    // fn runs on every change until the returned subscription is dropped.
    [[nodiscard]] Subscription observe(std::function<void(const T&)> fn) {
        auto id = _nextId++;
        _observers->emplace(id, std::move(fn));
        std::weak_ptr<Observers> weak = _observers;
        return Subscription([weak, id] {
            if (auto observers = weak.lock()) observers->erase(id);
        });
    }

    std::size_t observerCount() const { return _observers->size(); }

private:
    // Observers may add or drop observations while being told; those dropped
    // are not called any more, those added hear only later changes.
    void notify() {
        auto observers = _observers;
        std::vector<std::uint64_t> ids;
        ids.reserve(observers->size());
        for (auto& [id, fn] : *observers) ids.push_back(id);
        for (auto id : ids) {
            auto it = observers->find(id);
            if (it == observers->end()) continue;
            auto fn = it->second;  // the observer may drop itself while running
            fn(_value);
        }
    }

    T _value{};
    std::uint64_t _nextId = 1;
    std::shared_ptr<Observers> _observers = std::make_shared<Observers>();
};

}  // namespace qel
