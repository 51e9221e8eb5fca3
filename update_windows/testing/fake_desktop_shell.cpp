// The desktop shell's objects as StartInstaller walks them, from the shell
// windows down to IShellDispatch2::ShellExecute, which is recorded. Written
// against the interfaces' C form, so that each object needs entries only for
// the methods that are called on it; the rest of its table stays empty.
// Every object is static, its reference count ignored.

#define CINTERFACE
// clang-format off
#include <windows.h>
#include <exdisp.h>
#include <oleauto.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shobjidl.h>
// clang-format on

#include <optional>
#include <string>
#include <type_traits>

#include "update_windows/testing/fake_trust_and_shell.h"

// shellapi.h makes ShellExecute the name of a function of its own; here it
// is the method of IShellDispatch2.
#undef ShellExecute

namespace quorva_testing {
namespace {

extern IShellWindows shell_windows;
extern IDispatch desktop;
extern IServiceProvider services;
extern IShellBrowser browser;
extern IShellView view;
extern IShellFolderViewDual folder_view;
extern IShellDispatch2 shell;

// Every object answers for its own interface and IUnknown; the desktop's
// dispatch object also for its service provider, the folder view's
// background for the folder view, and the application for IShellDispatch2.
void* Find(void* self, REFIID id) {
  if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IDispatch)) {
    return self;
  }
  if (IsEqualIID(id, IID_IServiceProvider)) {
    return &services;
  }
  if (IsEqualIID(id, IID_IShellFolderViewDual)) {
    return &folder_view;
  }
  if (IsEqualIID(id, IID_IShellDispatch2)) {
    return &shell;
  }
  return nullptr;
}

template <typename Interface>
HRESULT STDMETHODCALLTYPE QueryInterfaceOf(Interface* self, REFIID id, void** object) {
  *object = Find(self, id);
  return *object != nullptr ? S_OK : E_NOINTERFACE;
}

template <typename Interface>
ULONG STDMETHODCALLTYPE StaticReference(Interface*) {
  return 1;
}

template <typename Interface, typename Table>
Table UnknownTable() {
  Table table{};
  table.QueryInterface = &QueryInterfaceOf<Interface>;
  table.AddRef = &StaticReference<Interface>;
  table.Release = &StaticReference<Interface>;
  return table;
}

HRESULT STDMETHODCALLTYPE FindWindowSW(IShellWindows*, VARIANT*, VARIANT*, int, LONG* window, int,
                                       IDispatch** found) {
  *window = 1;
  *found = &desktop;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE QueryService(IServiceProvider*, REFGUID service, REFIID id,
                                       void** object) {
  const bool browser_asked =
      IsEqualGUID(service, SID_STopLevelBrowser) && IsEqualIID(id, IID_IShellBrowser);
  *object = browser_asked ? &browser : nullptr;
  return browser_asked ? S_OK : E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE QueryActiveShellView(IShellBrowser*, IShellView** active) {
  *active = &view;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE GetItemObject(IShellView*, UINT item, REFIID id, void** object) {
  const bool background_asked = item == SVGIO_BACKGROUND && IsEqualIID(id, IID_IDispatch);
  *object = background_asked ? &folder_view : nullptr;
  return background_asked ? S_OK : E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE GetApplication(IShellFolderViewDual*, IDispatch** application) {
  *application = reinterpret_cast<IDispatch*>(&shell);
  return S_OK;
}

std::optional<std::wstring> StringIn(const VARIANT& value) {
  if (value.vt != VT_BSTR || value.bstrVal == nullptr) {
    return std::nullopt;
  }
  return std::wstring(value.bstrVal, SysStringLen(value.bstrVal));
}

HRESULT STDMETHODCALLTYPE ShellExecute(IShellDispatch2*, BSTR file, VARIANT arguments,
                                       VARIANT directory, VARIANT operation, VARIANT show) {
  DesktopShellCall call{};
  call.file = file != nullptr ? std::wstring(file, SysStringLen(file)) : std::wstring();
  call.no_arguments = arguments.vt == VT_EMPTY;
  call.directory = StringIn(directory);
  call.operation = StringIn(operation);
  if (show.vt == VT_I4) {
    call.show = show.lVal;
  }
  call.thread = GetCurrentThreadId();
  return RecordDesktopShellCall(std::move(call));
}

// The table of |Interface| with IUnknown's entries and |method| in |slot|.
template <typename Interface, typename Table, typename Method>
Table TableWith(Method Table::*slot, std::common_type_t<Method> method) {
  Table table = UnknownTable<Interface, Table>();
  table.*slot = method;
  return table;
}

IShellWindowsVtbl shell_windows_table =
    TableWith<IShellWindows>(&IShellWindowsVtbl::FindWindowSW, &FindWindowSW);
IDispatchVtbl desktop_table = UnknownTable<IDispatch, IDispatchVtbl>();
IServiceProviderVtbl services_table =
    TableWith<IServiceProvider>(&IServiceProviderVtbl::QueryService, &QueryService);
IShellBrowserVtbl browser_table =
    TableWith<IShellBrowser>(&IShellBrowserVtbl::QueryActiveShellView, &QueryActiveShellView);
IShellViewVtbl view_table = TableWith<IShellView>(&IShellViewVtbl::GetItemObject, &GetItemObject);
IShellFolderViewDualVtbl folder_view_table =
    TableWith<IShellFolderViewDual>(&IShellFolderViewDualVtbl::get_Application, &GetApplication);
IShellDispatch2Vtbl shell_table =
    TableWith<IShellDispatch2>(&IShellDispatch2Vtbl::ShellExecute, &ShellExecute);

IShellWindows shell_windows{&shell_windows_table};
IDispatch desktop{&desktop_table};
IServiceProvider services{&services_table};
IShellBrowser browser{&browser_table};
IShellView view{&view_table};
IShellFolderViewDual folder_view{&folder_view_table};
IShellDispatch2 shell{&shell_table};

}  // namespace

void* FakeShellWindows() { return &shell_windows; }

}  // namespace quorva_testing
