// The cost of one update-channel call through the whole incoming path: the
// 32-byte "launchInstaller" message is decoded, answered Success(false), and
// the two-byte reply is sent back over a fake messenger.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "channel/binary_messenger_impl.h"
#include "channel/method_channel.h"
#include "channel/testing/fake_desktop_messenger.h"
#include "channel_codec/standard_method_codec.h"

namespace {

using quorva_testing::FakeDesktopMessenger;

constexpr char kChannel[] = "com.quorva.ai/update";

std::vector<uint8_t> LaunchInstallerMessage() {
  // "launchInstaller" with the arguments {"path": "a.exe"}.
  static const char kMessage[] =
      "\x07\x0f"
      "launchInstaller"
      "\x0d\x01\x07\x04"
      "path"
      "\x07\x05"
      "a.exe";
  return std::vector<uint8_t>(kMessage, kMessage + sizeof(kMessage) - 1);
}

void BM_LaunchInstallerAnsweredFalse(benchmark::State& state) {
  auto& fake = FakeDesktopMessenger::Get();
  fake.Reset();
  flutter::BinaryMessengerImpl messenger(fake.ref());
  flutter::MethodChannel channel(&messenger, kChannel,
                                 &flutter::StandardMethodCodec::GetInstance());
  channel.SetMethodCallHandler(
      [](const flutter::MethodCall& call, std::unique_ptr<flutter::MethodResult> result) {
        benchmark::DoNotOptimize(call.arguments());
        result->Success(flutter::EncodableValue(false));
      });
  const std::vector<uint8_t> message = LaunchInstallerMessage();
  for (auto _ : state) {
    fake.Deliver(kChannel, message);
    // Keep the fake's records from growing across iterations.
    fake.responses.clear();
    fake.calls.clear();
  }
  if (fake.add_refs != fake.releases) {
    state.SkipWithError("messenger reference not released");
  }
  state.SetLabel(std::to_string(message.size()) + "-byte call");
}
BENCHMARK(BM_LaunchInstallerAnsweredFalse);

}  // namespace

BENCHMARK_MAIN();
