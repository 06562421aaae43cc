#pragma once
// Owning pointers for GLib objects, so that no unref is written by hand.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace qel {

// Holds one reference to a GObject (or any type released by g_object_unref).
template <typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns (the "transfer full" of GLib).
    static GObjectPtr adopt(T* p) { return GObjectPtr(p); }
    // Adds a reference of its own (the "transfer none" of GLib).
    static GObjectPtr ref(T* p) {
        if (p) g_object_ref(p);
        return GObjectPtr(p);
    }
    GObjectPtr(const GObjectPtr& o) : p_(o.p_) {
        if (p_) g_object_ref(p_);
    }
    GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~GObjectPtr() {
        if (p_) g_object_unref(p_);
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T* release() { return std::exchange(p_, nullptr); }

private:
    explicit GObjectPtr(T* p) : p_(p) {}
    T* p_ = nullptr;
};

template <typename T>
GObjectPtr<T> adopt(T* p) {
    return GObjectPtr<T>::adopt(p);
}

// Plain GLib structures, each released by its own function.
template <auto Release>
struct ReleaseWith {
    template <typename T>
    void operator()(T* p) const {
        Release(p);
    }
};
template <typename T, auto Release>
using GPtr = std::unique_ptr<T, ReleaseWith<Release>>;

using GCharPtr = GPtr<char, g_free>;
using GBytesPtr = GPtr<GBytes, g_bytes_unref>;
using GUriPtr = GPtr<GUri, g_uri_unref>;
using GErrorPtr = GPtr<GError, g_error_free>;
using GStrvPtr = GPtr<char*, g_strfreev>;

}  // namespace qel
