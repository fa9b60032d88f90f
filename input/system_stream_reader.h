// Delivers the bytes of one video elementary stream of a system stream, with the system
// layer stripped: the byte source of the MPEG-1 decoder's bit reader.
#pragma once

#include <cstdint>
#include <memory>

namespace kelmira {

class MpegStreamProbe;

class SystemStreamReader {
 public:
  // Made by MpegStreamProbe::CreateReader; `probe` outlives the reader.
  SystemStreamReader(MpegStreamProbe* probe, uint32_t stream_number);

  // Copies the next `count` bytes of the elementary stream into `destination`. Returns
  // count, or fewer once the stream's packets are exhausted (0 when nothing was left).
  // Thread of the decode step; blocks on file reads.
  uint32_t Read(uint8_t* destination, uint32_t count);

  uint32_t StreamNumber() const { return stream_number; }

 private:
  MpegStreamProbe* probe;
  uint32_t stream_number;  // low four bits of the video stream id
  std::unique_ptr<uint8_t[]> payload;
  uint32_t payload_end = 0;
  uint32_t read_offset = 0;
  uint64_t file_position = 0;  // just after the packet most recently loaded
  bool exhausted = false;
};

}  // namespace kelmira
