// A folder of a test's own under the temporary directory, for files the test
// and the code under test exchange (scripts, reports, installers, markers).

#ifndef TESTING_TEMPORARY_FOLDER_H_
#define TESTING_TEMPORARY_FOLDER_H_

#include <windows.h>

#include <string>

namespace quorva_testing {

// Made empty on construction, removed with everything in it on destruction
// (files still open elsewhere are left behind).
class ScopedTemporaryFolder {
 public:
  explicit ScopedTemporaryFolder(const wchar_t* prefix = L"quorva-test-") {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    for (unsigned attempt = 0; path_.empty(); ++attempt) {
      std::wstring candidate =
          std::wstring(temp) + prefix + std::to_wstring(::GetCurrentProcessId()) + L"-" +
          std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(attempt);
      if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
        path_ = std::move(candidate);
      } else if (::GetLastError() != ERROR_ALREADY_EXISTS) {
        break;  // no temporary directory: path() stays empty
      }
    }
  }
  ~ScopedTemporaryFolder() {
    if (!path_.empty()) {
      Remove(path_);
    }
  }
  ScopedTemporaryFolder(const ScopedTemporaryFolder&) = delete;
  ScopedTemporaryFolder& operator=(const ScopedTemporaryFolder&) = delete;

  // The folder (no trailing separator); empty when it could not be made.
  const std::wstring& path() const { return path_; }
  // |name| in the folder.
  std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  static void Remove(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") {
          continue;
        }
        const std::wstring path = folder + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          Remove(path);
        } else {
          ::DeleteFileW(path.c_str());
        }
      } while (::FindNextFileW(search, &found));
      ::FindClose(search);
    }
    ::RemoveDirectoryW(folder.c_str());
  }

  std::wstring path_;
};

}  // namespace quorva_testing

#endif  // TESTING_TEMPORARY_FOLDER_H_
