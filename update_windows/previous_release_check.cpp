// previous-release-check PREVIOUS INSTALLER
//
// Whether the release PREVIOUS (its quorva_ai.exe, or its installer) would
// start INSTALLER through "launchInstaller", decided by the update channel's
// own code: its signature verifies, its publisher passes the pin PREVIOUS
// holds (the CA path and organisation of PREVIOUS's own signature, and the
// CAs PREVIOUS approves in advance), and its product version is not older.
// The path and start checks are left out: they concern where the file lies.
//
// Exit 0 when it would; 1 when it would not, with the line of the rule that
// refused on standard error; 2 for a usage error or a file that cannot be
// read. An installer as PREVIOUS stands for its quorva_ai.exe: it is signed
// with the same certificate and has the same product version, but the CAs its
// quorva_ai.exe approves in advance cannot be read from it (compressed):
// before a move to another CA, give the previous quorva_ai.exe itself.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/unique_resource.h"
#include "update_policy/installer_checks.h"
#include "update_policy/trust_rules.h"
#include "update_windows/publisher_identity.h"
#include "update_windows/trust_verification.h"

namespace quorva {
namespace {

std::optional<std::string> ReadFileBytes(const wchar_t* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

uint32_t ReadU32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4 && at + i < bytes.size(); ++i) {
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

// Whether the PE image |bytes| names a certificate table (32- or 64-bit).
bool HasCertificateTable(const std::string& bytes) {
  const size_t optional_header = ReadU32(bytes, 0x3C) + 24;
  if (bytes.size() < optional_header + 2) {
    return false;
  }
  const uint32_t magic = ReadU32(bytes, optional_header) & 0xFFFF;
  const size_t directories = optional_header + (magic == 0x20B ? 112 : 96);
  return ReadU32(bytes, directories + IMAGE_DIRECTORY_ENTRY_SECURITY * 8 + 4) != 0;
}

// The PEM certificates in the image: the CAs a quorva_ai.exe approves in
// advance are compiled in as PEM text.
std::string PemBlocksIn(const std::string& bytes) {
  constexpr char kBegin[] = "-----BEGIN CERTIFICATE-----";
  constexpr char kEnd[] = "-----END CERTIFICATE-----";
  std::string blocks;
  size_t begin = 0;
  while ((begin = bytes.find(kBegin, begin)) != std::string::npos) {
    const size_t end = bytes.find(kEnd, begin);
    if (end == std::string::npos) {
      break;
    }
    blocks += bytes.substr(begin, end + sizeof(kEnd) - 1 - begin) + "\n";
    begin = end;
  }
  return blocks;
}

int Refuse(const std::string& line) {
  quorva::LogLine(line);
  return 1;
}

int Run(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: previous-release-check PREVIOUS INSTALLER\n", stderr);
    return 2;
  }
  const std::wstring previous = argv[1];
  const std::wstring installer = argv[2];
  const std::optional<std::string> previous_bytes = ReadFileBytes(previous.c_str());
  if (!previous_bytes) {
    std::fputs("previous-release-check: the previous release cannot be read\n", stderr);
    return 2;
  }

  const bool previous_signed = HasCertificateTable(*previous_bytes);
  std::optional<PublisherPin> pin;
  if (previous_signed) {
    const std::optional<Signer> signer = ReadEmbeddedSigner(previous);
    if (!signer) {
      return Refuse("The previous release is signed but its publisher could not be read.");
    }
    pin = PinFor(*signer, CaKeysFromPem(PemBlocksIn(*previous_bytes)));
  } else if (previous_bytes->find("installers with any valid signature are accepted") ==
             std::string::npos) {
    return Refuse("The previous release is not signed: it accepts no installer.");
  }

  // Verified through one handle, held until the version is read, as the
  // host does; says which rule refused, as the host does.
  const quorva::UniqueFileHandle file(CreateFileW(installer.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                  nullptr));
  if (!file.is_valid()) {
    std::fputs("previous-release-check: the installer cannot be read\n", stderr);
    return 2;
  }
  const SignatureVerdict verdict =
      CheckSignature(VerifySignature(installer, file.get()), pin ? &*pin : nullptr);
  for (const std::string& line : verdict.lines) {
    quorva::LogLine(line);
  }
  if (!verdict.accepted) {
    return 1;
  }
  const std::optional<Refusal> refusal = CheckVersion(
      ProductVersionOfFile(previous), ProductVersionOfFile(installer), previous_signed);
  if (refusal) {
    return Refuse(RefusalLine(*refusal));
  }
  std::fputs("The previous release accepts this installer.\n", stdout);
  return 0;
}

}  // namespace
}  // namespace quorva

int wmain(int argc, wchar_t** argv) { return quorva::Run(argc, argv); }
