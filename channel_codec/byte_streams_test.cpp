/*
 * Checks how the writer appends and pads and how the reader's cursor moves, both on valid input
 * and at or past the end of a message. The reader tests run a sequence of calls on one reader, so
 * each expectation depends on where the earlier calls left the cursor. Where a read is refused,
 * the tests look at the returned value or the untouched target, at the cursor and at the number of
 * lines logged.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "channel_codec/byte_streams.h"
#include "channel_codec/testing/codec_test_support.h"

namespace flutter {
namespace {

using quorva_testing::kInvalidRead;
using quorva_testing::Lines;
using quorva_testing::ScopedLogCapture;

TEST(ByteBufferStreamWriterTest, AlignmentPadsWithZerosFromTheBufferStart) {
  struct Case {
    size_t length_before;
    uint8_t alignment;
    size_t length_after;
  };
  // The buffer's length is the position: 9 bytes aligned to 8 gain seven zeros and end at 16,
  // while alignments 1 and 0 both leave 6 bytes as they are.
  const Case cases[] = {{0, 4, 0}, {1, 4, 4},  {3, 4, 4}, {4, 4, 4}, {5, 8, 8},
                        {8, 8, 8}, {9, 8, 16}, {6, 1, 6}, {6, 0, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length_before) + " aligned to " + std::to_string(c.alignment));
    std::vector<uint8_t> buffer(c.length_before, 0xAA);
    ByteBufferStreamWriter writer(&buffer);
    writer.WriteAlignment(c.alignment);
    ASSERT_EQ(buffer.size(), c.length_after);
    for (size_t i = c.length_before; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0);
  }
}

TEST(ByteBufferStreamWriterTest, AppendsToWhatTheBufferHolds) {
  std::vector<uint8_t> buffer = {0x01};
  ByteBufferStreamWriter writer(&buffer);
  writer.WriteByte(0x02);
  const uint8_t block[] = {0x03, 0x04};
  writer.WriteBytes(block, sizeof(block));
  // An empty block may come with a null pointer and must add nothing.
  writer.WriteBytes(nullptr, 0);
  EXPECT_EQ(buffer, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(ByteBufferStreamReaderTest, TakesBytesAndBlocksThroughTheCursor) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  ByteBufferStreamReader reader(bytes, sizeof(bytes));
  EXPECT_EQ(reader.ReadByte(), 1);
  uint8_t block[3] = {};
  reader.ReadBytes(block, 3);
  EXPECT_EQ(std::vector<uint8_t>(block, block + 3), (std::vector<uint8_t>{2, 3, 4}));
  EXPECT_EQ(reader.position(), 4u);
  EXPECT_EQ(reader.BytesRemaining(), 1u);
  // A view also moves the cursor: the last byte is taken, and the remaining count drops from 1 to
  // 0.
  const uint8_t* view = reader.TakeBytesInPlace(1);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(*view, 5);
  EXPECT_EQ(reader.BytesRemaining(), 0u);
}

TEST(ByteBufferStreamReaderTest, FailedTakesReportLeaveTheCursorAndCopyNothing) {
  const uint8_t bytes[] = {7, 8};
  ByteBufferStreamReader reader(bytes, sizeof(bytes));
  // 0xEE is neither zero nor a message byte, so a partial copy or a cleared target would show.
  uint8_t block[3] = {0xEE, 0xEE, 0xEE};

  ScopedLogCapture log;
  reader.ReadBytes(block, 3);  // one more than there is
  // Recorded now because the single-byte reads below move the cursor on.
  const size_t after_block = reader.position();
  EXPECT_EQ(reader.TakeBytesInPlace(3), nullptr);  // views fail silently
  EXPECT_EQ(reader.ReadByte(), 7);
  EXPECT_EQ(reader.ReadByte(), 8);
  EXPECT_EQ(reader.ReadByte(), 0);  // at the end
  const size_t at_end = reader.position();

  EXPECT_EQ(after_block, 0u);
  EXPECT_EQ(std::vector<uint8_t>(block, block + 3), (std::vector<uint8_t>{0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(at_end, 2u);
  // One line comes from the oversized block and one from the byte read at the end; the failed view
  // adds none.
  EXPECT_EQ(log.text(), Lines(kInvalidRead, 2));
  // Running past the end does not stop the read.
  EXPECT_FALSE(reader.failed());
}

TEST(ByteBufferStreamReaderTest, AlignmentMayPassTheEndAndThenEvenEmptyBlocksFail) {
  const uint8_t bytes[] = {1, 2, 3};
  ByteBufferStreamReader reader(bytes, sizeof(bytes));
  reader.ReadByte();
  // From position 1 this skips to 4, one past the three bytes, and the remaining count must then
  // be 0.
  reader.ReadAlignment(4);
  EXPECT_EQ(reader.position(), 4u);
  EXPECT_EQ(reader.BytesRemaining(), 0u);
  reader.ReadAlignment(4);
  EXPECT_EQ(reader.position(), 4u);  // already aligned: stays

  {
    // The braces end this capture before the next one begins.
    ScopedLogCapture log;
    reader.ReadBytes(nullptr, 0);
    EXPECT_EQ(reader.TakeBytesInPlace(0), nullptr);
    EXPECT_EQ(log.text(), Lines(kInvalidRead));
  }

  // At the very end (not beyond it) an empty block is fine.
  ByteBufferStreamReader exact(bytes, sizeof(bytes));
  uint8_t all[3];
  exact.ReadBytes(all, 3);
  ScopedLogCapture log;
  exact.ReadBytes(nullptr, 0);
  EXPECT_EQ(log.text(), "");
}

TEST(ByteBufferStreamReaderTest, EmptyMessage) {
  ByteBufferStreamReader reader(nullptr, 0);
  ScopedLogCapture log;
  EXPECT_EQ(reader.ReadByte(), 0);
  reader.ReadBytes(nullptr, 0);
  // Only the byte read reports: position 0 is the end of an empty message, not beyond it.
  EXPECT_EQ(log.text(), Lines(kInvalidRead));
  EXPECT_EQ(reader.position(), 0u);
}

TEST(ByteBufferStreamReaderTest, AFailedReaderTakesNothingMore) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ByteBufferStreamReader reader(bytes, sizeof(bytes));
  // Moves the cursor to 1, so that an alignment to 8 would visibly move it if the failed reader
  // still obeyed.
  reader.ReadByte();
  EXPECT_FALSE(reader.failed());
  reader.Fail();

  ScopedLogCapture log;
  EXPECT_EQ(reader.ReadByte(), 0);
  uint8_t block[2] = {0xEE, 0xEE};
  reader.ReadBytes(block, 2);
  reader.ReadBytes(block, 100);  // past the end as well
  reader.ReadAlignment(8);
  EXPECT_EQ(reader.TakeBytesInPlace(1), nullptr);
  reader.Fail();

  EXPECT_TRUE(reader.failed());
  EXPECT_EQ(reader.position(), 1u);
  EXPECT_EQ(std::vector<uint8_t>(block, block + 2), (std::vector<uint8_t>{0xEE, 0xEE}));
  EXPECT_EQ(log.text(), "");  // whoever failed the read has said why
}

}  // namespace
}  // namespace flutter
