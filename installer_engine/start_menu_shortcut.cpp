/*
 * Finds, writes, reads and deletes the Start-menu link through the shell's COM link object. That
 * object holds the link in memory, and its IPersistFile interface moves it to or from disk:
 * WriteShortcut fills it and then saves, ShortcutTarget loads it and then asks for the path.
 * Owners release each interface on every return.
 */
#include "installer_engine/start_menu_shortcut.h"

#include <shlobj.h>
#include <shobjidl.h>

#include "base/unique_resource.h"
#include "installer_engine/folder_operations.h"

namespace quorva {
namespace {

// Holding IUnknown lets one set of traits release both the link and its file interface.
struct ComTraits {
  using Handle = IUnknown*;
  static bool IsValid(Handle object) { return object != nullptr; }
  static Handle NullHandle() { return nullptr; }
  static void Close(Handle object) { object->Release(); }
};

struct CoTaskMemoryTraits {
  using Handle = wchar_t*;
  static bool IsValid(Handle memory) { return memory != nullptr; }
  static Handle NullHandle() { return nullptr; }
  static void Close(Handle memory) { CoTaskMemFree(memory); }
};

}  // namespace

std::optional<std::wstring> StartMenuShortcutPath() {
  wchar_t* raw = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_Programs, KF_FLAG_CREATE, nullptr, &raw);
  // Owned before the result is checked, because the caller must free this memory even when the
  // call fails.
  UniqueResource<CoTaskMemoryTraits> programs(raw);
  if (FAILED(result) || !programs) {
    return std::nullopt;
  }
  return std::wstring(programs.get()) + L"\\Quorva AI.lnk";
}

HRESULT WriteShortcut(const std::wstring& shortcut, const std::wstring& folder) {
  // Saving does not create missing folders. A Win32 error is returned as an HRESULT: 5 becomes
  // 0x80070005.
  if (DWORD error = MakeFolderPath(ParentFolder(shortcut)); error != ERROR_SUCCESS) {
    return HRESULT_FROM_WIN32(error);
  }
  IShellLinkW* raw_link = nullptr;
  HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(&raw_link));
  if (FAILED(result)) return result;
  UniqueResource<ComTraits> link_owner(raw_link);
  const std::wstring application = folder + L"\\quorva_ai.exe";
  // The chain stops at the first failure, whose code is left in result.
  if (FAILED(result = raw_link->SetPath(application.c_str())) ||
      FAILED(result = raw_link->SetWorkingDirectory(folder.c_str())) ||
      FAILED(result = raw_link->SetIconLocation(application.c_str(), 0))) {
    return result;
  }
  IPersistFile* raw_file = nullptr;
  result = raw_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&raw_file));
  if (FAILED(result)) return result;
  // QueryInterface added a reference of its own, so this pointer needs a second owner.
  UniqueResource<ComTraits> file_owner(raw_file);
  // Nothing reaches the disk before this call, so an earlier failure leaves an existing shortcut
  // as it was.
  return raw_file->Save(shortcut.c_str(), TRUE);
}

std::optional<std::wstring> ShortcutTarget(const std::wstring& shortcut) {
  IShellLinkW* raw_link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&raw_link)))) {
    return std::nullopt;
  }
  UniqueResource<ComTraits> link_owner(raw_link);
  IPersistFile* raw_file = nullptr;
  if (FAILED(raw_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&raw_file)))) {
    return std::nullopt;
  }
  UniqueResource<ComTraits> file_owner(raw_file);
  wchar_t target[MAX_PATH * 2] = {};
  // Load has to come first, as GetPath reads the link in memory. A link without a path gives
  // S_FALSE, which is no failure, so the result is then an empty string rather than none.
  if (FAILED(raw_file->Load(shortcut.c_str(), STGM_READ)) ||
      FAILED(raw_link->GetPath(target, MAX_PATH * 2, nullptr, SLGP_RAWPATH))) {
    return std::nullopt;
  }
  return std::wstring(target);
}

DWORD DeleteShortcut(const std::wstring& shortcut) {
  if (DeleteFileW(shortcut.c_str())) return ERROR_SUCCESS;
  const DWORD error = GetLastError();
  // The second code covers a missing folder above the shortcut.
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ERROR_SUCCESS : error;
}

}  // namespace quorva
