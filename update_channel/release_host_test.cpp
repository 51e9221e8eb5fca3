// The update channel in a build against the real embedding, which has no
// development exemption: this test program is unsigned and linked with the
// rule of such a build, so it must accept nothing, say so on every call, and
// not carry the development build's line at all (scripts/package recognises
// an exempt host by that line).

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "testing/temporary_folder.h"
#include "update_windows/installer_start_gate.h"
#include "update_windows/publisher_identity.h"
#include "update_channel/testing/installer_fixtures.h"
#include "update_channel/testing/recording_process_start.h"
#include "update_channel/testing/update_call.h"

namespace quorva {

namespace {

constexpr char kRefusalLine[] = "quorva_ai.exe is not signed: no installer is accepted.";

std::string OwnFileBytes() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(ReleaseHostTest, AnUnsignedReleaseAcceptsNothingAndSaysSoEachTime) {
  const quorva_testing::ScopedTemporaryFolder folder(L"quorva-release-");
  const std::wstring installer = folder.File(L"Setup.exe");
  ASSERT_TRUE(CopyFileW(quorva_testing::FixturePath(L"signed_installer.exe").c_str(),
                        installer.c_str(), FALSE));
  InstallerStartGate gate(nullptr);
  OwnPublisher own_publisher;
  UpdateCallHandler handler(gate, own_publisher);
  quorva_testing::ScopedLogCapture log;
  EXPECT_EQ(own_publisher.Read().state, OwnSignature::State::kUnsigned);
  EXPECT_FALSE(quorva_testing::CallWithPath(handler, "verifyNativeSignature", installer));
  EXPECT_FALSE(quorva_testing::CallWithPath(handler, "launchInstaller", installer));
  EXPECT_EQ(log.lines(), std::vector<std::string>(3, kRefusalLine));
  EXPECT_TRUE(quorva_testing::CreatedPrograms().empty());
}

TEST(ReleaseHostTest, TheDevelopmentBuildsLineIsNotInTheProgram) {
  const std::string bytes = OwnFileBytes();
  ASSERT_NE(bytes.find(kRefusalLine), std::string::npos) << "the search finds its own line";
  // Spelt otherwise here, so that this test's own text is not found.
  std::string exemption = "installers_with_any_valid_signature_are_accepted";
  std::replace(exemption.begin(), exemption.end(), '_', ' ');
  EXPECT_EQ(bytes.find(exemption), std::string::npos);
}

}  // namespace

}  // namespace quorva
