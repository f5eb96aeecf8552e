// An owning reference to a COM interface: Release on destruction, AddRef on copy.
#pragma once

#include "win32/windows_api.h"

#include <unknwn.h>

#include <utility>

namespace tarnova::win32 {

template <class Interface>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller already holds.
  static ComPtr Adopt(Interface* raw) {
    ComPtr ptr;
    ptr.raw_ = raw;
    return ptr;
  }
  // Adds a reference of its own.
  static ComPtr Share(Interface* raw) {
    if (raw != nullptr) raw->AddRef();
    return Adopt(raw);
  }

  ComPtr(const ComPtr& other) : raw_(other.raw_) {
    if (raw_ != nullptr) raw_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(raw_, other.raw_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  void Reset() {
    if (Interface* old = std::exchange(raw_, nullptr)) old->Release();
  }

  Interface* get() const { return raw_; }
  // Hands the reference to the caller.
  Interface* Detach() { return std::exchange(raw_, nullptr); }
  Interface* operator->() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }

  // For an out parameter: drops what is held and lets the callee store a new reference.
  Interface** Receive() {
    Reset();
    return &raw_;
  }

  // The object's `Other` interface, or null when it does not offer it.
  template <class Other>
  ComPtr<Other> As() const {
    ComPtr<Other> other;
    if (raw_ != nullptr) {
      raw_->QueryInterface(__uuidof(Other), reinterpret_cast<void**>(other.Receive()));
    }
    return other;
  }

 private:
  Interface* raw_ = nullptr;
};

}  // namespace tarnova::win32
