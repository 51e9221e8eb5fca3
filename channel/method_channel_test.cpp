// The channel machinery over a fake of the embedding's messenger functions:
// what reaches the embedding for every kind of answer, and the order of the
// calls on the reply path.

#include "channel/method_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/log_capture.h"
#include "channel/binary_messenger_impl.h"
#include "channel/engine_method_result.h"
#include "channel/testing/fake_desktop_messenger.h"
#include "channel_codec/standard_method_codec.h"
#include "channel_codec/testing/codec_test_support.h"
#include "channel_codec/testing/recording_method_result.h"
#include "channel_codec/testing/test_messages.h"

namespace flutter {
namespace {

using quorva_testing::FakeDesktopMessenger;
using quorva_testing::RecordedReply;
using quorva_testing::RecordingMethodResult;
using quorva_testing::ScopedLogCapture;
using testing::ElementsAre;
using Bytes = std::vector<uint8_t>;

// Doubles as the channel name spelled out in the expected "Unable to construct method call"
// diagnostic below, so changing one means changing the other.
constexpr char kChannel[] = "com.quorva.ai/update";

using quorva_testing::Concat;
using quorva_testing::Text;

const Bytes kLaunchInstallerCall = quorva_testing::LaunchInstallerCall();

// The availability query sits inside the lock, so its answer still holds when the send follows.
// Tests compare the whole vector, which makes an extra, missing or reordered call a failure.
const std::vector<std::string> kReplyPath = {"lock", "available", "send", "unlock"};

class MethodChannelTest : public testing::Test {
 protected:
  MethodChannelTest()
      : messenger_(fake().ref()),
        channel_(&messenger_, kChannel, &StandardMethodCodec::GetInstance()) {}

  // Runs after the constructor, so anything the fake recorded while the members were built, or
  // while the previous test was torn down, is gone and the counts start at zero.
  void SetUp() override { fake().Reset(); }

  static FakeDesktopMessenger& fake() { return FakeDesktopMessenger::Get(); }

  // Delivers |message| and returns what went to standard error meanwhile.
  std::string Deliver(const Bytes& message) {
    // The capture has to be open before the delivery, because the handler and its answer run
    // inside Deliver() on this thread.
    ScopedLogCapture diagnostics;
    EXPECT_TRUE(fake().Deliver(kChannel, message));
    return diagnostics.text();
  }

