/*
 * Forwards static calls and constant handles to the one ConnectionController that living_ points
 * to. The controller's constructor sets that pointer and its destructor clears it, so a controller
 * has to exist before anything that goes through current() is used. A Member looks the controller
 * up anew at each call, which lets the same handle serve one controller after another. The static
 * functions do the same, except parseServer and serverHost, which work on the given text alone and
 * need no living controller.
 */
#pragma once
// The class-level names of the connection controller: each one leads to the
// controller that lives now (the program's, or a test's own), so a screen
// writes Connector::stage.observe(...) without passing the controller around.
// They hold no state of their own.

#include <optional>
#include <string>
#include <utility>

#include "connection/connection_controller.h"

namespace qel {

class Connector {
public:
    Connector() = delete;

    using EngineFactory = ConnectionController::EngineFactory;

    // The living controller; throws std::logic_error when there is none.
    static ConnectionController& current();

    // One observable value or signal of the living controller.
    template <typename Value, Value ConnectionController::*member>
    struct Member {
        // The pointer to member is a template argument, so the handle stores nothing and can be
        // constexpr although the controller is made at run time.
        Value& operator*() const { return current().*member; }
        operator Value&() const { return **this; }
        // Member functions of a template are compiled only when used, so one Member serves both
        // Observable and Signal, though neither has to offer all of these operations.
        decltype(auto) operator()() const { return (**this)(); }
        decltype(auto) get() const { return (**this).get(); }
        template <typename T>
        void set(T&& value) const {
            (**this).set(std::forward<T>(value));
        }
        // The subscription is made on the controller living at this call and does not move to a
        // later one. Keep the result as long as the callback is wanted, as Notifier does in its
        // members.
        template <typename F>
        [[nodiscard]] Subscription observe(F&& fn) const {
            return (**this).observe(std::forward<F>(fn));
        }
        template <typename F>
        [[nodiscard]] Subscription connect(F&& fn) const {
            return (**this).connect(std::forward<F>(fn));
        }
        template <typename... A>
        void emit(A&&... args) const {
            (**this).emit(std::forward<A>(args)...);
        }
        std::size_t observerCount() const { return (**this).observerCount(); }
    };
    using Controller = ConnectionController;
    static constexpr Member<Observable<Stage>, &Controller::stage> stage{};
    static constexpr Member<Observable<Stats>, &Controller::stats> stats{};
    static constexpr Member<Observable<std::string>, &Controller::error> error{};
    static constexpr Member<Observable<std::string>, &Controller::publicIp> publicIp{};
    static constexpr Member<Observable<std::string>, &Controller::realIp> realIp{};
    static constexpr Member<Observable<std::string>, &Controller::serverAddress> serverAddress{};
    static constexpr Member<Observable<std::vector<double>>, &Controller::downHistory> downHistory{};
    static constexpr Member<Observable<std::vector<double>>, &Controller::upHistory> upHistory{};
    static constexpr Member<Observable<std::vector<std::string>>, &Controller::ignoredOptions> ignoredOptions{};
    static constexpr Member<Observable<std::string>, &Controller::restoreStatus> restoreStatus{};
    // Emitted by disconnect, and by a connect that ends another profile's block; the Reconnector
    // then abandons its restore.
    static constexpr Member<Signal<>, &Controller::stopAsked> stopAsked{};
    static constexpr Member<Observable<bool>, &Controller::awaitingPermission> awaitingPermission{};
    static constexpr Member<Signal<std::string>, &Controller::tunnelState> tunnelState{};
    static constexpr Member<Observable<LeakProtection>, &Controller::protection> protection{};
    static constexpr Member<Signal<>, &Controller::protectionNotAvailable> protectionNotAvailable{};

    static void init() { current().init(); }
    static Task<void> connect(Profile profile) { return current().connect(std::move(profile)); }
    static void disconnect() { current().disconnect(); }
    static bool isActive(const Profile& profile) { return current().isActive(profile); }
    static std::optional<ProfileKey> activeProfile() { return current().activeProfile(); }
    static std::optional<std::string> activeName() { return current().activeName(); }
    static bool lastConnectWasFor(const Profile& profile) { return current().lastConnectWasFor(profile); }
    static bool restart() { return current().restart(); }
    static void showReconnecting() { current().showReconnecting(); }
    static bool restoreBlocked() { return current().restoreBlocked(); }
    static std::string parseServer(const std::string& profileText) { return Controller::parseServer(profileText); }
    static std::string serverHost(const std::string& profileText) { return Controller::serverHost(profileText); }
    static Future<std::string> serverIp(const std::string& profileText) { return current().serverIp(profileText); }

private:
    friend class ConnectionController;
    // Does not own the controller: whoever created it must destroy it. Only the friend above
    // writes this pointer.
    static inline ConnectionController* living_ = nullptr;
};

}  // namespace qel
