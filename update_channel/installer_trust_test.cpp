// The update channel in a signed program: this test program has the product
// version 2.0.0.0 and approves test CA 3 in advance. It runs three times:
// signed with publisher A's certificate (from test CA 1, under a policy CA
// and a root, all embedded, beside a look-alike policy CA and root and our
// root cross-signed by CA 2, none of them on its path), the same with one byte changed after
// signing (the publisher is read from the embedded signature without a trust verdict, so whom it
// accepts must not change), and signed under test CA 4, whose root the signature does not embed
// (QUORVA_TRUST_TEST_HOST=offline-host). Its successor CA comes as the
// resource a release carries (trust_test_resources.rc). The installers are the build's fixtures
// (make_fixtures.py), checked and started for real; CreateProcessW passes through a recorder,
// CryptQueryObject through a switch that can make it fail, and
// CertGetCertificateChain through a stand-in for the machine's root store
// that holds the offline root, or lacks it while a test says so (Wine's own
// root store takes no additions).

#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "base/utf_conversion.h"
#include "testing/real_import.h"
#include "testing/temporary_folder.h"
#include "update_windows/installer_start_gate.h"
#include "update_windows/publisher_identity.h"
#include "update_channel/testing/installer_fixtures.h"
#include "update_channel/testing/recording_process_start.h"
#include "update_channel/testing/update_call.h"
#include "update_channel/update_call_handler.h"

namespace quorva {

namespace {

using quorva_testing::FixturePath;
using quorva_testing::RealImport;

constexpr char kUnreadableLine[] =
    "quorva_ai.exe is signed but its publisher could not be read: no installer is accepted.";

// Reading this program's own signature fails while set, as with a scanner
// holding the file.
std::mutex switch_mutex;
bool fail_signature_reads = false;

void FailSignatureReads(bool fail) {
  std::lock_guard<std::mutex> hold(switch_mutex);
  fail_signature_reads = fail;
}

BOOL WINAPI SwitchedCryptQueryObject(DWORD object_type, const void* object, DWORD content_types,
                                     DWORD format_types, DWORD flags, DWORD* encoding,
                                     DWORD* content_type, DWORD* format_type, HCERTSTORE* store,
                                     HCRYPTMSG* message, const void** context) {
  {
    std::lock_guard<std::mutex> hold(switch_mutex);
    if (fail_signature_reads) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  }
  static const auto real =
      RealImport<decltype(&SwitchedCryptQueryObject)>(L"crypt32.dll", "CryptQueryObject");
  return real(object_type, object, content_types, format_types, flags, encoding, content_type,
              format_type, store, message, context);
}

// The flags of each chain built to complete this program's own path.
std::vector<DWORD> completion_flags;

// Whether the machine's root store holds the offline root; while not, a
// path that does not embed its root ends short of it.
bool machine_holds_offline_root = true;

void MachineHoldsOfflineRoot(bool holds) {
  std::lock_guard<std::mutex> hold(switch_mutex);
  machine_holds_offline_root = holds;
}

size_t CompletionCount() {
  std::lock_guard<std::mutex> hold(switch_mutex);
  return completion_flags.size();
}

// The offline root as the machine's root store would hold it.
PCCERT_CONTEXT OfflineRoot() {
  static const PCCERT_CONTEXT root = [] {
    const std::wstring path = FixturePath(L"offline-root-cert.pem");
    std::string pem;
    const quorva::UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                    nullptr, OPEN_EXISTING, 0, nullptr));
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
      pem.append(buffer, read);
    }
    DWORD size = 0;
    CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                         nullptr, &size, nullptr, nullptr);
    std::vector<BYTE> der(size);
    CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                         der.data(), &size, nullptr, nullptr);
    return CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
  }();
  return root;
}

