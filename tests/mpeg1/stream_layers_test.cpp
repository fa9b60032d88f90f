// The header layers and the decode step on hand-made streams: the start of a stream, the
// end of the data, skipped pictures, slices over several steps, codes that nothing handles,
// and the refusals.
#include <gtest/gtest.h>

#include <memory>

#include "input/memory_byte_stream.h"
#include "input/mpeg_stream_probe.h"
#include "mpeg1/default_matrices.h"
#include "mpeg1/mpeg_video_decoder.h"
#include "tests/mpeg1/decoder_test_access.h"
#include "tests/mpeg1/test_support.h"
#include "tools/decode_sink.h"

namespace kelmira::test {
namespace {

// A decoder on a system stream made around `video`, as the player builds one.
struct DirectDecoder {
  explicit DirectDecoder(const Bytes& video)
      : stream(SystemStream(video)), probe(&stream), sink(nullptr) {
    EXPECT_TRUE(probe.Probe());
    decoder = std::make_unique<MpegVideoDecoder>(probe.CreateReader(0), &sink, 80000);
  }
  // The text the first step throws, or "" when it returns.
  std::string FirstStepError() {
    try {
      decoder->DecodeStep();
    } catch (const char* message) {
      return message;
    }
    return "";
  }
  // The decoder's context, through the tests' seam.
  const DecoderContext& Context() const { return DecoderTestAccess::Context(*decoder); }
  MemoryByteStream stream;
  MpegStreamProbe probe;
  DecodeSink sink;
  std::unique_ptr<MpegVideoDecoder> decoder;
};

// An intra picture of 32 × 32 (four macroblocks) whose luminance DC differential is `tag`.
void TaggedIntraPicture(VideoBuilder& b, uint32_t temporal_reference, int tag) {
  b.Picture(temporal_reference, 1);
  b.Slice(1);
  b.IntraMacroblock(1, tag);
  b.GreyIntraMacroblock();  // a differential of 0 keeps the level
  b.Slice(2);
  b.IntraMacroblock(1, tag);
  b.GreyIntraMacroblock();
}

// A P or B picture of 32 × 32 whose macroblocks all copy (P: the newer reference with
// vector 0; B: backward prediction, vector 0) except the first, which is intra with `tag`.
void CopyingPicture(VideoBuilder& b, uint32_t temporal_reference, uint32_t type, int tag) {
  b.Picture(temporal_reference, type);
  b.Slice(1);
  b.Increment(1);
  b.w.Code(type == 2 ? "00011" : "00011");  // intra in P and in B
  b.w.Code("110");
  b.w.Put(static_cast<uint32_t>(tag > 0 ? tag : tag + 15), 4);
  b.w.Code("10");
  for (int i = 1; i < 4; ++i) b.w.Code("100" "10");
  for (int i = 0; i < 2; ++i) b.w.Code("00" "10");
  if (type == 2) {
    b.ForwardMotionMacroblock(3, "1", "1");  // skips 1 and 2, macroblock 3 copies
  } else {
    b.Increment(1);
    b.w.Code("010");  // backward, not coded
    b.w.Code("1");
    b.w.Code("1");
    b.Increment(2);  // skips macroblock 2 with the last motion
    b.w.Code("010");
    b.w.Code("1");
    b.w.Code("1");
  }
}

TEST(StreamStart, GarbageBeforeTheSequenceHeaderIsSkipped) {
  VideoBuilder b;
  b.w.Put(0xDEADBEEF, 32);
  b.w.Put(0, 24);
  b.SequenceHeader(360, 270, 3);
  b.SequenceEnd();
  DirectDecoder d(b.w.bytes());
  EXPECT_EQ(d.FirstStepError(), "");
  EXPECT_EQ(d.decoder->HorizontalSize(), 360u);
  EXPECT_EQ(d.decoder->VerticalSize(), 270u);
  EXPECT_EQ(d.Context().mb_columns, 23u);
  EXPECT_EQ(d.Context().mb_rows, 17u);
  EXPECT_EQ(d.decoder->FrameRateX1000(), 25000u);
  FrameFormat granted;
  d.sink.GetFramePool()->Configure({1, 16, 16}, granted);  // after Allocate: reports it
  EXPECT_EQ(granted.count, 3u);
  EXPECT_EQ(granted.width, 368u);
  EXPECT_EQ(granted.height, 272u);
}

TEST(StreamStart, RefusalsOfTheFirstStep) {
  struct Case {
    const char* what;
    Bytes video;
    const char* error;
  };
  VideoBuilder gop_first;
  gop_first.Gop();
  gop_first.SequenceHeader(32, 32);
  VideoBuilder picture_first;
  picture_first.Picture(0, 1);
  // MPEG-2 video: the sequence extension (identifier 1) right after the sequence header,
  // with or without user data after it.
  VideoBuilder mpeg2;
  mpeg2.SequenceHeader(32, 32);
  mpeg2.w.StartCode(0xB5);
  mpeg2.w.Put(0x14, 8);
  mpeg2.w.Put(0x8A000100, 32);
  mpeg2.w.Put(0, 16);
  mpeg2.Gop();
  TaggedIntraPicture(mpeg2, 0, 5);
  mpeg2.SequenceEnd();
  VideoBuilder mpeg2_quant_matrix_and_user_data;
  mpeg2_quant_matrix_and_user_data.SequenceHeader(32, 32);
  mpeg2_quant_matrix_and_user_data.w.StartCode(0xB5);
  mpeg2_quant_matrix_and_user_data.w.Put(0x1F, 8);
  mpeg2_quant_matrix_and_user_data.w.StartCode(0xB2);
  mpeg2_quant_matrix_and_user_data.w.Put(0x55, 8);
  mpeg2_quant_matrix_and_user_data.SequenceEnd();
  const Case cases[] = {
      {"group start code first", gop_first.w.bytes(), "This is not an MPEG stream."},
      {"picture start code first", picture_first.w.bytes(), "This is not an MPEG stream."},
      {"empty video stream", Bytes{}, "Improper or missing sequence end code."},
      {"MPEG-2 sequence extension", mpeg2.w.bytes(), "Not supported - MPEG-2 video"},
      {"MPEG-2 sequence extension with user data", mpeg2_quant_matrix_and_user_data.w.bytes(),
       "Not supported - MPEG-2 video"},
  };
  for (const Case& c : cases) {
    DirectDecoder d(c.video);
    EXPECT_EQ(d.FirstStepError(), c.error) << c.what;
  }
}

// Extension data whose first four bits are not the sequence extension's identifier is the
// MPEG-1 kind: kept, and the stream decodes.
TEST(StreamStart, OtherSequenceExtensionDataIsAccepted) {
  for (const uint32_t first_byte : {0x00u, 0x24u, 0xF1u}) {
    VideoBuilder b;
    b.SequenceHeader(32, 32);
    b.w.StartCode(0xB5);
    b.w.Put(first_byte, 8);
    b.w.Put(0xABCD, 16);
    b.Gop();
    TaggedIntraPicture(b, 0, 5);
    b.SequenceEnd();
    DirectDecoder d(b.w.bytes());
    EXPECT_EQ(d.FirstStepError(), "") << first_byte;
    ASSERT_NE(d.Context().sequence_extension_data, nullptr) << first_byte;
    EXPECT_EQ((*d.Context().sequence_extension_data)[0], first_byte);
    while (d.decoder->DecodeStep()) {
    }
    EXPECT_EQ(d.sink.Submitted(), 1u) << first_byte;
  }
}

TEST(StreamStart, LoadedIntraMatrixReturnsToTheDefault) {
  uint8_t zigzag_matrix[64];
  for (int k = 0; k < 64; ++k) zigzag_matrix[k] = static_cast<uint8_t>(k + 1);
  VideoBuilder b;
  b.SequenceHeader(32, 32, 5, zigzag_matrix);
  b.SequenceHeader(32, 32, 5);
  b.SequenceEnd();
  DirectDecoder d(b.w.bytes());
  ASSERT_EQ(d.FirstStepError(), "");
  for (int k = 0; k < 64; ++k) EXPECT_EQ(d.Context().intra_quantizer_matrix[zigzag[k]], k + 1);
  ASSERT_TRUE(d.decoder->DecodeStep());
  EXPECT_EQ(std::memcmp(d.Context().intra_quantizer_matrix, DefaultIntraQuantizerMatrix, 64), 0);
  for (uint8_t w : d.Context().non_intra_quantizer_matrix) EXPECT_EQ(w, 16);
}

// The whole data of these streams fits in fewer than 100 words, so the reader finds its
// source exhausted inside the first picture. Every picture must still come out.
TEST(StreamEnd, PicturesAfterTheSourceRanDryAreDecoded) {
  for (bool end_code : {true, false}) {
    SCOPED_TRACE(end_code ? "with sequence end code" : "without sequence end code");
    VideoBuilder b;
    b.SequenceHeader(32, 32);
    b.Gop();
    TaggedIntraPicture(b, 0, 9);
    TaggedIntraPicture(b, 1, -9);
    TaggedIntraPicture(b, 2, 12);
    if (end_code) b.SequenceEnd();
    ASSERT_LT(b.w.bytes().size(), 400u);
    const DecodeOutcome out = DecodeBytes(SystemStream(b.w.bytes()));
    EXPECT_TRUE(out.ended) << out.error;
    ASSERT_EQ(out.pictures.size(), 3u);
    EXPECT_EQ(out.pictures[0].y[0], TagLevel(9));
    EXPECT_EQ(out.pictures[1].y[0], TagLevel(-9));
    EXPECT_EQ(out.pictures[2].y[0], TagLevel(12));
    EXPECT_EQ(out.pictures[2].timestamp, 2 * 333333);
  }
}

// Without a sequence end code the data may end with the last bit of the last macroblock,
// on a word boundary: stuffing before that macroblock moves its end through every bit
// position of the last word.
TEST(StreamEnd, DataEndingWithTheLastMacroblock) {
  for (int stuffing = 0; stuffing < 32; ++stuffing) {
    SCOPED_TRACE(stuffing);
    VideoBuilder b;
    b.SequenceHeader(32, 32);
    TaggedIntraPicture(b, 0, 9);
    b.Picture(1, 1);
    b.Slice(1);
    b.IntraMacroblock(1, 10);
    b.GreyIntraMacroblock();
    b.Slice(2);
    b.IntraMacroblock(1, 10);
    for (int i = 0; i < stuffing; ++i) b.w.Code("00000001111");
    b.GreyIntraMacroblock();
    const DecodeOutcome out = DecodeBytes(SystemStream(b.w.bytes()));
    EXPECT_TRUE(out.ended) << out.error;
    ASSERT_EQ(out.pictures.size(), 2u);
    EXPECT_EQ(out.pictures[1].y[31 * 32 + 31], TagLevel(10));
  }
}

TEST(StreamLayers, PicturesWithoutTheirReferencesAreSkipped) {
  VideoBuilder b;
  b.SequenceHeader(32, 32);
  b.Gop();
  CopyingPicture(b, 0, 2, 10);   // P before any reference: skipped
  TaggedIntraPicture(b, 1, 9);   // I
  CopyingPicture(b, 0, 3, 11);   // B with one reference only: skipped
  CopyingPicture(b, 3, 2, -10);  // P
  CopyingPicture(b, 2, 3, 13);   // B between I and P
  b.SequenceEnd();
  const DecodeOutcome out = DecodeBytes(SystemStream(b.w.bytes()));
  EXPECT_TRUE(out.ended) << out.error;
  ASSERT_EQ(out.pictures.size(), 3u);
  EXPECT_EQ(out.pictures[0].y[0], TagLevel(9));
  EXPECT_EQ(out.pictures[1].y[0], TagLevel(13));
  EXPECT_EQ(out.pictures[2].y[0], TagLevel(-10));
  // The P picture's skipped and copied macroblocks come from the I picture.
  EXPECT_EQ(out.pictures[2].y[16], TagLevel(9));
  EXPECT_EQ(out.pictures[2].y[31 * 32 + 31], TagLevel(9));
  // The B picture's backward predictions come from the P picture, whose last macroblock
  // copied the I picture.
  EXPECT_EQ(out.pictures[1].y[31 * 32 + 31], TagLevel(9));
}

TEST(StreamLayers, SliceLongerThanOneStepAndSequenceErrorInsideAPicture) {
  VideoBuilder b;
  b.SequenceHeader(352, 240);
  b.Picture(0, 1);
  b.Slice(1);
  for (int i = 0; i < 22 * 8; ++i) b.GreyIntraMacroblock();
  b.w.StartCode(0xB4);  // sequence error: neither ends nor displays the picture
  b.Slice(9);
  for (int i = 0; i < 22 * 7; ++i) b.IntraMacroblock(1, 9);
  b.SequenceEnd();
  DirectDecoder d(b.w.bytes());
  ASSERT_EQ(d.FirstStepError(), "");
  int steps = 0;
  while (d.decoder->DecodeStep()) ++steps;
  EXPECT_GE(steps, 5);  // 176 and 154 macroblocks need several steps
  EXPECT_EQ(d.sink.Submitted(), 1u);
}

TEST(StreamLayers, CodesThatNothingHandlesAreGotPast) {
  // Each code follows a complete picture; every picture is displayed once and decoding
  // goes on to the next picture.
  const uint8_t codes[] = {0xB0, 0xB1, 0xB6, 0xB5, 0xB2, 0xBA, 0xE0, 0xFF};
  for (uint8_t code : codes) {
    SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << int{code});
    VideoBuilder b;
    b.SequenceHeader(32, 32);
    TaggedIntraPicture(b, 0, 9);
    b.w.StartCode(code);
    b.w.Put(0x12345678, 32);
    TaggedIntraPicture(b, 1, 10);
    b.SequenceEnd();
    b.w.Put(0, 32);  // zero bytes after the end code
    b.w.Put(0, 8);
    TaggedIntraPicture(b, 2, 11);
    b.SequenceEnd();
    const DecodeOutcome out = DecodeBytes(SystemStream(b.w.bytes()));
    EXPECT_TRUE(out.ended) << out.error;
    EXPECT_FALSE(out.step_limit_hit);
    ASSERT_EQ(out.pictures.size(), 3u);
    EXPECT_EQ(out.pictures[1].y[0], TagLevel(10));
    EXPECT_EQ(out.pictures[2].y[0], TagLevel(11));
  }
}

TEST(StreamLayers, PicturesThatCannotBeDecoded) {
  struct Case {
    const char* what;
    uint32_t type;
    uint32_t f_code;
    const char* error;  // "" : skipped, and the following picture decodes
    size_t pictures;
  };
  const Case cases[] = {
      {"D picture after the first picture", 4, 1, "", 2},
      {"reserved type 0", 0, 1, "", 2},
      {"reserved type 5", 5, 1, "", 2},
      {"reserved type 7", 7, 1, "", 2},
      {"P picture with f_code 0", 2, 0, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VideoBuilder b;
    b.SequenceHeader(32, 32);
    TaggedIntraPicture(b, 0, 9);
    b.Picture(1, c.type, c.f_code);
    b.Slice(1);
    b.GreyIntraMacroblock();
    b.Gop();
    TaggedIntraPicture(b, 0, 10);
    b.SequenceEnd();
    const DecodeOutcome out = DecodeBytes(SystemStream(b.w.bytes()));
    EXPECT_EQ(out.error, c.error);
    EXPECT_EQ(out.ended, std::string(c.error).empty());
    EXPECT_EQ(out.pictures.size(), c.pictures);
  }
}

TEST(StreamLayers, AStreamThatStartsWithADPictureIsRefused) {
  VideoBuilder b;
  b.SequenceHeader(32, 32);
  b.Picture(0, 4);
  b.Slice(1);
  b.GreyIntraMacroblock();
  TaggedIntraPicture(b, 1, 9);
  b.SequenceEnd();
  const DecodeOutcome out = DecodeBytes(SystemStream(b.w.bytes()));
  EXPECT_EQ(out.error, "Not supported - D Frame");
  EXPECT_EQ(out.pictures.size(), 0u);
}

// A repeated sequence header of another size or rate starts a new sequence only after a
// sequence end code; without one it is damage and is passed over.
TEST(StreamLayers, LaterSequenceHeaders) {
  struct Case {
    const char* what;
    bool end_code_before;
    uint32_t width;
    uint32_t rate_code;
    size_t pictures;  // of three, one after the header; 2: the stream ends at the header
  };
  const Case cases[] = {
      {"larger than the buffers, after an end code", true, 48, 5, 2},
      {"smaller, after an end code", true, 16, 5, 3},
      {"larger, without an end code", false, 48, 5, 3},
      {"smaller, without an end code", false, 16, 5, 3},
      {"another rate, without an end code", false, 32, 3, 3},
      {"zero width, without an end code", false, 0, 5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VideoBuilder b;
    b.SequenceHeader(32, 32);
    TaggedIntraPicture(b, 0, 9);
    TaggedIntraPicture(b, 1, 10);
    if (c.end_code_before) b.SequenceEnd();
    b.SequenceHeader(c.width, 32, c.rate_code);
    TaggedIntraPicture(b, 0, 11);
    b.SequenceEnd();
    const DecodeOutcome out = DecodeBytes(SystemStream(b.w.bytes()));
    EXPECT_TRUE(out.ended) << out.error;
    ASSERT_EQ(out.pictures.size(), c.pictures);
    EXPECT_EQ(out.pictures[1].y[0], TagLevel(10));
    if (c.pictures == 3) {
      EXPECT_EQ(out.pictures[2].y[0], TagLevel(11));
      // A header passed over leaves the sequence's rate (30 pictures/s) to the times.
      if (!c.end_code_before) {
        EXPECT_EQ(out.pictures[2].timestamp, 2 * 333333);
      }
    }
  }

  VideoBuilder empty;  // a zero size is refused at the first step
  empty.SequenceHeader(0, 32);
  EXPECT_FALSE(DecodeBytes(SystemStream(empty.w.bytes())).accepted);
}

TEST(StreamLayers, HostileMacroblocksStayInsideTheirBuffers) {
  struct Case {
    const char* what;
    void (*write)(VideoBuilder&);
  };
  const Case cases[] = {
      {"vectors far outside the picture",
       [](VideoBuilder& b) {
         b.Picture(1, 2, 7);  // f = 64
         b.Slice(1);
         b.ForwardMotionMacroblock(1, "00000011000", "00000011001");  // +16 and -16, r 0
         b.w.Put(0, 6);
         b.w.Put(63, 6);
         b.ForwardMotionMacroblock(3, "00000011001", "00000011000");
         b.w.Put(63, 6);
         b.w.Put(0, 6);
       }},
      {"a block with more than 64 coefficients",
       [](VideoBuilder& b) {
         b.Picture(1, 1);
         b.Slice(1);
         b.Increment(1);
         b.w.Code("1");
         b.w.Code("100");
         for (int i = 0; i < 200; ++i) b.w.Code("110");
         b.w.Code("10");
       }},
      {"address escapes far past the picture",
       [](VideoBuilder& b) {
         b.Picture(1, 1);
         b.Slice(1);
         for (int i = 0; i < 3000; ++i) b.w.Code("00000001000");
         b.Increment(1);
         b.w.Code("1");
       }},
      {"slice below the picture",
       [](VideoBuilder& b) {
         b.Picture(1, 1);
         b.Slice(175);
         b.GreyIntraMacroblock();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VideoBuilder b;
    b.SequenceHeader(32, 32);
    TaggedIntraPicture(b, 0, 9);
    c.write(b);
    b.SequenceEnd();
    const DecodeOutcome out = DecodeBytes(SystemStream(b.w.bytes()));
    EXPECT_FALSE(out.step_limit_hit);
    EXPECT_TRUE(out.ended || !out.error.empty());
    if (out.ended) {
      EXPECT_GE(out.pictures.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace kelmira::test
