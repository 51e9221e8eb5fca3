// Feeds arbitrary bytes through the whole incoming path of a method channel:
// the message is decoded as a call, a handler answers in a way the input
// chooses, and the answer is encoded and sent back over a fake messenger.
//
// Input: the first byte picks the answer, the rest is the message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// A decoded call survives its own encoding: decoded again, it has the same
// name and encodes to the same bytes (empty typed arrays are padded like any
// other, so they read back as written).
void CheckCallRoundTrip(const flutter::MethodCall& call) {
  const auto& codec = flutter::StandardMethodCodec::GetInstance();
  auto encoded = codec.EncodeMethodCall(call);
  auto decoded = codec.DecodeMethodCall(*encoded);
  Check(decoded != nullptr);
  Check(decoded->method_name() == call.method_name());
  Check(*codec.EncodeMethodCall(*decoded) == *encoded);
}

void Answer(uint8_t choice, const flutter::MethodCall& call,
            std::unique_ptr<flutter::MethodResult> result) {
  const flutter::EncodableValue& arguments = *call.arguments();
  switch (choice % 6) {
    case 0:
      result->Success(arguments);
      break;
    case 1:
      result->Error(call.method_name(), call.method_name(), arguments);
      break;
    case 2:
      result->NotImplemented();
      break;
    case 3:
      result->Success();
      result->Error("again");
      break;
    case 4:
      break;  // Dropped unanswered.
    default:
      result->Error("", "");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  auto& fake = FakeDesktopMessenger::Get();
  fake.Reset();
  fake.available = (data[0] & 0x80) == 0;
  const uint8_t choice = data[0];
  const std::vector<uint8_t> message(data + 1, data + size);

  bool handled = false;
  {
    flutter::BinaryMessengerImpl messenger(fake.ref());
    flutter::MethodChannel channel(&messenger, kChannel,
                                   &flutter::StandardMethodCodec::GetInstance());
    channel.SetMethodCallHandler(
        [&](const flutter::MethodCall& call, std::unique_ptr<flutter::MethodResult> result) {
          handled = true;
          Check(call.arguments() != nullptr);
          CheckCallRoundTrip(call);
          Answer(choice, call, std::move(result));
        });
    Check(fake.Deliver(kChannel, message));
  }

  // Every message gives back its messenger reference, and gets at most one
  // response, which is empty when the message was no call.
  Check(fake.add_refs == 1 && fake.releases == 1);
  Check(fake.responses.size() <= 1);
  Check(fake.available || fake.responses.empty());
  if (!handled && fake.available) {
    Check(fake.responses.size() == 1 && fake.responses[0].bytes.empty());
  }
  if (!fake.responses.empty() && !fake.responses[0].bytes.empty()) {
    const uint8_t envelope = fake.responses[0].bytes[0];
    Check(envelope == 0x00 || envelope == 0x01);
  }
  return 0;
}