  // Declared before channel_, which is given its address: members are destroyed in reverse order,
  // so the messenger still exists while the channel is torn down.
  BinaryMessengerImpl messenger_;
  MethodChannel channel_;
};

// Runs the same incoming call through a handler that answers differently in each case, then checks
// the bytes, the handle, the lock and the reference counts together.
TEST_F(MethodChannelTest, SendsEachAnswerOnceUnderTheLock) {
  using Answer = std::function<void(MethodResult&)>;
  const Bytes code = Text("invalid_update_path");
  const Bytes message = Text("Update path is invalid.");
  struct Case {
    const char* name;
    Answer answer;
    Bytes reply;
    bool null_data;
    std::string diagnostics;
  };
  // A reply opens with 0x00 for success or 0x01 for an error, followed by encoded values. For 0.5,
  // the envelope byte and the tag 0x06 fill offsets 0 and 1, six zeros pad to offset 8, and the
  // eight little-endian bytes of 0x3FE0000000000000 follow. In the error case 0x13 and 0x17 are
  // the string lengths 19 and 23. A custom value is reported and goes out as null, so its reply
  // equals that of an empty success.
  const Case cases[] = {
      {"success true",
       [](MethodResult& r) { r.Success(EncodableValue(true)); },
       {0x00, 0x01},
       false,
       ""},
      {"success false",
       [](MethodResult& r) { r.Success(EncodableValue(false)); },
       {0x00, 0x02},
       false,
       ""},
      {"success without value", [](MethodResult& r) { r.Success(); }, {0x00, 0x00}, false, ""},
      {"success 0.5",
       [](MethodResult& r) { r.Success(EncodableValue(0.5)); },
       {0x00, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F},
       false,
       ""},
      {"error", [](MethodResult& r) { r.Error("invalid_update_path", "Update path is invalid."); },
       Concat({{0x01, 0x07, 0x13}, code, {0x07, 0x17}, message, {0x00}}), false, ""},
      {"error with empty message",
       [](MethodResult& r) { r.Error("c"); },
       {0x01, 0x07, 0x01, 0x63, 0x00, 0x00},
       false,
       ""},
      {"custom value",
       [](MethodResult& r) { r.Success(EncodableValue(CustomEncodableValue(1))); },
       {0x00, 0x00},
       false,
       "Unhandled custom type in StandardCodecSerializer::WriteValue. "
       "Custom types require codec extensions.\n"},
      {"not implemented", [](MethodResult& r) { r.NotImplemented(); }, {}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset() also erases the registered callbacks, so the handler must be set after it in each
    // round; otherwise Deliver() would find no target and return false.
    fake().Reset();
    std::string method;
    EncodableValue arguments;
    channel_.SetMethodCallHandler(
        [&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
          method = call.method_name();
          // Copied out because the arguments belong to the call, and the checks run after the
          // callback has returned.
          arguments = *call.arguments();
          c.answer(*result);
        });
    EXPECT_EQ(Deliver(kLaunchInstallerCall), c.diagnostics);
    EXPECT_EQ(method, "launchInstaller");
    EXPECT_EQ(arguments, EncodableValue(EncodableMap{{"path", "a.exe"}}));
    // An assertion rather than an expectation, since the lines below index the first response and
    // must not run on an empty vector.
    ASSERT_EQ(fake().responses.size(), 1u);
    EXPECT_EQ(fake().responses[0].bytes, c.reply);
    // Separates "not implemented", which is sent as a null pointer, from a reply that merely has
    // no bytes; the byte vector is empty for both.
    EXPECT_EQ(fake().responses[0].data_was_null, c.null_data);
    EXPECT_EQ(fake().responses[0].handle, fake().last_handle());
    EXPECT_TRUE(fake().responses[0].under_lock);
    EXPECT_EQ(fake().calls, kReplyPath);
    EXPECT_EQ(fake().add_refs, 1);
    // The handler owns the result and lets it go on return, so the reference taken for this
    // message is already given back when Deliver() returns.
    EXPECT_EQ(fake().releases, 1);
  }
}

TEST_F(MethodChannelTest, AnswersMessagesThatAreNoCallWithAnEmptyReply) {
  const std::string tail =
      "Invalid method call; method name is not a string.\n"
      "Unable to construct method call from message on channel com.quorva.ai/update\n";
  // The empty message fails on its first byte: the reader reports that and yields 0, which decodes
  // as null and therefore is no method name. The second message is a well-formed int32 of 1, so
  // there is no read error, just the complaint about the name.
  const std::pair<Bytes, std::string> cases[] = {
      {{}, "Invalid read in StandardCodecByteStreamReader\n" + tail},
      {{0x03, 0x01, 0x00, 0x00, 0x00}, tail},
  };
  // Counts across both cases, so the final check proves that neither message got as far as the
  // handler.
  int handled = 0;
  for (const auto& [message, diagnostics] : cases) {
    SCOPED_TRACE(testing::PrintToString(message));
    fake().Reset();
    channel_.SetMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> result) {
      ++handled;
      result->Success();
    });
    EXPECT_EQ(Deliver(message), diagnostics);
    ASSERT_EQ(fake().responses.size(), 1u);
    // Null data is the same reply that NotImplemented() produces, so the sender still gets an
    // answer instead of waiting for one.
    EXPECT_TRUE(fake().responses[0].data_was_null);
    EXPECT_TRUE(fake().responses[0].bytes.empty());
    EXPECT_EQ(fake().add_refs, 1);
    EXPECT_EQ(fake().releases, 1);
  }
  EXPECT_EQ(handled, 0);
}

TEST_F(MethodChannelTest, NameOnlyMessageReachesTheHandlerWithNullArguments) {
  bool null_arguments = false;
  channel_.SetMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    // Two conditions, because the pointer itself must be set: a handler may dereference it and
    // find a null value rather than a missing one.
    null_arguments = call.arguments() != nullptr && call.arguments()->IsNull();
    result->Success();
  });
  // The name takes all six bytes, 0x07, the length 4 and "ping". Reading the type of the arguments
  // then runs past the end, which is reported once and yields 0, the tag of null.
  EXPECT_EQ(Deliver(Concat({{0x07, 0x04}, Text("ping")})),
            "Invalid read in StandardCodecByteStreamReader\n");
  EXPECT_TRUE(null_arguments);
  ASSERT_EQ(fake().responses.size(), 1u);
  EXPECT_EQ(fake().responses[0].bytes, Bytes({0x00, 0x00}));
}

