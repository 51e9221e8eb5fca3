// Whole-file text helpers for Windows tests that talk to other code through
// files (scripts in, reports out).

#ifndef TESTING_TEXT_FILES_H_
#define TESTING_TEXT_FILES_H_

#include <windows.h>

#include <string>

#include "base/unique_resource.h"

namespace quorva_testing {

// Replaces the file's contents with |text|; false when that failed.
inline bool WriteTextFile(const std::wstring& path, const std::string& text) {
  const quorva::UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    return false;
  }
  DWORD written = 0;
  const bool ok =
      WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  return ok && written == text.size();
}

// The file's contents, also while another process is writing it; empty when
// it cannot be opened.
inline std::string ReadTextFile(const std::wstring& path) {
  std::string text;
  const quorva::UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    return text;
  }
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
    text.append(buffer, read);
  }
  return text;
}

}  // namespace quorva_testing

#endif  // TESTING_TEXT_FILES_H_
