// The buffered reading layer against the stream it buffers: the same bytes and positions
// for any mix of reads and seeks, across buffer boundaries, over an inner stream that gives
// short reads or fails part way, with one inner read per buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "input/buffered_byte_stream.h"
#include "input/memory_byte_stream.h"

namespace kelmira {
namespace {

constexpr uint32_t Buffer = BufferedByteStream::BufferBytes;

std::vector<uint8_t> Content(uint32_t size) {
  std::vector<uint8_t> bytes(size);
  uint32_t state = 12345;
  for (uint8_t& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

// Gives at most `limit` bytes a read, and nothing once `fail_at` bytes have been given.
class StingyStream final : public ByteStream {
 public:
  StingyStream(std::vector<uint8_t> bytes, uint32_t limit, uint64_t fail_at)
      : inner(std::move(bytes)), limit(limit), fail_at(fail_at) {}
  uint32_t Read(void* buffer, uint32_t size) override {
    ++reads;
    const uint64_t left = fail_at > given ? fail_at - given : 0;
    const uint32_t n = inner.Read(buffer, static_cast<uint32_t>(std::min<uint64_t>({size, limit, left})));
    given += n;
    return n;
  }
  uint32_t Write(const void*, uint32_t) override { return 0; }
  bool Seek(uint64_t offset, SeekOrigin origin) override { return inner.Seek(offset, origin); }
  uint64_t Tell() override { return inner.Tell(); }
  uint64_t Size() override { return inner.Size(); }

  uint32_t reads = 0;

 private:
  MemoryByteStream inner;
  uint32_t limit;
  uint64_t fail_at;
  uint64_t given = 0;
};

struct Step {
  enum { Read, SeekBegin, SeekCurrent, SeekEnd } what;
  uint64_t amount;
};

struct ScriptCase {
  const char* name;
  std::vector<Step> steps;
};

const ScriptCase script_cases[] = {
    {"SmallReadsAcrossBoundaries", {{Step::Read, 5}, {Step::Read, Buffer - 7}, {Step::Read, 4}, {Step::Read, 3}}},
    {"ReadExactlyTheBuffer", {{Step::Read, Buffer}, {Step::Read, Buffer}, {Step::Read, 1}}},
    {"LargeReadAfterBuffered", {{Step::Read, 10}, {Step::Read, 3 * Buffer}, {Step::Read, 10}}},
    {"SkipsInsideAndBeyond", {{Step::Read, 4}, {Step::SeekCurrent, 100}, {Step::Read, 2},
                              {Step::SeekCurrent, 2 * Buffer}, {Step::Read, 300}}},
    {"BackwardsIntoTheBuffer", {{Step::Read, 1000}, {Step::SeekBegin, 10}, {Step::Read, 20}}},
    {"BackwardsBeforeTheBuffer", {{Step::SeekBegin, Buffer + 5}, {Step::Read, 8}, {Step::SeekBegin, 3},
                                  {Step::Read, Buffer}}},
    {"ToTheEndAndPast", {{Step::SeekEnd, 0}, {Step::Read, 10}, {Step::SeekEnd, 5}, {Step::Read, 10},
                         {Step::SeekBegin, 0}, {Step::Read, 16}}},
    {"ReadOverTheEnd", {{Step::SeekBegin, 4 * Buffer - 100}, {Step::Read, 5000}, {Step::Read, 1}}},
    {"NothingAsked", {{Step::Read, 0}, {Step::SeekBegin, 77}, {Step::Read, 0}, {Step::Read, 3}}},
};

// Runs the script on both streams: every read gives the same count and bytes (and writes
// nothing past its count), every position is the same.
void Compare(ByteStream& reference, ByteStream& buffered, const std::vector<Step>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    if (step.what == Step::Read) {
      const uint32_t n = static_cast<uint32_t>(step.amount);
      std::vector<uint8_t> want(n + 1, 0xEE);
      std::vector<uint8_t> got(n + 1, 0xEE);
      ASSERT_EQ(buffered.Read(got.data(), n), reference.Read(want.data(), n));
      ASSERT_TRUE(want == got);
    } else {
      const SeekOrigin origin = step.what == Step::SeekBegin     ? SeekOrigin::Begin
                                : step.what == Step::SeekCurrent ? SeekOrigin::Current
                                                                 : SeekOrigin::End;
      ASSERT_EQ(buffered.Seek(step.amount, origin), reference.Seek(step.amount, origin));
    }
    ASSERT_EQ(buffered.Tell(), reference.Tell());
  }
}

class ScriptTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptTest, SameBytesAsTheInnerStream) {
  const std::vector<uint8_t> content = Content(4 * Buffer);
  MemoryByteStream reference(content);
  MemoryByteStream inner(content);
  BufferedByteStream buffered(&inner);
  Compare(reference, buffered, GetParam().steps);
}

// An inner stream that hands out 1000 bytes at a time still gives whole reads.
TEST_P(ScriptTest, SameBytesOverShortInnerReads) {
  const std::vector<uint8_t> content = Content(4 * Buffer);
  MemoryByteStream reference(content);
  StingyStream inner(content, 1000, UINT64_MAX);
  BufferedByteStream buffered(&inner);
  Compare(reference, buffered, GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptTest, ::testing::ValuesIn(script_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Small sequential reads of a file cost one inner read per buffer, plus one for each read
// that meets the end (here the short last piece and the read that gives 0).
TEST(BufferedByteStreamTest, OneInnerReadPerBuffer) {
  const uint32_t size = 3 * Buffer + 123;
  StingyStream inner(Content(size), UINT32_MAX, UINT64_MAX);
  BufferedByteStream buffered(&inner);
  uint8_t piece[6];
  uint64_t total = 0;
  while (const uint32_t n = buffered.Read(piece, sizeof piece)) total += n;
  EXPECT_EQ(total, size);
  EXPECT_EQ(inner.reads, 6u);
}

// When the inner stream fails, reads give what arrived before the failure, then 0.
TEST(BufferedByteStreamTest, InnerFailureEndsTheData) {
  const std::vector<uint8_t> content = Content(2 * Buffer);
  const uint64_t fail_at = Buffer + 17;
  StingyStream inner(content, UINT32_MAX, fail_at);
  BufferedByteStream buffered(&inner);
  std::vector<uint8_t> got(2 * Buffer, 0xEE);
  uint64_t total = 0;
  while (const uint32_t n = buffered.Read(got.data() + total, 1000)) total += n;
  ASSERT_EQ(total, fail_at);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + fail_at, content.begin()));
  EXPECT_EQ(got[fail_at], 0xEE);
  EXPECT_EQ(buffered.Read(got.data(), 10), 0u);
  EXPECT_EQ(buffered.Write(got.data(), 10), 0u);
}

}  // namespace
}  // namespace kelmira
