#pragma once
// A screen (or any owner) holds a Lifetime; its coroutines copy a token before
// they wait and check it after every co_await. Once the owner is gone the
// token reads false and the coroutine must leave the owner's state alone.
//
//   auto alive = lifetime_.token();
//   auto list = co_await Api::profiles();
//   if (!alive) co_return;

#include <memory>

namespace qel {

class LifetimeToken {
public:
    LifetimeToken() = default;
    explicit operator bool() const { return !alive_.expired(); }
    bool alive() const { return !alive_.expired(); }

private:
    friend class Lifetime;
    explicit LifetimeToken(std::weak_ptr<void> alive) : alive_(std::move(alive)) {}
    std::weak_ptr<void> alive_;
};

class Lifetime {
public:
    Lifetime() : alive_(std::make_shared<int>(0)) {}
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    LifetimeToken token() const { return LifetimeToken(alive_); }
    // Ends every token handed out so far; later tokens are alive again.
    void renew() { alive_ = std::make_shared<int>(0); }

private:
    std::shared_ptr<void> alive_;
};

}  // namespace qel
