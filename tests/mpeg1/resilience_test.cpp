// Damage inside a slice costs that slice and nothing more: decoding resumes at the next
// slice or picture, the picture is still shown, and its lost macroblocks are concealed from
// the reference pictures (from the picture itself without one). Pictures are 32 × 32: macroblocks 0 and 1 in
// slice 1, 2 and 3 in slice 2, each of one level so that its source can be told.
#include <gtest/gtest.h>

#include <string>

#include "tests/mpeg1/test_support.h"

namespace kelmira::test {
namespace {

constexpr int ReferenceTag = 9;
constexpr int DamagedTag = 12;

// Blocks of an intra macroblock after its type: luminance DC differential `tag` (0: size
// 0, which keeps the predicted level), no other coefficient.
void IntraBlocks(VideoBuilder& b, int tag) {
  if (tag == 0) {
    b.w.Code("100" "10");
  } else {
    b.w.Code("110");
    b.w.Put(static_cast<uint32_t>(tag > 0 ? tag : tag + 15), 4);
    b.w.Code("10");
  }
  for (int i = 1; i < 4; ++i) b.w.Code("100" "10");
  for (int i = 0; i < 2; ++i) b.w.Code("00" "10");
}

// An intra macroblock of a P picture (increment 1).
void PIntraMacroblock(VideoBuilder& b, int tag) {
  b.Increment(1);
  b.w.Code("00011");
  IntraBlocks(b, tag);
}

void ReferencePicture(VideoBuilder& b) {
  b.Picture(0, 1);
  b.Slice(1);
  b.IntraMacroblock(1, ReferenceTag);
  b.GreyIntraMacroblock();
  b.Slice(2);
  b.IntraMacroblock(1, ReferenceTag);
  b.GreyIntraMacroblock();
}

// The level of each macroblock's top-left luminance sample.
std::vector<int> MacroblockLevels(const DecodedPicture& p) {
  return {p.y[0], p.y[16], p.y[16 * 32], p.y[16 * 32 + 16]};
}

// Ends the stream with an intact I picture after the damaged one (decoding goes on), decodes
// it and checks the damaged picture's macroblock `levels` and the picture after it.
void EndAfterTheDamagedPicture(VideoBuilder& b, const std::vector<int>& levels) {
  b.Picture(2, 1);
  b.Slice(1);
  b.IntraMacroblock(1, -ReferenceTag);
  b.GreyIntraMacroblock();
  b.Slice(2);
  b.IntraMacroblock(1, -ReferenceTag);
  b.GreyIntraMacroblock();
  b.SequenceEnd();
  const DecodeOutcome out = DecodeBytes(SystemStream(b.w.bytes()));
  EXPECT_TRUE(out.ended) << out.error;
  ASSERT_EQ(out.pictures.size(), 3u);
  EXPECT_EQ(MacroblockLevels(out.pictures[1]), levels);
  EXPECT_EQ(out.pictures[2].y[0], TagLevel(-ReferenceTag));
}

struct DamageCase {
  const char* what;
  uint32_t type;  // of the damaged picture: 1 I, 2 P
  // Bits written after macroblock 0 of slice 1 (I), or as macroblock 0 (P).
  const char* damage;
  std::vector<int> levels;
};

TEST(Resilience, DamageInsideASliceCostsThatSlice) {
  const int ref = TagLevel(ReferenceTag);
  const int own = TagLevel(DamagedTag);
  const DamageCase cases[] = {
      // Macroblock 1 is lost; slice 2 decodes.
      {"invalid address increment", 1, "00000001001" "1", {own, ref, own, own}},
      {"address past the picture", 1, "00000001000" "1" "1", {own, ref, own, own}},
      {"invalid I macroblock type", 1, "1" "00" "1", {own, ref, own, own}},
      {"invalid luminance DC size", 1, "1" "1" "1111111" "1", {own, ref, own, own}},
      {"invalid coefficient code", 1, "1" "1" "100" "0000000000000001" "1", {own, ref, own, own}},
      // Valid codes: a DC differential of +255 takes the DC from 1120 to 3160, past 2047.
      {"intra DC past its range", 1,
       "1" "1" "1111110" "11111111" "10" "100" "10" "100" "10" "100" "10" "00" "10" "00" "10",
       {own, ref, own, own}},
      // +115 reaches 2040, the largest DC of a valid stream: macroblock 1 decodes.
      {"intra DC at the top of its range", 1,
       "1" "1" "111110" "1110011" "10" "100" "10" "100" "10" "100" "10" "00" "10" "00" "10",
       {own, 255, own, own}},
      // Macroblock 0 is lost, and so is macroblock 1 after it, which would decode intra.
      {"vector left of the picture", 2, "1" "001" "0011" "1", {ref, ref, own, own}},
      {"vector above the picture", 2, "1" "001" "1" "0011", {ref, ref, own, own}},
      {"invalid motion code", 2, "1" "001" "00000000011" "1", {ref, ref, own, own}},
      {"invalid coded block pattern", 2, "1" "01" "000000001" "1", {ref, ref, own, own}},
      {"invalid P macroblock type", 2, "1" "000000" "1", {ref, ref, own, own}},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    VideoBuilder b;
    b.SequenceHeader(32, 32);
    ReferencePicture(b);
    b.Picture(1, c.type);
    b.Slice(1);
    if (c.type == 1) {
      b.IntraMacroblock(1, DamagedTag);
      b.w.Code(c.damage);
      b.Slice(2);
      b.IntraMacroblock(1, DamagedTag);
      b.GreyIntraMacroblock();
    } else {
      b.w.Code(c.damage);
      PIntraMacroblock(b, DamagedTag);
      b.Slice(2);
      PIntraMacroblock(b, DamagedTag);
      PIntraMacroblock(b, 0);
    }
    EndAfterTheDamagedPicture(b, c.levels);
  }
}

// Garbage can decode as valid macroblocks for a long way before it breaks a rule. In a
// predicted picture, when the addresses plainly ran ahead of the data (past the picture's
// end, or with far more data left than the slice's remaining macroblocks need), none of
// the slice's macroblocks is trusted: the whole slice shows the reference. Otherwise only
// the macroblocks from the damage on are lost. One slice covers the whole picture here.
TEST(Resilience, DamageFoundLateCostsTheWholeSliceOfAPredictedPicture) {
  const int ref = TagLevel(ReferenceTag);
  const int own = TagLevel(DamagedTag);
  struct Case {
    const char* what;
    uint32_t type;
    const char* damage;  // after two intra macroblocks
    int junk_bytes;      // then bytes of data before the next picture
    std::vector<int> levels;
  };
  const Case cases[] = {
      {"address past the picture", 2, "0011" "00011", 0, {ref, ref, ref, ref}},
      {"far more data left than the slice needs", 2, "1" "000000", 200, {ref, ref, ref, ref}},
      {"damage near the slice's end", 2, "1" "000000", 4, {own, own, ref, ref}},
      // A picture without a reference of its own to show keeps what it decoded.
      {"intra picture, far more data left", 1, "1" "00", 200, {own, own, ref, ref}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VideoBuilder b;
    b.SequenceHeader(32, 32);
    ReferencePicture(b);
    b.Picture(1, c.type);
    b.Slice(1);
    if (c.type == 1) {
      b.IntraMacroblock(1, DamagedTag);
      b.GreyIntraMacroblock();
    } else {
      PIntraMacroblock(b, DamagedTag);
      PIntraMacroblock(b, 0);
    }
    b.w.Code(c.damage);
    for (int i = 0; i < c.junk_bytes; ++i) b.w.Put(0x5A, 8);
    EndAfterTheDamagedPicture(b, c.levels);
  }
}

// A picture 1024 samples wide is copied into its frame row by row as it is decoded. A slice
// found damaged from its start rewrites rows already copied, and the frame must show what
// the picture ends up holding. 64 × 3 macroblocks; a damaged P picture's slice 1 codes
// macroblocks 0 and 70 (row 1), then an address past the picture: the whole slice is lost.
TEST(Resilience, RowsRewrittenAfterTheirCopyReachTheFrame) {
  constexpr int Columns = 64;
  const int ref = TagLevel(ReferenceTag);
  const int own = TagLevel(DamagedTag);
  const int other = TagLevel(-DamagedTag);
  const char* const escape = "00000001000";  // address increment + 33
  // An intra P macroblock `increment` on (up to 38), its predictor reset by the skip before.
  auto intra_after = [&](VideoBuilder& b, int increment, int tag) {
    if (increment > 5) {
      b.w.Code(escape);
      increment -= 33;
    }
    b.Increment(increment);
    b.w.Code("00011");
    IntraBlocks(b, tag);
  };
  struct Case {
    const char* what;
    bool damaged;
    // What follows slice 1: a slice starting again at row 0 that writes the whole row, or
    // one in row 2 (the gap before it concealed).
    bool row_zero_again;
    std::vector<int> levels;  // of macroblocks 0, 1, 63, 70, 128
  };
  const Case cases[] = {
      {"intact", false, false, {own, ref, ref, own, ref}},
      {"slice lost, then row 0 decoded again", true, true, {other, ref, other, ref, ref}},
      {"slice lost, then a slice in row 2", true, false, {ref, ref, ref, ref, other}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VideoBuilder b;
    b.SequenceHeader(Columns * 16, 48);
    b.Picture(0, 1);
    for (uint32_t row = 1; row <= 3; ++row) {
      b.Slice(row);
      b.IntraMacroblock(1, ReferenceTag);
      for (int n = 1; n < Columns; ++n) b.GreyIntraMacroblock();
    }
    b.Picture(1, 2);
    b.Slice(1);
    intra_after(b, 1, DamagedTag);
    b.w.Code(escape);
    b.w.Code(escape);
    intra_after(b, 4, DamagedTag);  // macroblock 70
    if (c.damaged) {
      for (int n = 0; n < 4; ++n) b.w.Code(escape);
      b.w.Code("1");
    }
    if (c.row_zero_again) {
      b.Slice(1);
      intra_after(b, 1, -DamagedTag);
      intra_after(b, 34, -DamagedTag);
      for (int n = 0; n < 5; ++n) intra_after(b, 5, -DamagedTag);  // up to macroblock 59
      intra_after(b, 4, -DamagedTag);                               // 63, the row's last
    } else if (c.damaged) {
      b.Slice(3);
      intra_after(b, 1, -DamagedTag);
    }
    b.SequenceEnd();
    const DecodeOutcome out = DecodeBytes(SystemStream(b.w.bytes()));
    EXPECT_TRUE(out.ended) << out.error;
    ASSERT_EQ(out.pictures.size(), 2u);
    const DecodedPicture& p = out.pictures[1];
    std::vector<int> levels;
    for (const int a : {0, 1, 63, 70, 128}) {
      levels.push_back(p.y[(a / Columns) * 16 * Columns * 16 + (a % Columns) * 16]);
    }
    EXPECT_EQ(levels, c.levels);
    ASSERT_EQ(out.pictures[0].y[0], ref);
  }
}

TEST(Resilience, SliceGoingBackwardsIsAbandonedAndThePictureEndsConcealed) {
  const int ref = TagLevel(ReferenceTag);
  const int own = TagLevel(DamagedTag);
  VideoBuilder b;
  b.SequenceHeader(32, 32);
  ReferencePicture(b);
  b.Picture(1, 1);
  b.Slice(1);
  b.IntraMacroblock(1, DamagedTag);
  b.GreyIntraMacroblock();
  b.Slice(1);  // row 1 again: its macroblocks would overwrite the ones decoded
  b.IntraMacroblock(1, -DamagedTag);
  b.GreyIntraMacroblock();
  b.SequenceEnd();  // the picture ends here, its second row never sent
  const DecodeOutcome out = DecodeBytes(SystemStream(b.w.bytes()));
  EXPECT_TRUE(out.ended) << out.error;
  ASSERT_EQ(out.pictures.size(), 2u);
  EXPECT_EQ(MacroblockLevels(out.pictures[1]), (std::vector<int>{own, own, ref, ref}));
}

// Without a reference, a lost macroblock repeats the one above it, or is mid-grey in the
// first row.
TEST(Resilience, LossInTheFirstPictureRepeatsTheMacroblockAbove) {
  const int own = TagLevel(DamagedTag);
  const int other = TagLevel(-DamagedTag);
  struct Case {
    const char* what;
    bool lose_in_first_row;
    std::vector<int> levels;
  };
  const Case cases[] = {
      {"first row: mid-grey", true, {own, 128, own, own}},
      {"second row: the macroblock above", false, {own, own, other, own}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VideoBuilder b;
    b.SequenceHeader(32, 32);
    b.Picture(0, 1);
    b.Slice(1);
    b.IntraMacroblock(1, DamagedTag);
    if (c.lose_in_first_row) {
      b.w.Code("1" "00" "1");  // invalid type: the rest of the slice is lost
    } else {
      b.GreyIntraMacroblock();
    }
    b.Slice(2);
    if (c.lose_in_first_row) {
      b.IntraMacroblock(1, DamagedTag);
      b.GreyIntraMacroblock();
    } else {
      b.IntraMacroblock(1, -DamagedTag);
      b.w.Code("1" "00" "1");
    }
    b.SequenceEnd();
    const DecodeOutcome out = DecodeBytes(SystemStream(b.w.bytes()));
    ASSERT_EQ(out.pictures.size(), 1u);
    const DecodedPicture& p = out.pictures[0];
    EXPECT_EQ(MacroblockLevels(p), c.levels);
    // The lost macroblock's chroma (8 × 8 squares of the 16 × 16 planes) as well.
    const size_t chroma = c.lose_in_first_row ? 8 : 8 * 16 + 8;
    const size_t from = c.lose_in_first_row ? chroma : 8;
    EXPECT_EQ(p.u[chroma], c.lose_in_first_row ? 128 : p.u[from]);
    EXPECT_EQ(p.v[chroma + 7 * 16 + 7], c.lose_in_first_row ? 128 : p.v[from + 7 * 16 + 7]);
  }
}

// A lost macroblock of a P picture moves with the decoded macroblock above it.
TEST(Resilience, LossInAPPictureTakesTheMotionAbove) {
  VideoBuilder b;
  b.SequenceHeader(32, 32);
  b.Picture(0, 1);
  b.Slice(1);
  b.IntraMacroblock(1, ReferenceTag);
  b.GreyIntraMacroblock();
  b.Slice(2);
  b.IntraMacroblock(1, -ReferenceTag);
  b.IntraMacroblock(1, DamagedTag);
  b.Picture(1, 2, 2);  // f = 2
  b.Slice(1);
  PIntraMacroblock(b, DamagedTag);
  // Motion compensated, not coded: 16 samples to the left (code -16 with r 1), none down.
  b.Increment(1);
  b.w.Code("001" "00000011001" "1" "1");
  b.Slice(2);
  PIntraMacroblock(b, DamagedTag);
  b.w.Code("1" "000000" "1");  // invalid type: macroblock 3 is lost
  b.SequenceEnd();
  const DecodeOutcome out = DecodeBytes(SystemStream(b.w.bytes()));
  EXPECT_TRUE(out.ended) << out.error;
  ASSERT_EQ(out.pictures.size(), 2u);
  const std::vector<int> reference = MacroblockLevels(out.pictures[0]);
  ASSERT_NE(reference[2], reference[3]);
  const std::vector<int> levels = MacroblockLevels(out.pictures[1]);
  EXPECT_EQ(levels[1], reference[0]);  // the decoded macroblock's own motion
  EXPECT_EQ(levels[3], reference[2]);  // the lost one moved the same way, not a still copy
}

TEST(Resilience, PictureWhoseEverySliceIsLostIsShownAsItsReference) {
  VideoBuilder b;
  b.SequenceHeader(32, 32);
  ReferencePicture(b);
  b.Picture(1, 2, 1);
  b.Slice(1);
  b.w.Code("1" "000000" "1");
  b.Slice(2);
  b.w.Code("00000001001" "1");
  b.SequenceEnd();
  const DecodeOutcome out = DecodeBytes(SystemStream(b.w.bytes()));
  EXPECT_TRUE(out.ended) << out.error;
  ASSERT_EQ(out.pictures.size(), 2u);
  EXPECT_EQ(out.pictures[1].y, out.pictures[0].y);
  EXPECT_EQ(out.pictures[1].u, out.pictures[0].u);
}

// A B picture is decoded straight into its frame; its lost macroblocks must reach the frame
// too, showing the newest reference.
TEST(Resilience, BPictureWhoseEverySliceIsLostIsShownAsTheNewestReference) {
  VideoBuilder b;
  b.SequenceHeader(32, 32);
  ReferencePicture(b);  // temporal reference 0, level 9
  b.Picture(2, 1);
  b.Slice(1);
  b.IntraMacroblock(1, -4);
  b.GreyIntraMacroblock();
  b.Slice(2);
  b.IntraMacroblock(1, -4);
  b.GreyIntraMacroblock();
  b.Picture(1, 3);
  b.Slice(1);
  b.w.Code("1" "000000" "1");
  b.Slice(2);
  b.w.Code("00000001001" "1");
  b.SequenceEnd();
  const DecodeOutcome out = DecodeBytes(SystemStream(b.w.bytes()));
  EXPECT_TRUE(out.ended) << out.error;
  ASSERT_EQ(out.pictures.size(), 3u);  // displayed as I0, B1, I2
  EXPECT_NE(out.pictures[2].y, out.pictures[0].y);
  EXPECT_EQ(out.pictures[1].y, out.pictures[2].y);
  EXPECT_EQ(out.pictures[1].u, out.pictures[2].u);
  EXPECT_EQ(out.pictures[1].v, out.pictures[2].v);
}

}  // namespace
}  // namespace kelmira::test
