// Recognises an MPEG system stream (ISO/IEC 11172-1 packs and packets, and the program-stream
// packs and packet headers of ISO/IEC 13818-1) and reads the stream table of its system
// header; makes the reader that hands one video elementary stream to the decoder.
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
  // The system header must begin within this many bytes of the start of the file: a file
  // that is not a system stream is refused without being read to its end.
  static constexpr uint64_t ProbeSearchBytes = 256 * 1024;

  // `stream` is borrowed and must outlive the probe.
  explicit MpegStreamProbe(ByteStream* stream);
  ~MpegStreamProbe();
  MpegStreamProbe(const MpegStreamProbe&) = delete;
  MpegStreamProbe& operator=(const MpegStreamProbe&) = delete;

  // Walks the file from its start to the system header and reads its stream table. Bytes
  // where a start code is expected but none begins (zero bytes between packs, as in a
  // VCD's sectors) are searched through for the next start code prefix, and so are codes
  // outside the system layer once a pack has been met (a damaged start code); an end code
  // met before any video packet is passed over the same way. Returns true
  // when a system header listing a video stream was read. Without one within
  // ProbeSearchBytes (none, or a damaged one), the first video packet (0xE0 to 0xEF) met
  // decides: the table then holds its id alone, and the result is true; without a video
  // packet either, true only when a system header was read (its table lists no video
  // stream). False for anything else, a bare video stream included. Window thread; blocks
  // on file reads of at most about ProbeSearchBytes.
  bool Probe();

  // Returns the reader of the index-th video stream of the table (owned by the probe), or
  // null when the table lists fewer. Once a reader exists every call returns it.
  SystemStreamReader* CreateReader(uint32_t index);

  // Finds, from `file_position` on, the next packet of video stream 0xE0 + (number & 15),
  // loads it into `buffer` (PacketBufferSize bytes) and advances `file_position` past it.
  // The payload is buffer[payload_offset, result); a result of 0 means no further packet:
  // the end code, the end of the file, or a failed seek. An end code is not the end when
  // `file_position` is 0 (no packet delivered yet: it is damage), when a pack start code
  // follows it at once (files joined end to end), or when what follows is shaped as a pack
  // (its marker bits, then a start code) or a packet (its length leads to a start code of
  // the system layer) whose code was damaged. Bytes that begin no start code of
  // the system layer are searched through for the next one, to the end of the file or for
  // at most 16 MiB, after which the data counts as ended.
  // Packets of the stream that carry no payload are passed over. Decode thread (or the
  // window thread during preparation); blocks on file reads.
  uint32_t ReadPacket(uint32_t stream_number, uint8_t* buffer, uint64_t& file_position,
                      uint32_t& payload_offset);

  // The stream table as read: stream ids in system-header order.
  uint32_t StreamCount() const { return stream_count; }
  int32_t StreamId(uint32_t entry) const { return streams[entry]; }

 private:
  void ReadStreamTable(uint32_t header_length);
  bool TableListsVideo() const;
  // Leaves the stream at the first start code (the 00 00 01 prefix and a code byte of at
  // least `lowest_code`) that begins at or after `from` and before `limit`. False when there
  // is none (the stream's position is then unspecified). Reads grow from a few bytes, so the
  // bytes read stay within about twice the distance searched.
  bool SeekToNextPrefix(uint64_t from, uint64_t limit, uint8_t lowest_code);
  // True when a pack, a system header or a packet start code begins at `position`. Moves
  // the stream's position.
  bool StructureBeginsAt(uint64_t position);
  // After the 12 bytes of a pack header: reads or skips what an MPEG-2 pack holds beyond
  // them. False when the file ends or a seek fails.
  bool SkipRestOfPack(const uint8_t* first_bytes);

  std::unique_ptr<int32_t[]> streams;  // null before a system header was read
  uint32_t stream_count = 0;
  ByteStream* stream;
  std::unique_ptr<SystemStreamReader> reader;
  std::unique_ptr<uint8_t[]> scan;  // the prefix search's buffer, made at its first use
};

}  // namespace kelmira
