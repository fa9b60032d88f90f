// Recognises an MPEG-1 system stream and reads the stream table of its system header; makes
// the reader that hands one video elementary stream to the decoder.
#pragma once

#include <cstdint>
#include <memory>

#include "input/byte_stream.h"

namespace kelmira {

class SystemStreamReader;

class MpegStreamProbe {
 public:
  static constexpr uint32_t MaxStreams = 20;
  static constexpr uint32_t PacketBufferSize = 65536;

  // `stream` is borrowed and must outlive the probe.
  explicit MpegStreamProbe(ByteStream* stream);
  ~MpegStreamProbe();
  MpegStreamProbe(const MpegStreamProbe&) = delete;
  MpegStreamProbe& operator=(const MpegStreamProbe&) = delete;

  // Walks the file from its start to the system header and reads its stream table.
  // Returns true when a system header was read. Window thread; blocks on file reads.
  bool Probe();

  // Returns the reader of the index-th video stream of the table (owned by the probe), or
  // null when the table lists fewer. Once a reader exists every call returns it.
  SystemStreamReader* CreateReader(uint32_t index);

  // Finds, from `file_position` on, the next packet of video stream 0xE0 + (number & 15),
  // loads it into `buffer` (PacketBufferSize bytes) and advances `file_position` past it.
  // The payload is buffer[payload_offset, result); a result of 0 means no further packet.
  // Packets of the stream that carry no payload are passed over. Decode thread (or the
  // window thread during preparation); blocks on file reads.
  uint32_t ReadPacket(uint32_t stream_number, uint8_t* buffer, uint32_t& file_position,
                      uint32_t& payload_offset);

  // The stream table as read: stream ids in system-header order.
  uint32_t StreamCount() const { return stream_count; }
  int32_t StreamId(uint32_t entry) const { return streams[entry]; }

 private:
  void ReadStreamTable(uint32_t header_length);

  std::unique_ptr<int32_t[]> streams;  // null before a system header was read
  uint32_t stream_count = 0;
  ByteStream* stream;
  std::unique_ptr<SystemStreamReader> reader;
};

}  // namespace kelmira
