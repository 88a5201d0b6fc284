#pragma once

#include <glib-object.h>

#include <utility>

namespace orvex {

// Owns one reference to a GObject. Adopting takes over a reference the caller holds (the
// result of a `_new` call); `retain` adds one. A widget is adopted after g_object_ref_sink,
// which turns its floating reference into the one held here.
template <typename T>
class GObjectPtr {
  public:
    GObjectPtr() = default;
    static GObjectPtr adopt(T* object) {
        GObjectPtr ptr;
        ptr.object_ = object;
        return ptr;
    }
    static GObjectPtr retain(T* object) {
        if (object != nullptr) {
            g_object_ref(object);
        }
        return adopt(object);
    }
    GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
        if (object_ != nullptr) {
            g_object_ref(object_);
        }
    }
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GObjectPtr() {
        if (object_ != nullptr) {
            g_object_unref(object_);
        }
    }

    // Drops the one held and adopts `object`.
    void reset(T* object = nullptr) { *this = adopt(object); }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    T* object_ = nullptr;
};

// Owns one reference to a GVariant, sinking a floating one.
class GVariantPtr {
  public:
    GVariantPtr() = default;
    explicit GVariantPtr(GVariant* variant)
        : variant_(variant == nullptr ? nullptr : g_variant_ref_sink(variant)) {}
    GVariantPtr(const GVariantPtr& other)
        : variant_(other.variant_ == nullptr ? nullptr : g_variant_ref(other.variant_)) {}
    GVariantPtr(GVariantPtr&& other) noexcept : variant_(std::exchange(other.variant_, nullptr)) {}
    GVariantPtr& operator=(GVariantPtr other) noexcept {
        std::swap(variant_, other.variant_);
        return *this;
    }
    ~GVariantPtr() {
        if (variant_ != nullptr) {
            g_variant_unref(variant_);
        }
    }

    GVariant* get() const { return variant_; }
    explicit operator bool() const { return variant_ != nullptr; }

  private:
    GVariant* variant_ = nullptr;
};

}  // namespace orvex
