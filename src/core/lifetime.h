#pragma once
// A screen (or any owner) holds a Lifetime; its coroutines copy a token before
// they wait and bind every co_await to it. A bound wait whose owner ended
// meanwhile resumes by throwing OwnerGone instead of returning, so the rest of
// the coroutine never runs and its frame unwinds normally:
//
//   auto alive = lifetime_.token();
//   auto loading = Api::profiles();
//   auto list = co_await alive.bind(std::move(loading));
//   show(list);  // still alive here
//
// Binding does not cancel what was awaited: it runs on (or is dropped with the
// frame); pass a Cancellable where it should stop. OwnerGone is no
// std::exception on purpose: every catch-all hands it on through
// rethrowIfOwnerGone() (or swallowed() of core/diagnostics.h, which calls it),
// and a spawned task that ends with it ends quietly.

#include <concepts>
#include <coroutine>
#include <memory>
#include <type_traits>
#include <utility>

namespace qel {

// The owner of a bound wait ended before the wait did.
class OwnerGone {};

// The first call of every catch-all: OwnerGone goes on, whatever the handler
// would have done with a failure.
inline void rethrowIfOwnerGone() {
    try {
        throw;
    } catch (const OwnerGone&) {
        throw;
    } catch (...) {
        // Anything but OwnerGone stays caught.
    }
}

namespace detail {
template <typename A>
concept HasCoAwait = requires(A&& a) {
    std::forward<A>(a).operator co_await();
};

// The awaiter of an awaitable: what its operator co_await returns, or the
// awaitable itself. The awaitable is kept as well (a Task owns its frame).
template <typename A>
struct AwaiterOf {
    struct Source {};
    using Awaiter = A;
    static Awaiter make(Source&, A&& a) { return std::move(a); }
};
template <HasCoAwait A>
struct AwaiterOf<A> {
    using Source = A;
    using Awaiter = decltype(std::declval<A>().operator co_await());
    static Awaiter make(Source& source, A&&) { return std::move(source).operator co_await(); }
};
}  // namespace detail

class LifetimeToken {
public:
    LifetimeToken() = default;
    explicit operator bool() const { return !alive_.expired(); }
    bool alive() const { return !alive_.expired(); }

    // co_await token.bind(awaitable): as co_await awaitable, but throws
    // OwnerGone at resumption when the token's owner ended meanwhile.
    template <typename Awaitable>
    auto bind(Awaitable&& awaitable) const;

private:
    friend class Lifetime;
    explicit LifetimeToken(std::weak_ptr<void> alive) : alive_(std::move(alive)) {}
    std::weak_ptr<void> alive_;
};

template <typename Awaitable>
class BoundAwaiter {
    using Of = detail::AwaiterOf<Awaitable>;

public:
    BoundAwaiter(LifetimeToken owner, Awaitable&& awaitable)
        : owner_(std::move(owner)),
          source_(sourceOf(std::move(awaitable))),
          awaiter_(Of::make(source_, std::move(awaitable))) {}

    bool await_ready() { return awaiter_.await_ready(); }
    template <typename Promise>
    auto await_suspend(std::coroutine_handle<Promise> caller) {
        return awaiter_.await_suspend(caller);
    }
    decltype(auto) await_resume() {
        if (!owner_) throw OwnerGone();
        return awaiter_.await_resume();
    }

private:
    static typename Of::Source sourceOf(Awaitable&& awaitable) {
        if constexpr (detail::HasCoAwait<Awaitable>)
            return std::move(awaitable);
        else
            return {};
    }

    LifetimeToken owner_;
    [[no_unique_address]] typename Of::Source source_;
    typename Of::Awaiter awaiter_;
};

template <typename Awaitable>
auto LifetimeToken::bind(Awaitable&& awaitable) const {
    using Held = std::remove_cvref_t<Awaitable>;
    return BoundAwaiter<Held>(*this, Held(std::forward<Awaitable>(awaitable)));
}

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