BOOL WINAPI ChainWithOfflineRoot(HCERTCHAINENGINE engine, PCCERT_CONTEXT certificate,
                                 LPFILETIME time, HCERTSTORE additional,
                                 PCERT_CHAIN_PARA parameters, DWORD flags, LPVOID reserved,
                                 PCCERT_CHAIN_CONTEXT* chain) {
  bool with_root = false;
  {
    std::lock_guard<std::mutex> hold(switch_mutex);
    completion_flags.push_back(flags);
    with_root = machine_holds_offline_root;
  }
  static const auto real =
      RealImport<decltype(&ChainWithOfflineRoot)>(L"crypt32.dll", "CertGetCertificateChain");
  HCERTSTORE stores = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
  HCERTSTORE machine = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (with_root) {
    CertAddCertificateContextToStore(machine, OfflineRoot(), CERT_STORE_ADD_ALWAYS, nullptr);
  }
  CertAddStoreToCollection(stores, machine, 0, 0);
  if (additional != nullptr) {
    CertAddStoreToCollection(stores, additional, 0, 0);
  }
  const BOOL built = real(engine, certificate, time, stores, parameters, flags, reserved, chain);
  CertCloseStore(machine, 0);
  CertCloseStore(stores, 0);
  return built;
}

}  // namespace

extern "C" {
decltype(&SwitchedCryptQueryObject) __imp_CryptQueryObject = &SwitchedCryptQueryObject;
decltype(&ChainWithOfflineRoot) __imp_CertGetCertificateChain = &ChainWithOfflineRoot;
}

namespace {

using quorva_testing::CallWithPath;

// Which of the signed hosts this is.
bool IsOfflineHost() {
  const char* host = std::getenv("QUORVA_TRUST_TEST_HOST");
  return host != nullptr && std::string(host) == "offline-host";
}

// What an OwnPublisher learnt is kept for its life: a failed read is not.
TEST(SignedHostTest, APublisherThatCannotBeReadAcceptsNothingAndIsReadAgain) {
  InstallerStartGate gate(nullptr);
  OwnPublisher own_publisher;
  UpdateCallHandler handler(gate, own_publisher);
  // One that this host accepts.
  const std::wstring installer =
      FixturePath(IsOfflineHost() ? L"offline-sibling_installer.exe" : L"signed_installer.exe");
  quorva_testing::ScopedLogCapture log;
  FailSignatureReads(true);
  EXPECT_EQ(own_publisher.Read().state, OwnSignature::State::kUnreadable);
  EXPECT_FALSE(CallWithPath(handler, "verifyNativeSignature", installer));
  // Not kept: the next call reads again, and says so again.
  EXPECT_FALSE(CallWithPath(handler, "verifyNativeSignature", installer));
  EXPECT_EQ(log.lines(), std::vector<std::string>(3, kUnreadableLine));

  FailSignatureReads(false);
  EXPECT_EQ(own_publisher.Read().state, OwnSignature::State::kKnown);
  EXPECT_TRUE(CallWithPath(handler, "verifyNativeSignature", installer));
  EXPECT_EQ(log.lines().size(), 3u);
}

// A path that reaches no self-signed root decides the call it was read for
// (by the CAs it has) and is read again on the next; once the root is found,
// the path is kept.
TEST(SignedHostTest, APathShortOfItsRootIsUsedOnceAndReadAgain) {
  if (!IsOfflineHost()) {
    GTEST_SKIP() << "this host's signature embeds its root";
  }
  InstallerStartGate gate(nullptr);
  OwnPublisher own_publisher;
  UpdateCallHandler handler(gate, own_publisher);
  // Shares only the root with this host; approved in advance.
  const std::wstring root_only = FixturePath(L"offline-sibling_installer.exe");
  const std::wstring successor = FixturePath(L"successor-ca3_installer.exe");

  MachineHoldsOfflineRoot(false);
  size_t reads = CompletionCount();
  {
    quorva_testing::ScopedLogCapture log;
    EXPECT_FALSE(CallWithPath(handler, "verifyNativeSignature", root_only));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("by the CA rule"), std::string::npos) << log.lines()[0];
  }
  EXPECT_GT(CompletionCount(), reads);
  reads = CompletionCount();
  EXPECT_TRUE(CallWithPath(handler, "verifyNativeSignature", successor));
  EXPECT_GT(CompletionCount(), reads) << "the short path was kept";

