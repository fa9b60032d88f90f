// platform File: its results are what the byte streams build on, failures included.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file.h"
#include "tests/input/temp_dir.h"

namespace kelmira {
namespace {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.Valid());
    path = dir.Path("data");
    std::ofstream(path, std::ios::binary) << std::string(100, 'k');
  }
  test::TempDir dir;
  std::string path;
};

// A failed transfer is -1, never a count: a read on a file opened for writing, a write on
// one opened for reading.
TEST_F(FileTest, FailedTransfersGiveMinusOne) {
  char buffer[16] = {};
  auto writer = File::Open(path, true);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->Read(buffer, sizeof buffer), -1);
  auto reader = File::Open(path, false);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Write(buffer, sizeof buffer), -1);
  EXPECT_EQ(reader->Read(buffer, sizeof buffer), 16);
}

TEST_F(FileTest, SeekAndSizeUseSixtyFourBitPositions) {
  auto file = File::Open(path, false);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Size(), 100);
  EXPECT_EQ(file->Seek(int64_t{1} << 33, File::Origin::Current), int64_t{1} << 33);
  char buffer[4];
  EXPECT_EQ(file->Read(buffer, sizeof buffer), 0);
  EXPECT_EQ(file->Seek(-1, File::Origin::Start), -1);
  EXPECT_EQ(file->Seek(-10, File::Origin::End), 90);
  EXPECT_EQ(file->Read(buffer, sizeof buffer), 4);
}

// A named pipe without a writer (or reader) is refused without waiting for one: a wait
// would hang here. So is a device.
TEST_F(FileTest, OnlyExistingRegularFilesOpen) {
#ifdef _WIN32
  const std::string fifo = "\\\\.\\pipe\\kelmira-file-test";
  const HANDLE pipe = CreateNamedPipeA(fifo.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 4, 512, 512, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  const std::string device = "NUL";
#else
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string device = "/dev/null";
#endif
  for (const bool for_writing : {false, true}) {
    EXPECT_EQ(File::Open(dir.Path("missing"), for_writing), nullptr);
    EXPECT_EQ(File::Open(dir.Path(""), for_writing), nullptr);
    EXPECT_EQ(File::Open(fifo, for_writing), nullptr);
  }
  EXPECT_EQ(File::Open(device, false), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("missing")));
#ifdef _WIN32
  CloseHandle(pipe);
#endif
}

}  // namespace
}  // namespace kelmira
