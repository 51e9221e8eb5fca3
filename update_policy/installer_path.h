// The update channel's rules for installer paths, free of system calls so
// that they build and are tested on every platform: the conversion of the
// path argument, which paths may be opened at all, and which path the
// installer is started by once the system has resolved the open file.
//
// UTF-16 text is a std::wstring of UTF-16 code units on every platform (where
// wchar_t is 32 bits wide, each unit sits in one wchar_t and a character
// outside the BMP takes two), so the Windows code hands these strings to the
// system as they are.

#ifndef UPDATE_POLICY_INSTALLER_PATH_H_
#define UPDATE_POLICY_INSTALLER_PATH_H_

#include <optional>
#include <string>
#include <string_view>

namespace quorva {

// UTF-8 to UTF-16 without validation: each malformed part becomes one U+FFFD,
// a malformed part being the longest start of a valid sequence found there,
// or else one byte. So "\xE2\x82" (cut short) is one U+FFFD, "\xC0\xAF" (an
// overlong "/") and "\xED\xA0\x80" (an encoded surrogate) are one per byte,
// and no malformed input turns into an ASCII character, a NUL or a surrogate
// unit. NULs are converted like any other character. Valid text converts as
// with MultiByteToWideChar(CP_UTF8, 0, ...); for malformed text this is the
// replacement rule Unicode recommends, which the system's own conversion does
// not follow everywhere under Wine (see the test).
std::wstring Utf8ToUtf16Replacing(std::string_view text);

// The channel's conversion of the "path" argument: the text up to its first
// NUL, converted as above. The extension and path rules then decide.
std::wstring PathArgumentToUtf16(std::string_view text);

// True when |path| ends in ".exe", in any case.
bool HasExeExtension(std::wstring_view path);

// An absolute path on a drive letter ("X:\..." or "X:/...") with no further
// colon. Everything else is refused before the file system is touched: UNC
// and device paths ("\\server\share", "\\?\", "\\.\") would have the system
// contact a server or open a device, drive-relative ("C:setup.exe") and
// relative paths depend on current directories, and a colon after the drive
// names a data stream.
bool IsLocalAbsolutePath(std::wstring_view path);

// True when the plain path |path| ("X:\rest", backslashes only) names the same
// file as "\\?\" + |path|: short enough for the plain form (MAX_PATH), and with
// no component that the plain form's parsing would change (an empty one, a
// trailing dot or blank, which are dropped, a "/", which separates, or a
// device name such as CON or COM1, with or without an extension).
bool PlainFormIsUnambiguous(std::wstring_view path);

// The path to start an installer by, given the path the system resolved for
// its open file (GetFinalPathNameByHandleW with VOLUME_NAME_DOS, which is
// "\\?\X:\..."): the plain "X:\..." where that names the same file, since not
// every program started from a "\\?\" path copes with seeing it, else
// |final_path| as it is. None for anything but "\\?\" and a local drive path
// (a drive letter mapped to a network share resolves to "\\?\UNC\...", whose
// server could serve other bytes when the file is opened again by name), and
// for a name that no longer ends in ".exe" (a short name such as SETUP~1.EXE
// can stand for another extension).
std::optional<std::wstring> InstallerStartPath(std::wstring_view final_path);

// The root ("X:\") of the drive of a path InstallerStartPath gave, plain or
// "\\?\"; none for any other form.
std::optional<std::wstring> DriveRootOf(std::wstring_view start_path);

// The working folder to start the installer at |start_path| (as
// InstallerStartPath gives it) in: the folder that holds it, so that it
// never starts in the host's own folder, which it may be about to replace.
// "X:\dir" for "X:\dir\setup.exe" and the root "X:\" for "X:\setup.exe"
// (a bare "X:" would be the drive's current folder); a "\\?\" path gives
// its folder in plain form where that names the same folder, else in
// "\\?\" form. Empty for a path without a folder.
std::wstring InstallerFolder(std::wstring_view start_path);

}  // namespace quorva

#endif  // UPDATE_POLICY_INSTALLER_PATH_H_
