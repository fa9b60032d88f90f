// Every MPEG-1 system-stream clip: the reader's output for a video stream, read in pieces of
// assorted sizes through the sources' buffered layer, is byte for byte the elementary stream
// that ffmpeg extracts from the clip, and the file is read a buffer at a time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "input/buffered_byte_stream.h"
#include "input/file_byte_stream.h"
#include "input/mpeg_stream_probe.h"
#include "input/system_stream_reader.h"
#include "temp_dir.h"

namespace kelmira {
namespace {

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The reference: ffmpeg copies the video stream out of the system layer unchanged.
bool Extract(const std::string& clip, uint32_t video_index, const std::string& out) {
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + clip + "' -map 0:v:" +
                              std::to_string(video_index) + " -c copy -f mpeg1video '" + out + "'";
  return std::system(command.c_str()) == 0;
}

// Pieces from 1 to 70000 bytes from a fixed sequence: mostly small ones, as the bit reader
// asks, with a quarter large enough to span many packets at once.
class PieceSizes {
 public:
  uint32_t Next() {
    state = state * 1103515245u + 12345u;
    const uint32_t r = state >> 8;
    return (r & 3) == 0 ? 1 + r % 70000 : 1 + r % 300;
  }

 private:
  uint32_t state = 20240917u;
};

// Counts the calls that reach the file.
class CountingStream final : public ByteStream {
 public:
  explicit CountingStream(ByteStream* inner) : inner(inner) {}
  uint32_t Read(void* buffer, uint32_t size) override {
    ++reads;
    return inner->Read(buffer, size);
  }
  uint32_t Write(const void* buffer, uint32_t size) override { return inner->Write(buffer, size); }
  bool Seek(uint64_t offset, SeekOrigin origin) override {
    ++seeks;
    return inner->Seek(offset, origin);
  }
  uint64_t Tell() override {
    ++seeks;
    return inner->Tell();
  }
  uint64_t Size() override { return inner->Size(); }

  uint64_t reads = 0;
  uint64_t seeks = 0;  // Seek and Tell, each an lseek on a file

 private:
  ByteStream* inner;
};

struct ClipCase {
  const char* clip;
  uint32_t video_index;
};

const ClipCase clip_cases[] = {
    {"ibp_352x240.mpg", 0},
    {"ibp_352x240_25fps_10s.mpg", 0},
    {"odd_size_360x270.mpg", 0},
    {"intra_only_320x240.mpg", 0},
    {"p_only_large_motion_352x288.mpg", 0},
    {"qmatrix_352x240.mpg", 0},
    {"pal_720x576.mpg", 0},
    {"two_video.mpg", 0},
    {"two_video.mpg", 1},
    {"audio_video.mpg", 0},
    {"mpeg2enc_352x288.mpg", 0},
};

class ClipStreamTest : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ClipStreamTest, ReaderDeliversTheElementaryStream) {
  const ClipCase& c = GetParam();
  const std::string clip = std::string(KELMIRA_CLIPS_DIR) + "/" + c.clip;
  test::TempDir dir;
  ASSERT_TRUE(dir.Valid());
  const std::string reference_path = dir.Path("reference.m1v");
  ASSERT_TRUE(Extract(clip, c.video_index, reference_path)) << clip;
  const std::vector<uint8_t> reference = FileBytes(reference_path);
  ASSERT_GT(reference.size(), 1000u);

  auto file = OpenFileStream(clip, OpenMode::ForReading);
  ASSERT_NE(file, nullptr);
  CountingStream counted(file.get());
  BufferedByteStream stream(&counted);
  MpegStreamProbe probe(&stream);
  ASSERT_TRUE(probe.Probe());
  SystemStreamReader* const reader = probe.CreateReader(c.video_index);
  ASSERT_NE(reader, nullptr);

  std::vector<uint8_t> delivered;
  std::vector<uint8_t> buffer(70000);
  PieceSizes sizes;
  for (;;) {
    const uint32_t piece = sizes.Next();
    const uint32_t count = reader->Read(buffer.data(), piece);
    ASSERT_LE(count, piece);
    delivered.insert(delivered.end(), buffer.begin(), buffer.begin() + count);
    ASSERT_LE(delivered.size(), reference.size());
    if (count < piece) break;
  }
  EXPECT_EQ(reader->Read(buffer.data(), 100), 0u);
  ASSERT_EQ(delivered.size(), reference.size());
  // Compare with the position of the first difference, not a dump of both.
  size_t first_difference = 0;
  while (first_difference < delivered.size() && delivered[first_difference] == reference[first_difference]) {
    ++first_difference;
  }
  EXPECT_EQ(first_difference, reference.size()) << "streams differ from byte " << first_difference;

  // A read and a seek per buffer (and the probe's and the end's few), not several calls per
  // 2 KiB packet.
  const uint64_t buffers = file->Size() / BufferedByteStream::BufferBytes + 1;
  EXPECT_LE(counted.reads, buffers + 3);
  EXPECT_LE(counted.seeks, buffers + 3);
}

INSTANTIATE_TEST_SUITE_P(Clips, ClipStreamTest, ::testing::ValuesIn(clip_cases), [](const auto& info) {
  std::string name = std::string(info.param.clip) + "_v" + std::to_string(info.param.video_index);
  for (char& ch : name) {
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

}  // namespace
}  // namespace kelmira
