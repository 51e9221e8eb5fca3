// The program's top-level window: one window class for the process, hidden
// DPI-scaled creation, messages routed to a per-object handler, one child
// content window filling the client area, and a title bar that follows the
// system theme.

#ifndef WINDOW_WIN32_WINDOW_H_
#define WINDOW_WIN32_WINDOW_H_

#include <windows.h>

#include <string>

#include "base/unique_resource.h"
#include "window/window_placement.h"

namespace quorva {

class Win32Window {
 public:
  Win32Window();

  // Destroys a native window that still exists. This runs in the base
  // destructor, after a derived object is gone: only the base's
  // OnWindowDestroyed runs, and the WM_DESTROY that follows reaches only the
  // base's HandleMessage. A derived class releases what it holds in its own
  // destructor, as FlutterWindow does.
  virtual ~Win32Window();

  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the native window, hidden, at |origin| with |size| scaled to the
  // DPI of the monitor nearest |origin| and fitted into that monitor's work
  // area (FitWindowToWorkArea), then runs OnWindowCreated. False when the
  // window could not be created or OnWindowCreated returned false.
  bool CreateNativeWindow(const std::wstring& title, const LogicalPoint& origin,
                          const LogicalSize& size);

  // ShowWindow(SW_SHOWNORMAL). True when the window was already visible.
  bool ShowNativeWindow();

  // Runs OnWindowDestroyed, destroys the native window if there is one, and
  // unregisters the window class once no Win32Window object is left.
  void DestroyNativeWindow();

  // Makes |content| the child that fills the client area and has the focus.
  void AttachContent(HWND content);

  // The client rectangle of the native window.
  RECT GetClientBounds() const;

  // When true, destroying the native window posts a quit message (code 0).
  void SetQuitWhenDestroyed(bool quit_when_destroyed);

  // Borrowed: null when there is no native window.
  HWND native_window() const { return native_window_.get(); }

 protected:
  // Handles the messages of the native window. A derived class passes what it
  // does not consume on to this base version.
  virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  // Runs once the native window exists, still hidden. The base returns true.
  virtual bool OnWindowCreated();

  // Runs from DestroyNativeWindow and WM_DESTROY while the object is whole,
  // and at the start of every CreateNativeWindow; must be safe to call when
  // nothing was created and more than once. The base does nothing. From the
  // destructor only the base's version runs (see ~Win32Window).
  virtual void OnWindowDestroyed();

 private:
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static void EnsureWindowClass();
  static void DropWindowClass();

  bool quit_when_destroyed_ = false;
  UniqueWindow native_window_;
  // Borrowed: the content belongs to whoever attached it.
  HWND content_window_ = nullptr;
};

}  // namespace quorva

#endif  // WINDOW_WIN32_WINDOW_H_
