// One update channel call on a path, as the Dart side makes it, for tests of
// the real checks.

#ifndef UPDATE_CHANNEL_TESTING_UPDATE_CALL_H_
#define UPDATE_CHANNEL_TESTING_UPDATE_CALL_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "base/utf_conversion.h"
#include "channel_codec/encodable_value.h"
#include "channel_codec/method_call.h"
#include "channel_codec/testing/recording_method_result.h"
#include "update_channel/update_call_handler.h"

namespace quorva_testing {

// The boolean |method| answered for |path|; fails the test for any other
// answer.
inline bool CallWithPath(quorva::UpdateCallHandler& handler, const char* method,
                         const std::wstring& path) {
  RecordedReply reply;
  auto arguments = std::make_unique<flutter::EncodableValue>(flutter::EncodableMap{
      {flutter::EncodableValue("path"), flutter::EncodableValue(quorva::WideToUtf8Lossy(path))}});
  handler.HandleUpdateCall(flutter::MethodCall(method, std::move(arguments)),
                           std::make_unique<RecordingMethodResult>(&reply));
  EXPECT_EQ(reply.count, 1);
  EXPECT_EQ(reply.kind, RecordedReply::Kind::kSuccess);
  return reply.value && std::holds_alternative<bool>(*reply.value) && std::get<bool>(*reply.value);
}

}  // namespace quorva_testing

#endif  // UPDATE_CHANNEL_TESTING_UPDATE_CALL_H_
