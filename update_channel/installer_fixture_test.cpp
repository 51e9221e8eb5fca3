// The real trust check and shell on installers signed at build time, under
// the system (Wine in this project's test runs).
//
// Wine's trust check differs from Windows in one known way: it does not
// insist on a trusted root. The fixtures are signed by throwaway test CAs in
// no store (one self-signed), so "signed" verifies here, where Windows would
// refuse it with CERT_E_UNTRUSTEDROOT. The digest is checked on both, so the
// tampered copy fails everywhere. CreateProcessW is recorded on its way to
// the system, to show which installers were never started.
//
// This test program is unsigned, so the update channel accepts any verified
// signature here; the publisher as the validated chain names it is checked
// directly, and whom a signed program accepts in installer_trust_test.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_resource.h"
#include "base/utf_conversion.h"
#include "channel_codec/encodable_value.h"
#include "channel_codec/method_call.h"
#include "channel_codec/testing/recording_method_result.h"
#include "testing/temporary_folder.h"
#include "update_channel/testing/installer_fixtures.h"
#include "update_channel/testing/recording_process_start.h"
#include "update_channel/update_call_handler.h"
#include "update_policy/installer_checks.h"
#include "update_windows/installer_launcher.h"
#include "update_windows/installer_start_gate.h"
#include "update_windows/publisher_identity.h"
#include "update_windows/trust_verification.h"

namespace quorva {

namespace {

using RecordingResult = quorva_testing::RecordingMethodResult;
using Reply = quorva_testing::RecordedReply;

using quorva_testing::FixturePath;
using quorva_testing::WaitForFile;

// Opened as the update channel opens an installer.
quorva::UniqueFileHandle OpenShared(const std::wstring& path) {
  return quorva::UniqueFileHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                              nullptr));
}

// The system's verdict on the file at |path|, read through a handle opened
// as the update channel opens one; none when it cannot be opened.
std::optional<SignatureFacts> Verify(const std::wstring& path) {
  const quorva::UniqueFileHandle file = OpenShared(path);
  if (!file.is_valid()) {
    return std::nullopt;
  }
  return VerifySignature(path, file.get());
}

bool Verifies(const std::wstring& path) {
  const std::optional<SignatureFacts> facts = Verify(path);
  return facts && CheckSignature(*facts, nullptr).accepted;
}

