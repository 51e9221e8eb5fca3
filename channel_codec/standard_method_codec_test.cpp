/*
 * Checks the codec in both directions against literal byte arrays rather than by round trips, so
 * matching mistakes in encoder and decoder cannot hide each other. The tests are mainly tables of
 * cases run in a loop, with SCOPED_TRACE naming the failing row. Decoding tests capture the log
 * around the call, and reply tests pass a RecordingMethodResult that notes in a RecordedReply what
 * the codec reported. The last test covers the registry, including a first request raced by
 * several threads.
 */
#include "channel_codec/standard_method_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/log_capture.h"
#include "channel_codec/standard_codec_serializer.h"
#include "channel_codec/testing/codec_test_support.h"
#include "channel_codec/testing/recording_method_result.h"
#include "channel_codec/testing/test_messages.h"

namespace flutter {
namespace {

using quorva_testing::RecordedReply;
using quorva_testing::RecordingMethodResult;
using quorva_testing::ScopedLogCapture;
using Bytes = std::vector<uint8_t>;

using quorva_testing::Concat;
using quorva_testing::Text;

// Serves as expected output when encoding and as input when decoding. In its bytes 07 0f opens the
// 15-character name, 0d 01 a map of one entry, 07 04 the key "path" and 07 05 the value "a.exe".
const Bytes kLaunchInstallerCall = quorva_testing::LaunchInstallerCall();

// The arguments inside kLaunchInstallerCall. With a single entry, map order cannot change the
// encoded bytes.
EncodableValue PathArguments() { return EncodableValue(EncodableMap{{"path", "a.exe"}}); }

const StandardMethodCodec& Codec() { return StandardMethodCodec::GetInstance(); }

TEST(StandardMethodCodecTest, EncodesMethodCalls) {
  struct Case {
    const char* name;
    std::string method;
    // Owned, because the loop moves it into the MethodCall; that is why the table is not const.
    // Null stands for a call without arguments.
    std::unique_ptr<EncodableValue> arguments;
    Bytes expected;
  };
  // In the float case the name fills offsets 0 to 2 and the type byte 06 offset 3. Four zero bytes
  // pad up to offset 8, where 2.0 follows in little-endian order, ending in 0x40.
  Case cases[] = {
      {"map argument", "launchInstaller", std::make_unique<EncodableValue>(PathArguments()),
       kLaunchInstallerCall},
      // The float aligns to offset 8 of the message.
      {"float argument",
       "x",
       std::make_unique<EncodableValue>(2.0),
       {0x07, 0x01, 0x78, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40}},
      {"no arguments", "ping", nullptr, Concat({{0x07, 0x04}, Text("ping"), {0x00}})},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    MethodCall call(c.method, std::move(c.arguments));
    auto encoded = Codec().EncodeMethodCall(call);
    ASSERT_NE(encoded, nullptr);
    EXPECT_EQ(*encoded, c.expected);
  }
  // The fixture itself, against the bytes spelled out by hand (as the Dart
  // side sends them): the name, then the map {"path": "a.exe"}.
  EXPECT_EQ(quorva_testing::Hex(kLaunchInstallerCall),
            "07 0f 6c 61 75 6e 63 68 49 6e 73 74 61 6c 6c 65 72 "
            "0d 01 07 04 70 61 74 68 07 05 61 2e 65 78 65");
}

TEST(StandardMethodCodecTest, DecodesMethodCalls) {
  struct Case {
    const char* name;
    Bytes message;
    std::string method;
    EncodableValue arguments;
    std::string diagnostics;
  };
  // The old string type 05 reads like 07: 05 01 78 is "x", and the next 01 is true. In the
  // trailing-bytes case 02 completes the arguments as false, so 0F is never looked at as a type.
  // "Name only" runs out of bytes at the arguments' type, which logs a line but still gives a
  // call.
  const Case cases[] = {
      {"map argument", kLaunchInstallerCall, "launchInstaller", PathArguments(), ""},
      {"aligned float",
       {0x07, 0x01, 0x78, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40},
       "x",
       EncodableValue(2.0),
       ""},
      {"name of the accepted old string type",
       {0x05, 0x01, 0x78, 0x01},
       "x",
       EncodableValue(true),
       ""},
      {"bytes after the arguments are ignored",
       {0x07, 0x01, 0x78, 0x02, 0x0F, 0xFF, 0x00},
       "x",
       EncodableValue(false),
       ""},
      {"name only",
       {0x07, 0x01, 0x78},
       "x",
       EncodableValue(),
       "Invalid read in StandardCodecByteStreamReader\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture diagnostics;
    auto call = Codec().DecodeMethodCall(c.message);
    // Compared before the ASSERT below, so a refused call still shows what was logged.
    EXPECT_EQ(diagnostics.text(), c.diagnostics);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->method_name(), c.method);
    // Holds for the name-only message as well: missing arguments decode to a null value, not to a
    // null pointer.
    ASSERT_NE(call->arguments(), nullptr);
    EXPECT_EQ(*call->arguments(), c.arguments);
  }
}

TEST(StandardMethodCodecTest, RefusesMessagesWhoseNameIsNoString) {
  const std::string not_a_name = "Invalid method call; method name is not a string.\n";
  struct Case {
    const char* name;
    Bytes message;
    std::string diagnostics;
  };
  // Zero bytes log two lines, as the read past the end yields null without failing the reader and
  // the name check then complains too. In the last case a valid string follows the null, but only
  // the first item can be the name.
  const Case cases[] = {
      {"zero bytes", {}, "Invalid read in StandardCodecByteStreamReader\n" + not_a_name},
      {"integer name", {0x03, 0x01, 0x00, 0x00, 0x00}, not_a_name},
      {"null name", {0x00, 0x07, 0x01, 0x78}, not_a_name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture diagnostics;
    EXPECT_EQ(Codec().DecodeMethodCall(c.message.data(), c.message.size()), nullptr);
    EXPECT_EQ(diagnostics.text(), c.diagnostics);
  }
}

// A read the serializer stops is no call, whichever item it stops in; the
// reader's line says why.
TEST(StandardMethodCodecTest, RefusesMessagesWhoseReadFails) {
  const std::string too_deep =
      "Nesting too deep in StandardCodecSerializer::ReadValueOfType: more than 128 levels of "
      "lists and maps; read as null.\n";
  const std::string invalid_read = "Invalid read in StandardCodecByteStreamReader\n";
  Bytes deep_arguments = {0x07, 0x01, 0x78};
  // Builds 129 nested lists, one more than the limit of 128. Each 0C 01 opens a list of one
  // element, which is the next list; the 00 pushed afterwards is the innermost element.
  for (int i = 0; i < 129; ++i) deep_arguments.insert(deep_arguments.end(), {0x0C, 0x01});
  deep_arguments.push_back(0x00);
  struct Case {
    const char* name;
    Bytes message;
    std::string diagnostics;
  };
  // The second name claims 5 bytes with 1 left, and the list claims 9 items with 1 byte left. A
  // single line is expected for each row: the decoder returns on the failed reader before it can
  // add the line about the name's type.
  const Case cases[] = {
      {"arguments nested 129 levels deep", deep_arguments, too_deep},
      {"name longer than the message", {0x07, 0x05, 0x78}, invalid_read},
      {"arguments list longer than the message",
       {0x07, 0x01, 0x78, 0x0C, 0x09, 0x00},
       invalid_read},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quorva_testing::ScopedLogCapture log;
    EXPECT_EQ(Codec().DecodeMethodCall(c.message), nullptr);
    EXPECT_EQ(log.text(), c.diagnostics);
  }
}

TEST(StandardMethodCodecTest, EncodesEnvelopes) {
  // Named variables, since the encoders take the value and the details by pointer.
  const EncodableValue kTrue(true), kFalse(false), kHalf(0.5), kDetails(int32_t{7});
  const Bytes code = Text("invalid_update_path");
  const Bytes message = Text("Update path is invalid.");
  struct Case {
    const char* name;
    std::unique_ptr<std::vector<uint8_t>> encoded;
    Bytes expected;
  };
  // Encoding happens while the table is built, so the loop only compares. Keep the row order: the
  // check after the loop picks the path error as cases[4]. In that row 0x13 and 0x17 are the
  // lengths 19 and 23 of code and message, and the final 00 is the null details. The empty message
  // in the row after it is encoded as null, so two 00 bytes end that envelope.
  Case cases[] = {
      {"success true", Codec().EncodeSuccessEnvelope(&kTrue), {0x00, 0x01}},
      {"success false", Codec().EncodeSuccessEnvelope(&kFalse), {0x00, 0x02}},
      {"success without value", Codec().EncodeSuccessEnvelope(), {0x00, 0x00}},
      // The envelope byte counts for the alignment.
      {"success 0.5",
       Codec().EncodeSuccessEnvelope(&kHalf),
       {0x00, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F}},
      {"error with message",
       Codec().EncodeErrorEnvelope("invalid_update_path", "Update path is invalid."),
       Concat({{0x01, 0x07, 0x13}, code, {0x07, 0x17}, message, {0x00}})},
      {"error with empty message",
       Codec().EncodeErrorEnvelope("c", ""),
       {0x01, 0x07, 0x01, 0x63, 0x00, 0x00}},
      {"error with details",
       Codec().EncodeErrorEnvelope("c", "m", &kDetails),
       {0x01, 0x07, 0x01, 0x63, 0x07, 0x01, 0x6D, 0x03, 0x07, 0x00, 0x00, 0x00}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.encoded, nullptr);
    EXPECT_EQ(*c.encoded, c.expected);
  }
  // The update channel's path error as end-to-end tests expect it, spelled
  // out by hand: error flag, code, message, null details.
  EXPECT_EQ(quorva_testing::Hex(cases[4].expected),
            "01 07 13 69 6e 76 61 6c 69 64 5f 75 70 64 61 74 65 5f 70 61 74 68 "
            "07 17 55 70 64 61 74 65 20 70 61 74 68 20 69 73 20 69 6e 76 61 6c 69 64 2e 00");
}

TEST(StandardMethodCodecTest, EncodesCustomResultAsNull) {
  // The serializer cannot write a custom value, so it logs a line and writes null. The envelope
  // stays well formed, and its bytes equal those of a success without a value.
  const EncodableValue custom(CustomEncodableValue(42));
  ScopedLogCapture diagnostics;
  auto encoded = Codec().EncodeSuccessEnvelope(&custom);
  EXPECT_EQ(diagnostics.text(),
            "Unhandled custom type in StandardCodecSerializer::WriteValue. "
            "Custom types require codec extensions.\n");
  EXPECT_EQ(*encoded, Bytes({0x00, 0x00}));
}

TEST(StandardMethodCodecTest, PassesReplyEnvelopesToTheResult) {
  using Kind = RecordedReply::Kind;
  struct Case {
    const char* name;
    Bytes reply;
    Kind kind;
    // Null means the result must have received no value at all, which the loop tells apart from
    // receiving a null value.
    const EncodableValue* value;  // Success value or error details.
    std::string code;
    std::string message;
  };
  const EncodableValue kTrue(true), kSeven(int32_t{7});
  const Case cases[] = {
      {"success with value", {0x00, 0x01}, Kind::kSuccess, &kTrue, "", ""},
      {"success with null", {0x00, 0x00}, Kind::kSuccess, nullptr, "", ""},
      {"error with all items",
       {0x01, 0x07, 0x01, 0x63, 0x07, 0x01, 0x6D, 0x03, 0x07, 0x00, 0x00, 0x00},
       Kind::kError,
       &kSeven,
       "c",
       "m"},
      {"error with null message and details",
       {0x01, 0x07, 0x01, 0x63, 0x00, 0x00},
       Kind::kError,
       nullptr,
       "c",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the result that writes into it, so it outlives that result.
    RecordedReply answer;
    RecordingMethodResult result(&answer);
    EXPECT_TRUE(Codec().DecodeAndProcessResponseEnvelope(c.reply.data(), c.reply.size(), &result));
    // A true return goes with exactly one call on the result, neither none nor two.
    EXPECT_EQ(answer.count, 1);
    EXPECT_EQ(answer.kind, c.kind);
    if (c.value == nullptr) {
      EXPECT_FALSE(answer.value.has_value());
    } else {
      // ASSERT rather than EXPECT, because the next line dereferences the optional.
      ASSERT_TRUE(answer.value.has_value());
      EXPECT_EQ(*answer.value, *c.value);
    }
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(answer.message, c.message);
  }
}

TEST(StandardMethodCodecTest, RefusesMalformedReplyEnvelopes) {
  // In the two bad-code rows and the boolean-message row every item reads completely, so only the
  // type check can refuse them. For example, 03 01 00 00 00 is the integer 1 as code, followed by
  // null message and details. In the last row FF announces a 32-bit length, here 4294967295, with
  // no bytes left to fill it.
  const std::pair<const char*, Bytes> cases[] = {
      {"unknown envelope byte", {0x02, 0x01}},
      {"error code is an integer", {0x01, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"error code is null", {0x01, 0x00, 0x00, 0x00}},
      {"error message is a boolean", {0x01, 0x07, 0x01, 0x63, 0x01, 0x00}},
      // Reads the serializer stops.
      {"success value longer than the reply", {0x00, 0x0C, 0x05, 0x00}},
      {"error details longer than the reply",
       {0x01, 0x07, 0x01, 0x63, 0x00, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& [name, reply] : cases) {
    SCOPED_TRACE(name);
    quorva_testing::ScopedLogCapture log;
    RecordedReply answer;
    RecordingMethodResult result(&answer);
    EXPECT_FALSE(Codec().DecodeAndProcessResponseEnvelope(reply.data(), reply.size(), &result));
    // A refused reply must leave the result untouched, even when code and message were readable
    // and only the details failed.
    EXPECT_EQ(answer.count, 0);
  }
}

// A serializer of its own identity; the registry keys codecs by serializer.
class OtherSerializer : public StandardCodecSerializer {};

TEST(StandardMethodCodecTest, RegistryHoldsOneCodecPerSerializer) {
  const StandardMethodCodec* first = &StandardMethodCodec::GetInstance();
  // The default serializer must lead to the same codec whether it is left out or passed
  // explicitly.
  EXPECT_EQ(&StandardMethodCodec::GetInstance(), first);
  EXPECT_EQ(&StandardMethodCodec::GetInstance(&StandardCodecSerializer::GetInstance()), first);
  EXPECT_EQ(&first->serializer(), &StandardCodecSerializer::GetInstance());

  // Static because the registry keeps this address as a key, and the codec keeps it as a pointer,
  // until the process exits. With a local object both would dangle, and a later serializer at the
  // same address would be given the old codec.
  static OtherSerializer other;  // Its codec outlives the test.
  const StandardMethodCodec* own = nullptr;
  // Sized up front and never resized, so each thread writes its own element without a lock.
  std::vector<const StandardMethodCodec*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value because the loop goes on changing it; |seen| and |other|
    // outlive the threads. No codec for |other| has been requested yet, so the threads compete to
    // create it.
    threads.emplace_back([&, i] { seen[i] = &StandardMethodCodec::GetInstance(&other); });
  }
  for (std::thread& thread : threads) {
    // Joining comes before |seen| is read, so the threads' writes are finished and visible to the
    // comparison.
    thread.join();
  }
  own = &StandardMethodCodec::GetInstance(&other);
  EXPECT_NE(own, first);
  EXPECT_EQ(&own->serializer(), &other);
  // Eight equal pointers, matching the later request, show that the race created just one codec.
  EXPECT_THAT(seen, testing::Each(own));
}

}  // namespace
}  // namespace flutter
