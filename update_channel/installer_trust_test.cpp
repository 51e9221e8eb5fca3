// The update channel in a signed program: this test program is signed with
// publisher A's certificate (issued by test CA 1), has the product version
// 2.0.0.0 and approves test CA 3 in advance. It runs twice, as signed and
// with one byte changed after signing: the publisher is read from the
// embedded signature without a trust verdict, so whom it accepts must not
// change. The installers are the build's fixtures (make_fixtures.py), checked
// and started for real; CreateProcessW passes through a recorder, and
// CryptQueryObject through a switch that can make it fail.

#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "base/utf_conversion.h"
#include "channel_codec/encodable_value.h"
#include "channel_codec/method_call.h"
#include "channel_codec/testing/recording_method_result.h"
#include "testing/real_import.h"
#include "testing/temporary_folder.h"
#include "update_channel/installer_start_gate.h"
#include "update_channel/publisher_identity.h"
#include "update_channel/testing/installer_fixtures.h"
#include "update_channel/testing/recording_process_start.h"
#include "update_channel/update_call_handler.h"

namespace {

using quorva_testing::FixturePath;
using quorva_testing::RealImport;
using Reply = quorva_testing::RecordedReply;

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

}  // namespace

extern "C" {
decltype(&SwitchedCryptQueryObject) __imp_CryptQueryObject = &SwitchedCryptQueryObject;
}

namespace {

// The boolean a call answered; fails the test for any other answer.
bool Call(const char* method, const std::wstring& path, InstallerStartGate& gate) {
  Reply reply;
  auto arguments = std::make_unique<flutter::EncodableValue>(flutter::EncodableMap{
      {flutter::EncodableValue("path"), flutter::EncodableValue(base::WideToUtf8Lossy(path))}});
  HandleUpdateCall(flutter::MethodCall(method, std::move(arguments)),
                   std::make_unique<quorva_testing::RecordingMethodResult>(&reply), gate);
  EXPECT_EQ(reply.count, 1);
  EXPECT_EQ(reply.kind, Reply::Kind::kSuccess);
  return reply.value && std::holds_alternative<bool>(*reply.value) && std::get<bool>(*reply.value);
}

// Runs first, before any read of this program's publisher has succeeded (a
// success is kept for the life of the process).
TEST(SignedHostTest, APublisherThatCannotBeReadAcceptsNothingAndIsReadAgain) {
  InstallerStartGate gate(nullptr);
  const std::wstring installer = FixturePath(L"signed_installer.exe");
  base::testing::ScopedLogCapture log;
  FailSignatureReads(true);
  EXPECT_EQ(ReadOwnPublisher().state, OwnPublisher::State::kUnreadable);
  EXPECT_FALSE(Call("verifyNativeSignature", installer, gate));
  // Not kept: the next call reads again, and says so again.
  EXPECT_FALSE(Call("verifyNativeSignature", installer, gate));
  EXPECT_EQ(log.lines(), std::vector<std::string>(3, kUnreadableLine));

  FailSignatureReads(false);
  EXPECT_EQ(ReadOwnPublisher().state, OwnPublisher::State::kKnown);
  EXPECT_TRUE(Call("verifyNativeSignature", installer, gate));
  EXPECT_EQ(log.lines().size(), 3u);
}

TEST(SignedHostTest, AcceptsOurPublisherAcrossRenewalsAndNothingOlderThanItself) {
  struct Case {
    const wchar_t* installer;
    bool verifies;  // "verifyNativeSignature": a valid signature of our publisher
    bool launches;  // "launchInstaller": that, and no older than 2.0.0.0
  };
  const Case cases[] = {
      {L"signed_installer.exe", true, true},
      // CA 1, a new key, the names as UTF8String and without the OU.
      {L"renewed_installer.exe", true, true},
      // serialNumber and jurisdiction fields that our own certificate lacks.
      {L"publisher-a-ev_installer.exe", true, true},
      // Approved in advance: our organisation from CA 3.
      {L"successor-ca3_installer.exe", true, true},
      {L"successor-ca3-other-org_installer.exe", false, false},
      // Our exact subject, from another CA or self-signed.
      {L"same-subject-ca2_installer.exe", false, false},
      {L"self-signed_installer.exe", false, false},
      // Another organisation, or ours in another country, from our CA.
      {L"other_publisher_installer.exe", false, false},
      {L"other-country-ca1_installer.exe", false, false},
      {L"unsigned_installer.exe", false, false},
      {L"tampered_installer.exe", false, false},
      // Versions: a downgrade is refused, a repair and an update start;
      // without a version block there is no telling, and a signed host
      // refuses. Verification stays a question about the signature alone.
      {L"version-lower_installer.exe", true, false},
      {L"version-equal_installer.exe", true, true},
      {L"version-higher_installer.exe", true, true},
      {L"version-none_installer.exe", true, false},
  };

  const quorva_testing::ScopedTemporaryFolder folder(L"quorva-trust-");
  SetEnvironmentVariableW(L"TEST_INSTALLER_WAIT_MS", L"0");
  InstallerStartGate gate(nullptr);

  std::vector<std::wstring> started;
  for (const Case& c : cases) {
    SCOPED_TRACE(base::WideToUtf8Lossy(c.installer));
    // A copy of its own, so that its marker names it.
    const std::wstring copy = folder.File(c.installer);
    ASSERT_TRUE(CopyFileW(FixturePath(c.installer).c_str(), copy.c_str(), FALSE));
    EXPECT_EQ(Call("verifyNativeSignature", copy, gate), c.verifies);
    EXPECT_EQ(Call("launchInstaller", copy, gate), c.launches);
    if (c.launches) {
      started.push_back(copy);
    }
  }
  EXPECT_EQ(quorva_testing::CreatedPrograms(), started)
      << "exactly the accepted installers are created";
  for (const std::wstring& copy : started) {
    SCOPED_TRACE(base::WideToUtf8Lossy(copy));
    // It ran, and has ended before its folder goes.
    const DWORD process_id = quorva_testing::WaitForStartedInstaller(copy);
    EXPECT_NE(process_id, 0u) << "not started";
    quorva_testing::WaitForProcessEnd(process_id);
  }
  EXPECT_EQ(ReadOwnPublisher().state, OwnPublisher::State::kKnown);
}

}  // namespace
