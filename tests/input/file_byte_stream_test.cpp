// The byte streams' positioning and reading rules, on a real file and on the in-memory
// stream that the other tests feed fixtures through (both must give the same results).
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "input/buffered_byte_stream.h"
#include "input/file_byte_stream.h"
#include "input/memory_byte_stream.h"
#include "temp_dir.h"

namespace kelmira {
namespace {

using test::TempDir;

constexpr uint32_t FileSize = 100;

std::vector<uint8_t> Content() {
  std::vector<uint8_t> bytes(FileSize);
  for (uint32_t i = 0; i < FileSize; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

SeekOrigin Origin(uint32_t value) { return static_cast<SeekOrigin>(value); }

struct SeekStep {
  uint64_t offset;
  uint32_t origin;
};

struct SeekCase {
  const char* name;
  std::vector<SeekStep> steps;
  uint64_t tell;        // Tell after the steps
  uint32_t read_count;  // what a Read of 4096 then gives
};

constexpr uint64_t FourGiB = uint64_t{1} << 32;

// Origins in the stream's own numbering: 0 Current, 1 Begin, anything else End.
const SeekCase seek_cases[] = {
    {"BeginZero", {{0, 1}}, 0, 100},
    {"CurrentAddsToPosition", {{5, 1}, {10, 0}}, 15, 85},
    {"EndZero", {{0, 2}}, 100, 0},
    {"PastTheEnd", {{7, 2}}, 107, 0},
    {"OriginThreeIsEnd", {{3, 3}}, 103, 0},
    {"Origin255IsEnd", {{0, 255}}, 100, 0},
    // A 32-bit offset is never sign-extended: "minus one" from 50 goes 4 GiB forward, not back.
    {"CurrentNeverMovesBack", {{50, 1}, {0xFFFFFFFFu, 0}}, uint64_t{50} + 0xFFFFFFFFu, 0},
    // Positions beyond 4 GiB are kept whole, not cut to their low 32 bits (which would land
    // inside this file and read its bytes).
    {"BeginBeyondFourGiB", {{FourGiB + 10, 1}}, FourGiB + 10, 0},
    {"CurrentBeyondFourGiB", {{5, 1}, {FourGiB, 0}}, FourGiB + 5, 0},
    {"EndBeyondFourGiB", {{FourGiB, 2}}, FourGiB + 100, 0},
    {"BeginAfterEnd", {{0, 2}, {60, 1}}, 60, 40},
};

// Buffered: the sources' reading layer over the file.
enum class Kind { File, Memory, Buffered };

class SeekTest : public ::testing::TestWithParam<std::tuple<Kind, SeekCase>> {
 protected:
  std::unique_ptr<ByteStream> MakeStream() {
    if (std::get<0>(GetParam()) == Kind::Memory) return std::make_unique<MemoryByteStream>(Content());
    auto stream = OpenFileStream(dir.Write("data", Content()), OpenMode::ForReading);
    if (std::get<0>(GetParam()) == Kind::File || !stream) return stream;
    file = std::move(stream);
    return std::make_unique<BufferedByteStream>(file.get());
  }
  TempDir dir;
  std::unique_ptr<ByteStream> file;
};

TEST_P(SeekTest, PositionAndFollowingRead) {
  const SeekCase& c = std::get<1>(GetParam());
  auto stream = MakeStream();
  ASSERT_NE(stream, nullptr);
  for (const SeekStep& step : c.steps) EXPECT_TRUE(stream->Seek(step.offset, Origin(step.origin)));
  EXPECT_EQ(stream->Tell(), c.tell);

  const std::vector<uint8_t> content = Content();
  std::vector<uint8_t> buffer(4096, 0xEE);
  const uint32_t count = stream->Read(buffer.data(), 4096);
  ASSERT_EQ(count, c.read_count);
  // What arrives is the file's own bytes from the position reached.
  for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(buffer[i], content[c.tell + i]) << i;
  EXPECT_EQ(buffer[count], 0xEE);  // nothing written beyond the count
  EXPECT_EQ(stream->Read(buffer.data(), 4096), 0u);
  EXPECT_EQ(stream->Size(), FileSize);
}

INSTANTIATE_TEST_SUITE_P(Streams, SeekTest,
                         ::testing::Combine(::testing::Values(Kind::File, Kind::Memory, Kind::Buffered),
                                            ::testing::ValuesIn(seek_cases)),
                         [](const auto& info) {
                           const Kind kind = std::get<0>(info.param);
                           return std::string(kind == Kind::File     ? "File"
                                              : kind == Kind::Memory ? "Memory"
                                                                     : "Buffered") +
                                  "_" + std::get<1>(info.param).name;
                         });

// A position a stream cannot hold is refused, not wrapped around.
TEST(FileByteStreamTest, UnrepresentablePositionsFail) {
  TempDir dir;
  MemoryByteStream inner(Content());
  std::unique_ptr<ByteStream> streams[] = {OpenFileStream(dir.Write("data", Content()), OpenMode::ForReading),
                                           std::make_unique<MemoryByteStream>(Content()),
                                           std::make_unique<BufferedByteStream>(&inner)};
  for (auto& stream : streams) {
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(stream->Seek(UINT64_MAX, SeekOrigin::Begin));
    ASSERT_TRUE(stream->Seek(uint64_t{1} << 40, SeekOrigin::Begin));
    EXPECT_FALSE(stream->Seek(UINT64_MAX - (uint64_t{1} << 39), SeekOrigin::Current));
    EXPECT_FALSE(stream->Seek(uint64_t{INT64_MAX}, SeekOrigin::End));
    EXPECT_EQ(stream->Tell(), uint64_t{1} << 40);  // a refused seek leaves the position
  }
}

// A sparse file a little over 4 GiB (it takes one block of disk): its size, and the bytes
// written past 4 GiB, are reached whole.
TEST(FileByteStreamTest, SparseFileBeyondFourGiB) {
  TempDir dir;
  const std::string path = dir.Path("large");
  {
    std::ofstream out(path, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(FourGiB + 3));
    out.write("tail", 4);
    ASSERT_TRUE(out.good());
  }
  auto stream = OpenFileStream(path, OpenMode::ForReading);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Size(), FourGiB + 7);
  ASSERT_TRUE(stream->Seek(FourGiB, SeekOrigin::Begin));
  ASSERT_TRUE(stream->Seek(1, SeekOrigin::Current));
  EXPECT_EQ(stream->Tell(), FourGiB + 1);
  char bytes[16] = {};
  ASSERT_EQ(stream->Read(bytes, sizeof bytes), 6u);
  EXPECT_EQ(std::string(bytes, 6), std::string("\0\0tail", 6));
  EXPECT_EQ(stream->Tell(), FourGiB + 7);
}

TEST(FileByteStreamTest, ReadsInPiecesUpToTheEnd) {
  TempDir dir;
  auto stream = OpenFileStream(dir.Write("data", Content()), OpenMode::ForReading);
  ASSERT_NE(stream, nullptr);
  uint8_t buffer[64];
  EXPECT_EQ(stream->Read(buffer, 64), 64u);
  EXPECT_EQ(stream->Tell(), 64u);
  EXPECT_EQ(stream->Read(buffer, 64), 36u);
  EXPECT_EQ(buffer[35], Content()[99]);
  EXPECT_EQ(stream->Read(buffer, 64), 0u);
  EXPECT_EQ(stream->Read(buffer, 0), 0u);
}

TEST(FileByteStreamTest, EmptyFileOpensAndReadsNothing) {
  TempDir dir;
  auto stream = OpenFileStream(dir.Write("empty", {}), OpenMode::ForReading);
  ASSERT_NE(stream, nullptr);
  uint8_t buffer[16];
  EXPECT_EQ(stream->Read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(stream->Size(), 0u);
}

// Only ForWriting (2) opens for writing, and such a stream cannot be read; every other
// mode value opens for reading.
TEST(FileByteStreamTest, ModesDecideReadingOrWriting) {
  TempDir dir;
  const std::string path = dir.Write("data", Content());
  for (const int32_t mode : {0, 1, 3, -1}) {
    auto stream = OpenFileStream(path, static_cast<OpenMode>(mode));
    ASSERT_NE(stream, nullptr) << mode;
    uint8_t buffer[200];
    EXPECT_EQ(stream->Read(buffer, sizeof buffer), FileSize) << mode;
    EXPECT_EQ(stream->Write(buffer, 10), 0u) << mode;
  }

  auto writer = OpenFileStream(path, OpenMode::ForWriting);
  ASSERT_NE(writer, nullptr);
  uint8_t buffer[16] = {0xAB, 0xCD};
  EXPECT_EQ(writer->Read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(writer->Write(buffer, 2), 2u);
  writer.reset();

  // The write went to the start of the existing file, which was not truncated.
  auto reader = OpenFileStream(path, OpenMode::ForReading);
  ASSERT_NE(reader, nullptr);
  uint8_t check[200];
  EXPECT_EQ(reader->Read(check, sizeof check), FileSize);
  EXPECT_EQ(check[0], 0xAB);
  EXPECT_EQ(check[1], 0xCD);
  EXPECT_EQ(check[2], Content()[2]);
}

TEST(FileByteStreamTest, MissingFileAndDirectoryGiveNull) {
  TempDir dir;
  ASSERT_TRUE(dir.Valid());
  for (const OpenMode mode : {OpenMode::ForReading, OpenMode::ForWriting}) {
    EXPECT_EQ(OpenFileStream(dir.Path("missing"), mode), nullptr);
    EXPECT_EQ(OpenFileStream(dir.Path(""), mode), nullptr);  // the directory itself
    EXPECT_EQ(OpenFileStream("", mode), nullptr);
  }
  // Opening for writing never creates the file.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("missing")));
}

// Only regular files open. A named pipe that nobody writes to is refused at once: waiting
// for a writer would hang this test, and the window that opens a dropped file.
TEST(FileByteStreamTest, PipesAndDevicesGiveNull) {
  TempDir dir;
#ifdef _WIN32
  const std::string fifo = "\\\\.\\pipe\\kelmira-byte-stream-test";
  const HANDLE pipe = CreateNamedPipeA(fifo.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 4, 512, 512, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  const std::string devices[] = {"NUL", "CON"};
#else
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string devices[] = {"/dev/null", "/dev/zero"};
#endif
  for (const std::string& path : {fifo, devices[0], devices[1]}) {
    EXPECT_EQ(OpenFileStream(path, OpenMode::ForReading), nullptr) << path;
  }
#ifdef _WIN32
  CloseHandle(pipe);
#endif
}

}  // namespace
}  // namespace kelmira