TEST(InstallerFixtureTest, VerifiesOnlyIntactSignedFilesAndReadsTheirPublisher) {
  struct Case {
    const wchar_t* name;
    bool verifies;  // any valid signature
  };
  const Case cases[] = {
      {L"signed_installer.exe", true},
      {L"signed_installer_upper.EXE", true},
      {L"nsis_installer.exe", true},
      {L"renewed_installer.exe", true},
      {L"other_publisher_installer.exe", true},
      {L"self-signed_installer.exe", true},
      {L"unsigned_installer.exe", false},
      {L"nsis_installer_unsigned.exe", false},
      {L"tampered_installer.exe", false},
      {L"missing_installer.exe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(quorva::WideToUtf8Lossy(c.name));
    const std::optional<SignatureFacts> facts = Verify(FixturePath(c.name));
    EXPECT_EQ(facts && facts->status == 0, c.verifies);
    EXPECT_EQ(facts && facts->signer.has_value(), c.verifies);
  }

  // The publisher as the validated chain has it: the keys of the CAs above
  // the signing certificate (none when self-signed), the issuing CA first,
  // and the organisation, decoded.
  const auto signer_of = [](const wchar_t* name) {
    const std::optional<SignatureFacts> facts = Verify(FixturePath(name));
    return facts ? facts->signer : std::nullopt;
  };
  const auto a = signer_of(L"signed_installer.exe");
  const auto renewed = signer_of(L"renewed_installer.exe");
  const auto other = signer_of(L"other_publisher_installer.exe");
  const auto self_signed = signer_of(L"self-signed_installer.exe");
  ASSERT_TRUE(a && renewed && other && self_signed);
  ASSERT_EQ(a->ca_keys.size(), 3u);  // CA 1, its policy CA, the root
  EXPECT_EQ(a->ca_keys.front().size(), 32u);
  EXPECT_EQ(a->ca_keys, renewed->ca_keys);
  EXPECT_EQ(a->ca_keys, other->ca_keys);
  EXPECT_TRUE(self_signed->ca_keys.empty());
  // The chain reaches its root, and each CA names our CA company.
  EXPECT_TRUE(a->ends_in_root);
  EXPECT_FALSE(self_signed->ends_in_root);
  EXPECT_EQ(a->ca_organizations,
            std::vector<std::vector<std::wstring>>(3, {L"Quorva Test Trust Services"}));
  const OrganizationAttributes ours = {{"2.5.4.10", L"Quorva AI Test"},
                                       {"2.5.4.6", L"DE"},
                                       {"2.5.4.7", L"Berlin"},
                                       {"2.5.4.8", L"Berlin"}};
  EXPECT_EQ(a->organization, ours);
  EXPECT_EQ(renewed->organization, ours);  // UTF8String instead of PrintableString
  EXPECT_EQ(self_signed->organization, ours);
  EXPECT_NE(other->organization, ours);

  // This test program is unsigned: a development build's rule.
  EXPECT_EQ(OwnPublisher().Read().state, OwnSignature::State::kUnsigned);
}

// Copies fixtures into a folder of the test's own, so that the markers the
// started installers write stay apart from other runs. The test installers
// end at once; each started one has ended before its folder goes.
class StartedInstallerTest : public testing::Test {
 protected:
  void SetUp() override {
    SetEnvironmentVariableW(L"TEST_INSTALLER_WAIT_MS", L"0");
    created_before_ = quorva_testing::CreatedPrograms().size();
  }

  void TearDown() override {
    for (const std::wstring& path : CreatedPrograms()) {
      quorva_testing::WaitForProcessEnd(quorva_testing::WaitForStartedInstaller(path));
    }
    SetEnvironmentVariableW(L"TEST_INSTALLER_WAIT_MS", nullptr);
  }

  std::wstring Copy(const wchar_t* fixture, const wchar_t* name) {
    const std::wstring target = folder_.File(name);
    EXPECT_TRUE(CopyFileW(FixturePath(fixture).c_str(), target.c_str(), FALSE));
    return target;
  }

  // The programs this test created.
  std::vector<std::wstring> CreatedPrograms() const {
    const std::vector<std::wstring> all = quorva_testing::CreatedPrograms();
    return std::vector<std::wstring>(all.begin() + static_cast<std::ptrdiff_t>(created_before_),
                                     all.end());
  }

  quorva_testing::ScopedTemporaryFolder folder_{L"quorva-installers-"};
  size_t created_before_ = 0;
};

TEST_F(StartedInstallerTest, StartsTheSignedNsisInstaller) {
  const std::wstring installer = Copy(L"nsis_installer.exe", L"QuorvaSetup.exe");
  ASSERT_TRUE(Verifies(installer));
  const quorva::UniqueFileHandle held = OpenShared(installer);
  InstallerStartGate gate(nullptr);
  EXPECT_TRUE(StartInstaller(installer, held.get(), gate));
  EXPECT_TRUE(WaitForFile(installer + L".started"));
}

// What the update channel relies on: while it holds the installer open,
// shared for reading only, the file cannot be changed, and the check through
// that handle and the start still work.
TEST_F(StartedInstallerTest, TheHeldFileRefusesChangesButNotTheCheckOrTheStart) {
  const std::wstring installer = Copy(L"signed_installer.exe", L"Locked.exe");
  {
    const quorva::UniqueFileHandle held = OpenShared(installer);
    ASSERT_TRUE(held.is_valid());

    HANDLE writer =
        CreateFileW(installer.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) {
      CloseHandle(writer);
    }
    EXPECT_FALSE(DeleteFileW(installer.c_str()));
    EXPECT_FALSE(MoveFileW(installer.c_str(), (installer + L".moved").c_str()));
    // A file put in its place by copying over it is refused too.
    EXPECT_FALSE(
        CopyFileW(FixturePath(L"unsigned_installer.exe").c_str(), installer.c_str(), FALSE));

    EXPECT_EQ(VerifySignature(installer, held.get()).status, 0);
    InstallerStartGate gate(nullptr);
    EXPECT_TRUE(StartInstaller(installer, held.get(), gate));
    EXPECT_TRUE(WaitForFile(installer + L".finished"));
  }
  EXPECT_TRUE(Verifies(installer));  // still the signed file

  // A file already open for writing elsewhere cannot be held that way.
  HANDLE writer = CreateFileW(installer.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(OpenShared(installer).is_valid());
  CloseHandle(writer);
}

Reply LaunchInstaller(const std::wstring& path) {
  Reply reply;
  auto arguments = std::make_unique<flutter::EncodableValue>(flutter::EncodableMap{
      {flutter::EncodableValue("path"), flutter::EncodableValue(quorva::WideToUtf8Lossy(path))}});
  flutter::MethodCall call("launchInstaller", std::move(arguments));
  InstallerStartGate gate(nullptr);
  OwnPublisher own_publisher;
  UpdateCallHandler(gate, own_publisher)
      .HandleUpdateCall(call, std::make_unique<RecordingResult>(&reply));
  return reply;
}

bool SuccessValue(const Reply& reply) {
  EXPECT_EQ(reply.count, 1);
  EXPECT_EQ(reply.kind, Reply::Kind::kSuccess);
  return reply.value && std::holds_alternative<bool>(*reply.value) && std::get<bool>(*reply.value);
}

TEST_F(StartedInstallerTest, LaunchStartsOnlyWhatVerifies) {
  const std::wstring signed_copy = Copy(L"signed_installer.exe", L"Signed.exe");
  const std::wstring upper_copy = Copy(L"signed_installer_upper.EXE", L"Upper.EXE");
  const std::wstring unsigned_copy = Copy(L"unsigned_installer.exe", L"Unsigned.exe");
  const std::wstring tampered_copy = Copy(L"tampered_installer.exe", L"Tampered.exe");
  // Any publisher, since this test program is unsigned.
  const std::wstring other_copy = Copy(L"other_publisher_installer.exe", L"Other.exe");

  EXPECT_TRUE(SuccessValue(LaunchInstaller(signed_copy)));
  EXPECT_TRUE(SuccessValue(LaunchInstaller(other_copy)));
  EXPECT_TRUE(SuccessValue(LaunchInstaller(upper_copy)));
  EXPECT_FALSE(SuccessValue(LaunchInstaller(unsigned_copy)));
  EXPECT_FALSE(SuccessValue(LaunchInstaller(tampered_copy)));

  // Exactly the three that verify were created, and they ran, each in its
  // own folder rather than this program's working folder.
  EXPECT_EQ(CreatedPrograms(), (std::vector<std::wstring>{signed_copy, other_copy, upper_copy}));
  for (const std::wstring& started : {signed_copy, other_copy, upper_copy}) {
    SCOPED_TRACE(quorva::WideToUtf8Lossy(started));
    EXPECT_TRUE(WaitForFile(started + L".started"));
    EXPECT_EQ(quorva_testing::StartedInstallerWorkingFolder(started), folder_.path());
  }
}

}  // namespace

}  // namespace quorva
