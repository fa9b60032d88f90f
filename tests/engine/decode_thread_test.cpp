#include "engine/decode_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <random>
#include <vector>

#include "engine/presenter.h"
#include "engine/source_failure.h"
#include "engine_test_support.h"
#include "input/file_byte_stream.h"
#include "input/memory_byte_stream.h"
#include "output/memory_display_driver.h"
#include "output/overlay_renderer.h"

namespace kelmira {
namespace {

// A file opened the way the controller opens it, with a presenter as the sink.
struct DecodeFixture : ::testing::Test {
  explicit DecodeFixture(const MemoryDriverOptions& options = {}) : driver(options) {
    time_base.clock = &clock;
    try {
      renderer.Initialize(nullptr, 640, 480);
    } catch (const char*) {
    }
    presenter.SetObserver(&observer);
  }
  void Open(const char* clip) {
    stream = OpenFileStream(Clip(clip), OpenMode::ForReading);
    ASSERT_NE(stream, nullptr) << clip;
    decoder = std::make_unique<DecodeThread>(stream.get(), &presenter, PlayerSources);
  }

  MemoryDisplayDriver driver;
  OverlayRenderer renderer{&driver};
  ManualClock clock;
  TimeBase time_base;
  RecordingObserver observer;
  Presenter presenter{&renderer, &time_base};
  std::unique_ptr<ByteStream> stream;
  std::unique_ptr<DecodeThread> decoder;
};

TEST_F(DecodeFixture, PreparesEachKindOfFileWithItsSize) {
  struct Case {
    const char* clip;
    bool accepted;
    int width;
    int height;
    uint32_t pool_count;  // MPEG-1 asks for 3 frames, Theora for 5
  };
  const Case cases[] = {
      {"ibp_352x240.mpg", true, 352, 240, 3},
      {"odd_size_360x270.mpg", true, 360, 270, 3},  // frames are 368 × 272
      {"theora_vorbis_320x240.ogg", true, 320, 240, 5},
      {"bare_video.m1v", false, 0, 0, 0},  // no system layer: refused by both paths
      {"vorbis_only.ogg", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    struct Local : DecodeFixture {
      void TestBody() override {}
    } fixture;
    fixture.Open(c.clip);
    int width = -1;
    int height = -1;
    EXPECT_FALSE(fixture.decoder->GetVideoSize(width, height));
    EXPECT_EQ(width, -1);
    EXPECT_EQ(fixture.decoder->Prepare(), c.accepted);
    EXPECT_EQ(fixture.decoder->GetVideoSize(width, height), c.accepted);
    if (!c.accepted) {
      // The Theora path allocates the pool's default frames even for a file it refuses;
      // a refusal leaves none of them, nor their surfaces.
      EXPECT_EQ(fixture.presenter.GetFramePool()->FrameCount(), 0u);
      EXPECT_EQ(fixture.driver.LiveOffscreenSurfaces(), 0u);
      continue;
    }
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    FramePool* const pool = fixture.presenter.GetFramePool();
    EXPECT_EQ(pool->FrameCount(), c.pool_count);
    // Prepared twice: nothing new is made.
    const size_t surfaces = fixture.driver.LiveOffscreenSurfaces();
    EXPECT_TRUE(fixture.decoder->Prepare());
    EXPECT_EQ(fixture.driver.LiveOffscreenSurfaces(), surfaces);
  }
}

TEST_F(DecodeFixture, OddSizedFramesAreRoundedUpForTheMpegPath) {
  Open("odd_size_360x270.mpg");
  ASSERT_TRUE(decoder->Prepare());
  EXPECT_EQ(presenter.GetFramePool()->Frame(0)->width, 368u);
  EXPECT_EQ(presenter.GetFramePool()->Frame(0)->height, 272u);
  uint32_t rate = 0;
  ASSERT_TRUE(decoder->GetFrameRate(rate));
  EXPECT_EQ(rate, 25000u);
}

TEST_F(DecodeFixture, RunDeliversEveryPictureThenEndsAndReleaseReturnsAtOnce) {
  struct Case {
    const char* clip;
    size_t pictures;
  };
  for (const Case& c : {Case{"ibp_352x240.mpg", 90}, Case{"theora_vorbis_320x240.ogg", 75}}) {
    SCOPED_TRACE(c.clip);
    struct Local : DecodeFixture {
      void TestBody() override {}
    } fixture;
    fixture.Open(c.clip);
    ASSERT_TRUE(fixture.decoder->Prepare());
    fixture.clock.Set(int64_t(1) << 50);  // everything is due at once
    ASSERT_EQ(fixture.presenter.Start(), 0);
    fixture.decoder->StartDecoding();
    ASSERT_TRUE(fixture.decoder->WaitUntilFinished(60000));
    ASSERT_TRUE(fixture.presenter.WaitUntilDrained(60000));
    const std::vector<ShownFrame> shown = fixture.observer.Shown();
    ASSERT_EQ(shown.size(), c.pictures);
    for (size_t i = 1; i < shown.size(); ++i) {
      ASSERT_GT(shown[i].timestamp, shown[i - 1].timestamp);
    }
    fixture.decoder->ReleaseSources();
    int width = 0;
    int height = 0;
    EXPECT_FALSE(fixture.decoder->GetVideoSize(width, height));
    EXPECT_EQ(fixture.driver.OverlaysCreated(), 2u);  // the first picture's resize, once
  }
}

// Each picture as the overlay shows it, its visible luma and chroma only.
struct PictureRecorder final : PresentationObserver {
  PictureRecorder(const MemoryDisplayDriver& driver, uint32_t width, uint32_t height)
      : driver(driver), width(width), height(height) {}
  void FrameShown(int64_t, int64_t) override {  // display thread
    const std::vector<uint8_t> bytes = driver.OverlayBytes();
    const size_t p = driver.Overlay().pitch;
    std::vector<uint8_t> picture;
    for (size_t row = 0; row < height; ++row) {
      picture.insert(picture.end(), bytes.begin() + row * p, bytes.begin() + row * p + width);
    }
    for (const size_t base : {height * p, height * p + (p / 2) * height / 2}) {
      for (size_t row = 0; row < height / 2; ++row) {
        const size_t at = base + row * (p / 2);
        picture.insert(picture.end(), bytes.begin() + at, bytes.begin() + at + width / 2);
      }
    }
    std::lock_guard<std::mutex> guard(mutex);
    pictures.push_back(std::move(picture));
  }
  const MemoryDisplayDriver& driver;
  const uint32_t width;
  const uint32_t height;
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> pictures;
};

// B pictures are decoded straight into frames that hold the coded size and may stay locked
// (system memory, or surfaces whose locks hold up nobody), and copied into the others;
// whatever the frames' kind and layout (surfaces with the pitch of their width or a wider
// one, locked only for copies or not, system-memory frames), every picture shown is the same.
TEST(DecodeLayouts, EveryFrameLayoutShowsTheSamePictures) {
  struct Case {
    const char* name;
    MemoryDriverOptions options;
  };
  const Case cases[] = {
      {"surfaces", {}},
      {"wide surfaces", {.extra_pitch = 24}},
      {"surfaces locked only for copies", {.locks_hold_up_others = true}},
      {"wide surfaces locked only for copies", {.locks_hold_up_others = true, .extra_pitch = 24}},
      {"system memory", {.fail_offscreen = true}},
      {"wide overlay, system memory", {.fail_offscreen = true, .extra_pitch = 40}},
  };
  std::vector<std::vector<uint8_t>> reference;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Local : DecodeFixture {
      explicit Local(const MemoryDriverOptions& options) : DecodeFixture(options) {}
      void TestBody() override {}
    } fixture(c.options);
    PictureRecorder recorder(fixture.driver, 352, 240);
    fixture.presenter.SetObserver(&recorder);
    fixture.Open("ibp_352x240.mpg");
    ASSERT_TRUE(fixture.decoder->Prepare());
    fixture.clock.Set(int64_t(1) << 50);
    ASSERT_EQ(fixture.presenter.Start(), 0);
    fixture.decoder->StartDecoding();
    ASSERT_TRUE(fixture.decoder->WaitUntilFinished(60000));
    ASSERT_TRUE(fixture.presenter.WaitUntilDrained(60000));
    fixture.decoder->ReleaseSources();
    EXPECT_TRUE(fixture.presenter.Stop());
    EXPECT_EQ(fixture.driver.OutstandingLocks(), 0);
    std::lock_guard<std::mutex> guard(recorder.mutex);
    ASSERT_EQ(recorder.pictures.size(), 90u);
    if (reference.empty()) reference = recorder.pictures;
    for (size_t i = 0; i < reference.size(); ++i) {
      ASSERT_EQ(recorder.pictures[i], reference[i]) << "picture " << i;
    }
  }
}

// The clock stands still, so after the first picture nothing is ever due: the decode
// thread ends up blocked on the pool, and only cancelling that wait lets it stop.
TEST_F(DecodeFixture, ReleaseWhileAStepWaitsForAFreeFrame) {
  for (const char* clip : {"ibp_352x240.mpg", "theora_352x240_3s.ogg"}) {
    SCOPED_TRACE(clip);
    struct Local : DecodeFixture {
      void TestBody() override {}
    } fixture;
    fixture.Open(clip);
    ASSERT_TRUE(fixture.decoder->Prepare());
    ASSERT_EQ(fixture.presenter.Start(), 0);
    fixture.decoder->StartDecoding();
    // Wait until the queue holds what the pool can give; the step is then blocked.
    for (int i = 0; i < 10000 && fixture.presenter.QueuedFrames() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(fixture.decoder->IsFinished());
    fixture.decoder->ReleaseSources();  // hangs without the cancelled wait
    EXPECT_TRUE(fixture.decoder->IsFinished());
    EXPECT_TRUE(fixture.presenter.Stop());
    FramePool* const pool = fixture.presenter.GetFramePool();
    for (size_t i = 0; i < pool->FrameCount(); ++i) EXPECT_EQ(pool->Frame(i)->use_count, 0);
  }
}

struct NoOverlayDecode : DecodeFixture {
  NoOverlayDecode() : DecodeFixture({.has_overlay = false}) {}
};

TEST_F(NoOverlayDecode, TheFirstPicturesResizeThrowsAndTheThreadEndsCleanly) {
  Open("ibp_352x240.mpg");
  ASSERT_TRUE(decoder->Prepare());
  EXPECT_EQ(presenter.GetFramePool()->Frame(0)->kind, FrameKind::SystemMemory);
  ASSERT_EQ(presenter.Start(), 0);
  decoder->StartDecoding();
  ASSERT_TRUE(decoder->WaitUntilFinished(60000));
  decoder->ReleaseSources();
  EXPECT_TRUE(presenter.Stop());
  FramePool* const pool = presenter.GetFramePool();
  for (size_t i = 0; i < pool->FrameCount(); ++i) EXPECT_EQ(pool->Frame(i)->use_count, 0);
  EXPECT_LE(observer.Shown().size(), 1u);  // only the frame queued before the throw
}

// Sources that configure and allocate the pool in their own way and then accept or refuse,
// so that the walk over the kinds can be watched between attempts.
struct FakeSource final : VideoSource {
  enum Outcome { Accept, Refuse, ThrowText, ThrowBadAlloc, ThrowPictureMemory };
  FakeSource(FrameSink* sink, FrameFormat format, Outcome outcome)
      : sink(sink), format(format), outcome(outcome) {}
  bool Prepare() override {
    FrameFormat granted;
    sink->GetFramePool()->Configure(format, granted);
    sink->GetFramePool()->Allocate();
    if (outcome == ThrowText) throw "header broken";
    if (outcome == ThrowBadAlloc) throw std::bad_alloc();
    if (outcome == ThrowPictureMemory) throw PictureMemoryError(format.width + 1, format.height);
    return outcome == Accept;
  }
  void GetVideoSize(uint32_t& width, uint32_t& height) const override {
    width = format.width;
    height = format.height;
  }
  void GetFrameRate(uint32_t& numerator, uint32_t& denominator) const override {
    numerator = 25;
    denominator = 1;
  }
  bool DecodeStep() override { return false; }

  FrameSink* const sink;
  const FrameFormat format;
  const Outcome outcome;
};

template <FakeSource::Outcome outcome, uint32_t count, uint32_t width, uint32_t height>
std::unique_ptr<VideoSource> MakeFake(ByteStream*, FrameSink* sink) {
  return std::make_unique<FakeSource>(sink, FrameFormat{count, width, height}, outcome);
}

TEST_F(DecodeFixture, EachRefusedKindLeavesThePoolAsItWasMade) {
  using enum FakeSource::Outcome;
  constexpr SourceKind Refuses{"refuses", &MakeFake<Refuse, 3, 720, 576>};
  constexpr SourceKind Throws{"throws", &MakeFake<ThrowText, 4, 640, 480>};
  constexpr SourceKind RunsOutOfMemory{"out of memory", &MakeFake<ThrowBadAlloc, 2, 176, 144>};
  constexpr SourceKind Accepts{"accepts", &MakeFake<Accept, 5, 352, 240>};
  constexpr SourceKind LacksPictureMemory{"no picture memory",
                                          &MakeFake<ThrowPictureMemory, 3, 4000, 4000>};
  struct Case {
    const char* name;
    std::vector<SourceKind> kinds;
    bool accepted;
    size_t frames;  // of the accepted kind: 5 of 352 × 240
    const char* told;  // the refusal as described: the first kind's own reason
  };
  const Case cases[] = {
      {"accepted after a refusal", {Refuses, Accepts}, true, 5, "no failure"},
      {"accepted after a thrown text", {Throws, Accepts}, true, 5, "no failure"},
      {"accepted after running out of memory", {RunsOutOfMemory, Accepts}, true, 5, "no failure"},
      {"refused by every kind", {Refuses, Throws, RunsOutOfMemory}, false, 0, "header broken"},
      {"out of memory before a text", {Refuses, RunsOutOfMemory, Throws}, false, 0, "out of memory"},
      {"no memory for the pictures", {LacksPictureMemory, Throws}, false, 0,
       "out of memory for 4001x4000 pictures"},
      {"only refusals", {Refuses, Refuses}, false, 0, "not a kind it plays"},
      {"no kinds at all", {}, false, 0, "not a kind it plays"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Local : DecodeFixture {
      void TestBody() override {}
    } fixture;
    fixture.Open("ibp_352x240.mpg");
    DecodeThread decoder(fixture.stream.get(), &fixture.presenter, c.kinds);
    EXPECT_EQ(decoder.Prepare(), c.accepted);
    EXPECT_STREQ(DescribeFailure(decoder.Failure(), "a kind it plays").text, c.told);
    FramePool* const pool = fixture.presenter.GetFramePool();
    ASSERT_EQ(pool->FrameCount(), c.frames);
    EXPECT_EQ(fixture.driver.LiveOffscreenSurfaces(), c.frames);
    if (c.accepted) {
      EXPECT_EQ(pool->Frame(0)->width, 352u);
      EXPECT_EQ(pool->Frame(0)->height, 240u);
      int width = 0;
      int height = 0;
      ASSERT_TRUE(decoder.GetVideoSize(width, height));
      EXPECT_EQ(width, 352);
    }
  }
}

// A stream whose reads have failed for good, as a file stream's are after its retries.
struct FailedStream final : ByteStream {
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void*, uint32_t) override { return 0; }
  bool Seek(uint64_t, SeekOrigin) override { return true; }
  uint64_t Tell() override { return 0; }
  uint64_t Size() override { return 0; }
  bool ReadFailed(ReadFailure& failure) const override {
    failure = ReadFailure{4096, "Input/output error"};
    return true;
  }
};

// A read error is the answer whatever the kinds made of the cut data, and no later kind
// reads the file again; during decoding it outranks the source's text about the cut.
TEST_F(DecodeFixture, AReadErrorOutranksEveryRefusalAndEndsTheWalk) {
  using enum FakeSource::Outcome;
  static int made = 0;
  struct Counting {
    static std::unique_ptr<VideoSource> Make(ByteStream* stream, FrameSink* sink) {
      ++made;
      return MakeFake<Accept, 5, 352, 240>(stream, sink);
    }
  };
  const SourceKind kinds[] = {{"throws", &MakeFake<ThrowText, 4, 640, 480>},
                              {"counts", &Counting::Make}};
  FailedStream stream;
  DecodeThread decoder(&stream, &presenter, kinds);
  EXPECT_FALSE(decoder.Prepare());
  EXPECT_STREQ(DescribeFailure(decoder.Failure(), "").text,
               "read error at byte 4096: Input/output error");
  EXPECT_EQ(made, 0);
  EXPECT_EQ(presenter.GetFramePool()->FrameCount(), 0u);
}

TEST_F(DecodeFixture, StartDecodingWithoutASourceDoesNothing) {
  Open("vorbis_only.ogg");
  EXPECT_FALSE(decoder->Prepare());
  decoder->StartDecoding();
  EXPECT_FALSE(decoder->IsFinished());  // no thread ran
  decoder->ReleaseSources();
}

}  // namespace
}  // namespace kelmira

namespace kelmira {
namespace {

std::vector<uint8_t> ClipBytes(const char* name) {
  std::vector<uint8_t> bytes;
  std::unique_ptr<ByteStream> file = OpenFileStream(Clip(name), OpenMode::ForReading);
  if (!file) return bytes;
  bytes.resize(file->Size());
  bytes.resize(file->Read(bytes.data(), uint32_t(bytes.size())));
  return bytes;
}

// Replaces the first occurrence of `from` after `start` by `to`; false when there is none.
bool Patch(std::vector<uint8_t>& bytes, std::vector<uint8_t> from, std::vector<uint8_t> to,
           size_t start = 0) {
  const auto at = std::search(bytes.begin() + long(start), bytes.end(), from.begin(), from.end());
  if (at == bytes.end()) return false;
  std::copy(to.begin(), to.end(), at);
  return true;
}

// Damaged files: whatever a source throws while reading the headers, Prepare refuses the
// file cleanly (the next path is tried, nothing of the refused path remains).
TEST(DecodeThreadDamage, HeaderErrorsMakeEachPathRefuse) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  {
    // The video stream no longer begins with a sequence header.
    std::vector<uint8_t> bytes = ClipBytes("ibp_352x240.mpg");
    ASSERT_TRUE(Patch(bytes, {0x00, 0x00, 0x01, 0xB3}, {0x00, 0x00, 0x01, 0xB5}));
    cases.push_back({"mpeg without a sequence header", bytes});
  }
  {
    // Ends among the Theora headers.
    std::vector<uint8_t> bytes = ClipBytes("theora_vorbis_320x240.ogg");
    bytes.resize(std::min<size_t>(bytes.size(), 6000));
    cases.push_back({"ogg cut among its headers", bytes});
  }
  {
    // The Theora comment header's packet type is damaged.
    std::vector<uint8_t> bytes = ClipBytes("theora_vorbis_320x240.ogg");
    ASSERT_TRUE(Patch(bytes, {0x81, 't', 'h', 'e', 'o', 'r', 'a'}, {0x85, 't', 'h'}));
    cases.push_back({"ogg with a broken theora header", bytes});
  }
  cases.push_back({"empty", {}});
  cases.push_back({"pack start code alone", {0x00, 0x00, 0x01, 0xBA}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDisplayDriver driver;
    OverlayRenderer renderer(&driver);
    ASSERT_TRUE(renderer.Initialize(nullptr, 640, 480));
    TimeBase time_base;
    Presenter presenter(&renderer, &time_base);
    MemoryByteStream stream(c.bytes);
    DecodeThread decoder(&stream, &presenter, PlayerSources);
    EXPECT_FALSE(decoder.Prepare());
    EXPECT_EQ(driver.LiveOffscreenSurfaces(), 0u);
    int width = -1, height = -1;
    EXPECT_FALSE(decoder.GetVideoSize(width, height));
    decoder.StartDecoding();
    decoder.ReleaseSources();
  }
}

// Damage after the headers: playback goes on or ends early, but always ends.
TEST(DecodeThreadDamage, DamageInsideTheStreamEndsDecodingCleanly) {
  for (const char* clip : {"ibp_352x240.mpg", "theora_352x240_3s.ogg"}) {
    SCOPED_TRACE(clip);
    std::vector<uint8_t> bytes = ClipBytes(clip);
    ASSERT_GT(bytes.size(), 20000u);
    std::mt19937 random(7);
    for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 4000; ++i) bytes[i] = uint8_t(random());
    MemoryDisplayDriver driver;
    OverlayRenderer renderer(&driver);
    ASSERT_TRUE(renderer.Initialize(nullptr, 640, 480));
    ManualClock clock;
    clock.Set(int64_t(1) << 50);
    TimeBase time_base;
    time_base.clock = &clock;
    Presenter presenter(&renderer, &time_base);
    MemoryByteStream stream(bytes);
    DecodeThread decoder(&stream, &presenter, PlayerSources);
    ASSERT_TRUE(decoder.Prepare());
    ASSERT_EQ(presenter.Start(), 0);
    decoder.StartDecoding();
    EXPECT_TRUE(decoder.WaitUntilFinished(60000));
    decoder.ReleaseSources();
    EXPECT_TRUE(presenter.Stop());
  }
}

}  // namespace
}  // namespace kelmira
