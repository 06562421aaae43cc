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

#include "core/signal.h"

namespace qel {

template <typename T>
struct ComparesByValue
    : std::bool_constant<std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, std::string>> {};
template <typename T>
struct ComparesByValue<std::optional<T>> : ComparesByValue<T> {};

template <typename T>
class Observable {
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
    // Observers may add or drop observations while being told; those dropped
    // are not called any more, those added hear only later changes.
    [[nodiscard]] Subscription observe(std::function<void(const T&)> fn) { return changed_.connect(std::move(fn)); }

    std::size_t observerCount() const { return changed_.listenerCount(); }

private:
    void notify() { changed_.emit(value_); }

    T value_{};
    Signal<const T&> changed_;
};

}  // namespace qel
