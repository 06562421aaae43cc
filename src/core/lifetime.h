#pragma once
// A screen (or any owner) holds a Lifetime; its coroutines copy a token before
// they wait and check it after every co_await. Once the owner is gone the
// token reads false and the coroutine must leave the owner's state alone.
//
//   auto alive = _lifetime.token();
//   auto list = co_await Api::profiles();
//   if (!alive) co_return;

#include <memory>

namespace qel {

class LifetimeToken {
public:
    LifetimeToken() = default;
    explicit operator bool() const { return !_alive.expired(); }
    bool alive() const { return !_alive.expired(); }

private:
    friend class Lifetime;
    explicit LifetimeToken(std::weak_ptr<void> alive) : _alive(std::move(alive)) {}
    std::weak_ptr<void> _alive;
};

class Lifetime {
public:
    Lifetime() : _alive(std::make_shared<int>(0)) {}
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    LifetimeToken token() const { return LifetimeToken(_alive); }
    // Ends every token handed out so far; later tokens are alive again.
    void renew() { _alive = std::make_shared<int>(0); }

private:
    std::shared_ptr<void> _alive;
};

}  // namespace qel