// Makes three answers on one result: the first is sent, and the other two are each reported and
// discarded.
TEST_F(MethodChannelTest, SecondAnswerIsIgnored) {
  channel_.SetMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> result) {
    result->Success(EncodableValue(true));
    result->Success(EncodableValue(false));
    result->NotImplemented();
  });
  const std::string once =
      "Error: Only one of Success, Error, or NotImplemented can be called, and it can be "
      "called exactly once. Ignoring duplicate result.\n";
  EXPECT_EQ(Deliver(kLaunchInstallerCall), once + once);
  ASSERT_EQ(fake().responses.size(), 1u);
  EXPECT_EQ(fake().responses[0].bytes, Bytes({0x00, 0x01}));
  // One pass over the reply path shows that the duplicates are stopped before the messenger is
  // even locked.
  EXPECT_EQ(fake().calls, kReplyPath);
  EXPECT_EQ(fake().releases, 1);
}

// The handler lets its result be destroyed unanswered. The reply path is never entered, yet the
// messenger reference must still be returned, or each dropped result would leak one.
TEST_F(MethodChannelTest, DroppedResultSendsNothingAndWarns) {
  channel_.SetMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult>) {});
  EXPECT_EQ(Deliver(kLaunchInstallerCall),
            "Warning: Failed to respond to a message. This is a memory leak.\n");
  EXPECT_TRUE(fake().responses.empty());
  EXPECT_TRUE(fake().calls.empty());
  EXPECT_EQ(fake().add_refs, 1);
  EXPECT_EQ(fake().releases, 1);
}

TEST_F(MethodChannelTest, AnswerWhenUnavailableIsDroppedSilently) {
  // Set after SetUp(), which makes the messenger available again, and before the delivery that
  // reads it.
  fake().available = false;
  channel_.SetMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> result) {
    result->Success(EncodableValue(true));
  });
  EXPECT_EQ(Deliver(kLaunchInstallerCall), "");
  EXPECT_TRUE(fake().responses.empty());
  // Finding the messenger unavailable must skip the send but not the unlock; a lock left held here
  // would block answers from other threads.
  EXPECT_THAT(fake().calls, ElementsAre("lock", "available", "unlock"));
  EXPECT_EQ(fake().releases, 1);
}

TEST_F(MethodChannelTest, NullLockValueIsNotUnlocked) {
  // The fake takes no lock in this mode. An unlock would bring its depth to -1 and release a mutex
  // that this thread does not own.
  fake().lock_returns_null = true;
  channel_.SetMethodCallHandler(
      [](const MethodCall&, std::unique_ptr<MethodResult> result) { result->Success(); });
  Deliver(kLaunchInstallerCall);
  EXPECT_THAT(fake().calls, ElementsAre("lock", "available", "send"));
  EXPECT_EQ(fake().responses.size(), 1u);
}

