// Once a stream has started, decoding allocates nothing per picture: every buffer, frame
// and table is made by the constructor and the first sequence header.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "input/memory_byte_stream.h"
#include "tests/mpeg1/test_support.h"
#include "engine/video_source.h"
#include "tools/decode_sink.h"
#include "tools/player_sources.h"

namespace {
std::atomic<uint64_t> allocations{0};
}

// The replacements below pair malloc with free; GCC for mingw still takes the free in a
// replaced operator delete for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace kelmira {
namespace {

TEST(Allocations, NonePerPictureOnceTheStreamHasStarted) {
  for (const char* clip : {"ibp_352x240.mpg", "pal_720x576.mpg", "mpeg2enc_352x288.mpg"}) {
    SCOPED_TRACE(clip);
    const test::Bytes file = test::ReadFileBytes(test::ClipPath(clip));
    ASSERT_FALSE(file.empty());
    uint32_t pictures = 0;
    uint64_t at_third_picture = 0;
    DecodeSink sink([&](const VideoFrame&, const PictureView&) {
      if (++pictures == 3) at_third_picture = allocations.load();
    });
    MemoryByteStream stream(file);
    std::unique_ptr<VideoSource> source = OpenSource(PlayerSources, &stream, &sink);
    ASSERT_NE(source, nullptr);
    while (source->DecodeStep()) {
    }
    const uint64_t at_end = allocations.load();
    EXPECT_GT(pictures, 40u);
    EXPECT_EQ(at_end - at_third_picture, 0u) << "allocations after the third picture";
  }
}

}  // namespace
}  // namespace kelmira
