// One owner for a system resource: a handle, a module, a window, a block of
// memory. The traits say what "none" is and how to give the resource back;
// the owner is move-only and releases what it holds when it goes.
//
//   UniqueFileHandle file(CreateFileW(...));
//   if (!file.is_valid()) return false;
//   ReadFile(file.get(), ...);          // borrowed for the call
//   HANDLE raw = file.release();        // the caller owns it now
//
// A raw handle in a signature is borrowed: the callee neither keeps nor
// closes it.

#ifndef BASE_UNIQUE_RESOURCE_H_
#define BASE_UNIQUE_RESOURCE_H_

#include <windows.h>

#include <utility>

namespace quorva {

// Traits: a type with
//   using Handle = ...;
//   static bool IsValid(Handle handle);   // false for every "none" value
//   static Handle NullHandle();           // the "none" an empty owner holds
//   static void Close(Handle handle);     // only ever called on valid handles
template <typename Traits>
class UniqueResource {
 public:
  using Handle = typename Traits::Handle;

  UniqueResource() = default;
  explicit UniqueResource(Handle handle) : handle_(handle) {}
  ~UniqueResource() { reset(); }

  UniqueResource(UniqueResource&& other) noexcept : handle_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;

  bool is_valid() const { return Traits::IsValid(handle_); }
  explicit operator bool() const { return is_valid(); }

  // Borrowed: stays owned here.
  Handle get() const { return handle_; }

  // Gives up ownership without releasing; the caller owns the result.
  [[nodiscard]] Handle release() { return std::exchange(handle_, Traits::NullHandle()); }

  // Releases what is held and takes |handle| instead.
  void reset(Handle handle = Traits::NullHandle()) {
    const Handle old = std::exchange(handle_, handle);
    if (Traits::IsValid(old)) {
      Traits::Close(old);
    }
  }

 private:
  Handle handle_ = Traits::NullHandle();
};

// Kernel handles. Some functions signal failure with null, others (CreateFileW
// among them) with INVALID_HANDLE_VALUE; both mean "none".
struct KernelHandleTraits {
  using Handle = HANDLE;
  static bool IsValid(Handle handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static Handle NullHandle() { return nullptr; }
  static void Close(Handle handle) { ::CloseHandle(handle); }
};
using UniqueFileHandle = UniqueResource<KernelHandleTraits>;
using UniqueHandle = UniqueResource<KernelHandleTraits>;

// A module loaded with LoadLibrary*.
struct ModuleTraits {
  using Handle = HMODULE;
  static bool IsValid(Handle module) { return module != nullptr; }
  static Handle NullHandle() { return nullptr; }
  static void Close(Handle module) { ::FreeLibrary(module); }
};
using UniqueModule = UniqueResource<ModuleTraits>;

// Memory that LocalFree releases (CommandLineToArgvW, FormatMessageW, ...).
template <typename T>
struct LocalMemoryTraits {
  using Handle = T*;
  static bool IsValid(Handle memory) { return memory != nullptr; }
  static Handle NullHandle() { return nullptr; }
  static void Close(Handle memory) { ::LocalFree(memory); }
};
template <typename T>
using UniqueLocalMemory = UniqueResource<LocalMemoryTraits<T>>;

// A window this code created. A window the system has already destroyed
// (its parent went first, say) is not destroyed again.
struct WindowTraits {
  using Handle = HWND;
  static bool IsValid(Handle window) { return window != nullptr; }
  static Handle NullHandle() { return nullptr; }
  static void Close(Handle window) {
    if (::IsWindow(window)) {
      ::DestroyWindow(window);
    }
  }
};
using UniqueWindow = UniqueResource<WindowTraits>;

// A GDI object: bitmap, brush, font, pen, region.
struct GdiObjectTraits {
  using Handle = HGDIOBJ;
  static bool IsValid(Handle object) { return object != nullptr; }
  static Handle NullHandle() { return nullptr; }
  static void Close(Handle object) { ::DeleteObject(object); }
};
using UniqueGdiObject = UniqueResource<GdiObjectTraits>;

// A memory device context made with CreateCompatibleDC.
struct MemoryDcTraits {
  using Handle = HDC;
  static bool IsValid(Handle dc) { return dc != nullptr; }
  static Handle NullHandle() { return nullptr; }
  static void Close(Handle dc) { ::DeleteDC(dc); }
};
using UniqueMemoryDc = UniqueResource<MemoryDcTraits>;

// A window's device context from GetDC, given back with ReleaseDC for the
// same window (null: the screen).
//
//   UniqueWindowDc screen({nullptr, GetDC(nullptr)});
//   GetDeviceCaps(screen.get().dc, LOGPIXELSX);
struct WindowDc {
  HWND window;
  HDC dc;
};
struct WindowDcTraits {
  using Handle = WindowDc;
  static bool IsValid(Handle handle) { return handle.dc != nullptr; }
  static Handle NullHandle() { return {nullptr, nullptr}; }
  static void Close(Handle handle) { ::ReleaseDC(handle.window, handle.dc); }
};
using UniqueWindowDc = UniqueResource<WindowDcTraits>;

}  // namespace quorva

#endif  // BASE_UNIQUE_RESOURCE_H_