// The handler stores the result and returns, and a worker thread answers later. The reply must go
// out on the thread that answers, under a lock which that thread took itself.
TEST_F(MethodChannelTest, LateAnswerFromAnotherThreadIsSentUnderTheLock) {
  std::unique_ptr<MethodResult> kept;
  channel_.SetMethodCallHandler(
      [&](const MethodCall&, std::unique_ptr<MethodResult> result) { kept = std::move(result); });
  EXPECT_EQ(Deliver(kLaunchInstallerCall), "");
  // The callback has returned; the reference stays taken while the answer is
  // pending.
  EXPECT_TRUE(fake().responses.empty());
  EXPECT_EQ(fake().add_refs, 1);
  EXPECT_EQ(fake().releases, 0);

  std::thread::id answering;
  std::thread worker([&] {
    answering = std::this_thread::get_id();
    kept->Success(EncodableValue(false));
    // Destroyed inside the worker, so the release is recorded before join() returns and can be
    // checked below.
    kept.reset();
  });
  // The test reads the fake's records without taking its mutex, so the worker must have finished
  // first.
  worker.join();
  ASSERT_EQ(fake().responses.size(), 1u);
  EXPECT_EQ(fake().responses[0].bytes, Bytes({0x00, 0x02}));
  EXPECT_EQ(fake().responses[0].thread, answering);
  EXPECT_TRUE(fake().responses[0].under_lock);
  EXPECT_EQ(fake().calls, kReplyPath);
  EXPECT_EQ(fake().releases, 1);
}

// Below the method channel: the reply function handed to a message handler.
TEST_F(MethodChannelTest, ReplyFunctionSendsOnlyOnce) {
  BinaryReply kept;
  messenger_.SetMessageHandler(kChannel, [&](const uint8_t*, size_t, BinaryReply reply) {
    const uint8_t first[] = {0x00, 0x01};
    reply(first, sizeof(first));
    kept = reply;  // A copy shares the same response.
  });
  EXPECT_EQ(Deliver({0x00}), "");
  // The copy in kept still owns the response although the callback is over, so the reference is
  // not returned yet.
  EXPECT_EQ(fake().releases, 0);

  const uint8_t second[] = {0x00, 0x02};
  quorva_testing::ScopedLogCapture log;
  kept(second, sizeof(second));
  EXPECT_EQ(log.text(), "Error: Response can be set only once. Ignoring duplicate response.\n");
  ASSERT_EQ(fake().responses.size(), 1u);
  EXPECT_EQ(fake().responses[0].bytes, Bytes({0x00, 0x01}));
  // The duplicate is detected further down than in SecondAnswerIsIgnored: the second call does
  // lock and ask for availability, then leaves without a send.
  EXPECT_THAT(fake().calls,
              ElementsAre("lock", "available", "send", "unlock", "lock", "available", "unlock"));
  // Drops the last copy, which destroys the shared response and triggers the single release.
  kept = nullptr;
  EXPECT_EQ(fake().add_refs, 1);
  EXPECT_EQ(fake().releases, 1);
}

TEST_F(MethodChannelTest, HandlerTableKeepsOneHandlerPerChannel) {
  int first = 0, second = 0;
  messenger_.SetMessageHandler(kChannel, [&](const uint8_t*, size_t, BinaryReply reply) {
    ++first;
    reply(nullptr, 0);
  });
  messenger_.SetMessageHandler(kChannel, [&](const uint8_t*, size_t, BinaryReply reply) {
    ++second;
    reply(nullptr, 0);
  });
  Deliver({0x00});
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);

  messenger_.SetMessageHandler(kChannel, nullptr);
  // Clearing the handler passes a null callback down, and the fake then erases its entry, so the
  // delivery finds no target.
  EXPECT_FALSE(fake().Deliver(kChannel, {0x00}));
  const auto& set_calls = fake().set_callback_calls;
  ASSERT_EQ(set_calls.size(), 3u);
  for (const auto& [channel, callback] : set_calls) {
    EXPECT_EQ(channel, kChannel);
  }
  // The stored handler stays where it was when replaced.
  EXPECT_NE(set_calls[0].second.callback, nullptr);
  // Equal user data means that a replacement does not move the stored handler, so the pointer
  // which the embedding got at the first registration stays valid.
  EXPECT_EQ(set_calls[0].second.user_data, set_calls[1].second.user_data);
  EXPECT_EQ(set_calls[2].second.callback, nullptr);
  EXPECT_EQ(set_calls[2].second.user_data, nullptr);
}