  MachineHoldsOfflineRoot(true);
  reads = CompletionCount();
  EXPECT_TRUE(CallWithPath(handler, "verifyNativeSignature", root_only));
  EXPECT_GT(CompletionCount(), reads) << "the short path was kept";
  reads = CompletionCount();
  EXPECT_TRUE(CallWithPath(handler, "verifyNativeSignature", root_only));
  EXPECT_EQ(CompletionCount(), reads) << "the whole path was read again";
}

TEST(SignedHostTest, AcceptsOurPublisherUnderOurCaHierarchyAndNothingOlderThanItself) {
  // The rule each call is refused by, in the line it writes ("": accepted).
  struct Case {
    const wchar_t* installer;
    const char* under_ca_1;  // this program signed under CA 1, root embedded
    const char* under_ca_4;  // signed under CA 4, root found offline
    const char* version;     // what "launchInstaller" adds once it verifies
  };
  const Case cases[] = {
      {L"signed_installer.exe", "", "CA", ""},
      // CA 1, a new key, the names as UTF8String and without the OU.
      {L"renewed_installer.exe", "", "CA", ""},
      // serialNumber and jurisdiction fields that our own certificate lacks.
      {L"publisher-a-ev_installer.exe", "", "CA", ""},
      // Our CA's sibling issuing CA, and one under its other policy CA.
      {L"sibling_installer.exe", "", "CA", ""},
      {L"cousin_installer.exe", "", "CA", ""},
      {L"sibling-other-org_installer.exe", "organisation", "CA", ""},
      {L"sibling-other-st_installer.exe", "organisation", "CA", ""},
      // CA 4's sibling: the only CA in common with CA 4 is the offline root.
      {L"offline-sibling_installer.exe", "CA", "", ""},
      // Approved in advance: our organisation from CA 3.
      {L"successor-ca3_installer.exe", "", "", ""},
      {L"successor-ca3-other-org_installer.exe", "organisation", "organisation", ""},
      // Our exact subject from another CA, from a hierarchy with our CAs'
      // very names (carried in this program's own signature), self-signed.
      // (This program's own signature also carries our root cross-signed
      // by CA 2, which its path must not follow.)
      {L"same-subject-ca2_installer.exe", "CA", "CA", ""},
      {L"lookalike_installer.exe", "CA", "CA", ""},
      {L"self-signed_installer.exe", "CA", "CA", ""},
      // Our names from CA 2, whose chain runs through CA 2 cross-signed by
      // our root: the only key in common is our root's, and the CA below it
      // is not our CA company's.
      {L"ca2-under-our-root_installer.exe", "CA", "CA", ""},
      // Our names in another town; an O holding a NUL, and one that is not
      // text, are unreadable.
      {L"other-town-ca1_installer.exe", "organisation", "CA", ""},
      {L"nul-org-ca1_installer.exe", "organisation", "organisation", ""},
      {L"real-org-ca1_installer.exe", "organisation", "organisation", ""},
      // Another organisation, or ours in another country, from our CA.
      {L"other_publisher_installer.exe", "organisation", "CA", ""},
      {L"other-country-ca1_installer.exe", "organisation", "CA", ""},
      {L"unsigned_installer.exe", "signature", "signature", ""},
      {L"tampered_installer.exe", "signature", "signature", ""},
      // Versions: a downgrade is refused (also one whose halves swapped would
      // pass), a repair and an update start; without a version block there
      // is no telling, and a signed host refuses. Verification stays a
      // question about the signature alone.
      {L"version-lower_installer.exe", "", "CA", "version"},
      {L"version-swapped_installer.exe", "", "CA", "version"},
      {L"version-equal_installer.exe", "", "CA", ""},
      {L"version-higher_installer.exe", "", "CA", ""},
      {L"version-none_installer.exe", "", "CA", "version"},
  };

  const quorva_testing::ScopedTemporaryFolder folder(L"quorva-trust-");
  SetEnvironmentVariableW(L"TEST_INSTALLER_WAIT_MS", L"0");
  InstallerStartGate gate(nullptr);
  OwnPublisher own_publisher;
  UpdateCallHandler handler(gate, own_publisher);

  // One line naming |rule| when refused, none when accepted.
  const auto expected_lines = [](const std::string& rule) {
    return rule.empty() ? std::vector<std::string>() : std::vector<std::string>{"by the " + rule};
  };
  const auto rules_named = [](const std::vector<std::string>& lines) {
    std::vector<std::string> named;
    for (const std::string& line : lines) {
      const size_t at = line.find("by the ");
      named.push_back(at == std::string::npos ? line : line.substr(at, line.find(" rule:") - at));
    }
    return named;
  };

  std::vector<std::wstring> started;
  // This very program, signed as an installer of ours is: it verifies, but
  // its version block does not name it our setup (as none of our other
  // signed programs does).
  std::wstring own_path(MAX_PATH, L'\0');
  own_path.resize(GetModuleFileNameW(nullptr, own_path.data(), MAX_PATH));
  const size_t modified = own_path.find(L"\\modified\\");
  if (modified != std::wstring::npos) {
    own_path.replace(modified, 10, L"\\signed\\");  // the copy whose signature verifies
  }
  const std::wstring own_copy = folder.File(L"quorva_ai.exe");
  ASSERT_TRUE(CopyFileW(own_path.c_str(), own_copy.c_str(), FALSE));
  {
    quorva_testing::ScopedLogCapture log;
    EXPECT_TRUE(CallWithPath(handler, "verifyNativeSignature", own_copy));
    EXPECT_FALSE(CallWithPath(handler, "launchInstaller", own_copy));
    EXPECT_EQ(rules_named(log.lines()), expected_lines("setup"));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(quorva::WideToUtf8Lossy(c.installer));
    const std::string refused_by = IsOfflineHost() ? c.under_ca_4 : c.under_ca_1;
    const std::string launch_refused_by = refused_by.empty() ? c.version : refused_by;
    // A copy of its own, so that its marker names it.
    const std::wstring copy = folder.File(c.installer);
    ASSERT_TRUE(CopyFileW(FixturePath(c.installer).c_str(), copy.c_str(), FALSE));
    {
      quorva_testing::ScopedLogCapture log;
      EXPECT_EQ(CallWithPath(handler, "verifyNativeSignature", copy), refused_by.empty());
      EXPECT_EQ(rules_named(log.lines()), expected_lines(refused_by));
    }
    {
      quorva_testing::ScopedLogCapture log;
      EXPECT_EQ(CallWithPath(handler, "launchInstaller", copy), launch_refused_by.empty())
          << "starts the system refused: "
          << ::testing::PrintToString(quorva_testing::RefusedProcessStarts());
      EXPECT_EQ(rules_named(log.lines()), expected_lines(launch_refused_by));
    }
    if (launch_refused_by.empty()) {
      started.push_back(copy);
    }
  }
  EXPECT_EQ(quorva_testing::CreatedPrograms(), started)
      << "exactly the accepted installers are created";
  for (const std::wstring& copy : started) {
    SCOPED_TRACE(quorva::WideToUtf8Lossy(copy));
    // It ran, and has ended before its folder goes.
    const DWORD process_id = quorva_testing::WaitForStartedInstaller(copy);
    EXPECT_NE(process_id, 0u) << "not started";
    quorva_testing::WaitForProcessEnd(process_id);
  }
  EXPECT_EQ(own_publisher.Read().state, OwnSignature::State::kKnown);

  // Our path was completed from the machine's stores only where the
  // signature does not embed the root, and then from the cache alone.
  std::lock_guard<std::mutex> hold(switch_mutex);
  if (IsOfflineHost()) {
    ASSERT_FALSE(completion_flags.empty());
    for (const DWORD flags : completion_flags) {
      EXPECT_EQ(flags & CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL,
                DWORD{CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL});
      EXPECT_EQ(flags & CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE,
                DWORD{CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE});
    }
  } else {
    EXPECT_TRUE(completion_flags.empty());
  }
}

}  // namespace

}  // namespace quorva
