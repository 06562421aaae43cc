#pragma once
// The machine's sleep as logind tells it on the system bus: the signal
// PrepareForSleep of org.freedesktop.login1.Manager, whose argument is false
// once the machine is back from suspend or hibernation. Without a system bus,
// or without logind on it, nothing is ever reported, quietly.
//
//   auto woke = SleepWatch::onWake([] { ... });  // until `woke` is dropped

#include <functional>

#include "core/observable.h"

namespace qel {

class SleepWatch {
public:
    // fn runs each time the machine has woken up. The watch on the bus starts
    // with the first subscription and ends with the last one.
    [[nodiscard]] static Subscription onWake(std::function<void()> fn);
    // Whether the watch hears logind's signal from now on: it has reached
    // the system bus and the bus has taken its subscription (false until
    // then, and without a bus).
    static bool listening();

    static constexpr const char* kLogind = "org.freedesktop.login1";
    static constexpr const char* kManagerPath = "/org/freedesktop/login1";
    static constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
    static constexpr const char* kSignal = "PrepareForSleep";
};

}  // namespace qel
