#pragma once
// Owning reference to a GObject (or anything released with g_object_unref).
#include <glib-object.h>

#include <utility>

namespace mirvo::shell::gtk {

template <class T>
class GRef {
 public:
  GRef() = default;
  // Takes over one reference that the caller owns.
  explicit GRef(T* owned) : ptr_(owned) {}
  static GRef ref(T* borrowed) { return GRef(borrowed ? static_cast<T*>(g_object_ref(borrowed)) : nullptr); }
  GRef(GRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GRef& operator=(GRef&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() { reset(); }

  void reset() {
    if (ptr_) g_object_unref(std::exchange(ptr_, nullptr));
  }
  T* get() const { return ptr_; }
  T* release() { return std::exchange(ptr_, nullptr); }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

}  // namespace mirvo::shell::gtk