TEST_F(MethodChannelTest, ChannelHandlerOutlivesTheChannelObject) {
  {
    MethodChannel scoped(&messenger_, "scoped", &StandardMethodCodec::GetInstance());
    scoped.SetMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
      result->Success(EncodableValue(call.method_name()));
    });
  }
  // By now the channel object is gone, so the messenger must hold the handler and what it needs to
  // decode and encode. The call is the name "m" with null arguments; the reply is success, a
  // string tag, the length 1 and 0x6D.
  ASSERT_TRUE(fake().Deliver("scoped", Concat({{0x07, 0x01}, Text("m"), {0x00}})));
  ASSERT_EQ(fake().responses.size(), 1u);
  EXPECT_EQ(fake().responses[0].bytes, Bytes({0x00, 0x07, 0x01, 0x6D}));
}

TEST_F(MethodChannelTest, SendUsesTheReplyVariantOnlyWithAReplyFunction) {
  const uint8_t message[] = {0x00};
  messenger_.Send("out", message, sizeof(message));
  auto calls = std::make_shared<int>(0);
  messenger_.Send("out", message, sizeof(message), [calls](const uint8_t*, size_t) { ++*calls; });
  ASSERT_EQ(fake().sent.size(), 2u);
  EXPECT_FALSE(fake().sent[0].with_reply);
  ASSERT_TRUE(fake().sent[1].with_reply);
  // One owner is the local variable, the other the closure kept alive behind reply_user_data until
  // the reply arrives.
  EXPECT_EQ(calls.use_count(), 2);
  // May be called once per send: the call frees the closure, and reply_user_data dangles
  // afterwards.
  fake().sent[1].reply(nullptr, 0, fake().sent[1].reply_user_data);
  EXPECT_EQ(*calls, 1);
  EXPECT_EQ(calls.use_count(), 1);  // Freed once called.

  // Refused by the embedding: freed at once, never called.
  fake().send_with_reply_succeeds = false;
  // The fake records this send too before refusing it, but its reply_user_data is already freed
  // and must not be used.
  messenger_.Send("out", message, sizeof(message), [calls](const uint8_t*, size_t) { ++*calls; });
  EXPECT_EQ(*calls, 1);
  EXPECT_EQ(calls.use_count(), 1);
}

TEST_F(MethodChannelTest, InvokedMethodReceivesTheDecodedReply) {
  using Kind = RecordedReply::Kind;
  // The error carries the code "c" with null for both message and details. An empty reply stands
  // for "not implemented", mirroring what the handler side sends.
  const std::pair<Bytes, Kind> cases[] = {
      {{0x00, 0x01}, Kind::kSuccess},
      {{0x01, 0x07, 0x01, 0x63, 0x00, 0x00}, Kind::kError},
      {{}, Kind::kNotImplemented},
  };
  for (const auto& [reply, kind] : cases) {
    SCOPED_TRACE(testing::PrintToString(reply));
    fake().Reset();
    RecordedReply answer;
    channel_.InvokeMethod("ping", std::make_unique<EncodableValue>(int32_t{1}),
                          std::make_unique<RecordingMethodResult>(&answer));
    ASSERT_EQ(fake().sent.size(), 1u);
    EXPECT_EQ(fake().sent[0].channel, kChannel);
    EXPECT_EQ(fake().sent[0].bytes,
              Concat({{0x07, 0x04}, Text("ping"), {0x03, 0x01, 0x00, 0x00, 0x00}}));
    // Null is passed explicitly because data() of an empty vector may be a non-null pointer.
    fake().sent[0].reply(reply.empty() ? nullptr : reply.data(), reply.size(),
                         fake().sent[0].reply_user_data);
    EXPECT_EQ(answer.kind, kind);
    // Catches a reply that is passed on twice or not at all, which the kind alone would not show.
    EXPECT_EQ(answer.count, 1);
  }
}

}  // namespace
}  // namespace flutter
