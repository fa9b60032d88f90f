#include "input/mpeg_stream_probe.h"

#include <cstring>

#include "input/system_stream_reader.h"

namespace kelmira {

namespace {

constexpr uint32_t PackStartCode = 0x000001BA;
constexpr uint32_t SystemHeaderStartCode = 0x000001BB;
constexpr uint32_t EndCode = 0x000001B9;
constexpr uint32_t FirstPacketCode = 0x000001BC;
constexpr uint32_t LastPacketCode = 0x000001FF;
constexpr uint32_t StartCodeBytes = 12;  // read at every place a start code is expected
constexpr uint32_t TableChunk = 24;      // system-header entries are read 8 at a time
// The prefix search reads little at first, so that a start code a few bytes on costs no
// long read, and more while it finds nothing, so that long runs cost few reads.
constexpr uint32_t FirstScanRead = 16;
constexpr uint32_t LargestScanRead = 65536;
// The packet search gives up after this many bytes without a start code of the system layer:
// far more than any real file leaves between packs (a VCD sector's tail is 276 bytes), and
// little enough that a hostile file (a system header, then a hole of a terabyte) cannot keep
// a decode step, and so the window that prepares or closes the file, waiting for hours.
constexpr uint64_t PacketSearchBytes = 16 * 1024 * 1024;

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint32_t BigEndian16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
bool IsPacketCode(uint32_t code) { return code >= FirstPacketCode && code <= LastPacketCode; }
// A system header holds 6 bytes and 3 for each stream id of 0xB8 to 0xFF at most; a length
// beyond that, or one that leaves part of an entry, is damage. (Lengths up to 6 give an
// empty table.)
bool PlausibleHeaderLength(uint32_t length) {
  return length <= 6 || (length <= 6 + 3 * 72 && (length - 6) % 3 == 0);
}
// A video stream's id: 0xE0 to 0xEF (not 0xB9, which stands for all video streams).
bool IsVideoId(int32_t id) { return (id & 0xF0) == 0xE0; }
bool HasPrefix(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }
// An ISO/IEC 13818-1 pack header marks its first byte after the start code with '01'; an
// ISO/IEC 11172-1 one with '0010'.
bool IsProgramStreamPack(const uint8_t* pack) { return (pack[4] & 0xC0) == 0x40; }

}  // namespace

MpegStreamProbe::MpegStreamProbe(ByteStream* stream) : stream(stream) {}

MpegStreamProbe::~MpegStreamProbe() = default;

bool MpegStreamProbe::SeekToNextPrefix(uint64_t from, uint64_t limit, uint8_t lowest_code) {
  if (!scan) scan = std::make_unique<uint8_t[]>(LargestScanRead + 3);
  if (!stream->Seek(from, SeekOrigin::Begin)) return false;
  uint64_t base = from;  // file position of scan[0]
  uint32_t held = 0;     // bytes in scan; the last three of a read are kept for the next
  uint32_t asked = FirstScanRead;
  while (base < limit) {
    // A start code that begins before the limit ends at most three bytes after it.
    const uint64_t room = limit - base + 3 - held;
    const uint32_t got = stream->Read(scan.get() + held, room < asked ? static_cast<uint32_t>(room) : asked);
    if (got == 0) return false;
    const uint32_t end = held + got;
    // A 0x01 at i with two zeros before it and the code byte after it.
    for (uint32_t i = 2; i + 1 < end; ++i) {
      const void* const one = std::memchr(scan.get() + i, 1, end - 1 - i);
      if (one == nullptr) break;
      i = static_cast<uint32_t>(static_cast<const uint8_t*>(one) - scan.get());
      if (scan[i - 1] == 0 && scan[i - 2] == 0 && scan[i + 1] >= lowest_code) {
        const uint64_t found = base + (i - 2);
        return found < limit && stream->Seek(found, SeekOrigin::Begin);
      }
    }
    const uint32_t keep = end < 3 ? end : 3;
    std::memmove(scan.get(), scan.get() + end - keep, keep);
    base += end - keep;
    held = keep;
    if (asked < LargestScanRead) asked *= 2;
  }
  return false;
}

bool MpegStreamProbe::StructureBeginsAt(uint64_t position) {
  uint8_t code[4];
  return stream->Seek(position, SeekOrigin::Begin) && stream->Read(code, 4) == 4 && HasPrefix(code) &&
         code[3] >= (PackStartCode & 0xFF);
}

bool MpegStreamProbe::SkipRestOfPack(const uint8_t* first_bytes) {
  if (!IsProgramStreamPack(first_bytes)) return true;  // the 12 bytes were all of it
  // 14 bytes and up to 7 stuffing bytes, counted by the low bits of the 14th.
  uint8_t rest[2];
  if (stream->Read(rest, 2) < 2) return false;
  const uint32_t stuffing = rest[1] & 0x07;
  return stuffing == 0 || stream->Seek(stuffing, SeekOrigin::Current);
}

bool MpegStreamProbe::Probe() {
  streams.reset();
  stream_count = 0;
  if (!stream->Seek(0, SeekOrigin::Begin)) return false;
  uint8_t bytes[StartCodeBytes];
  bool header_read = false;  // a system header whose table lists no video stream
  bool pack_seen = false;
  int32_t first_video = -1;  // id of the first video packet met
  for (;;) {
    const uint64_t at = stream->Tell();
    if (at >= ProbeSearchBytes) break;
    if (stream->Read(bytes, StartCodeBytes) < StartCodeBytes) break;
    if (!HasPrefix(bytes)) {
      if (!SeekToNextPrefix(at + 1, ProbeSearchBytes, 0)) break;
      continue;
    }
    const uint32_t code = BigEndian32(bytes);
    const uint32_t length = BigEndian16(bytes + 4);
    if (code == PackStartCode) {
      pack_seen = true;
      if (!SkipRestOfPack(bytes)) break;
      continue;
    }
    if (code == SystemHeaderStartCode) {
      // A damaged length gives no table; the walk goes on at the next start code.
      if (!PlausibleHeaderLength(length)) {
        header_read = true;
        if (first_video >= 0 || !SeekToNextPrefix(at + 1, ProbeSearchBytes, EndCode & 0xFF)) break;
        continue;
      }
      ReadStreamTable(length);
      if (TableListsVideo()) return true;
      // A table without a video stream: video packets further on may still be played.
      header_read = true;
      if (first_video >= 0 || !stream->Seek(at + 6 + length, SeekOrigin::Begin)) break;
      continue;
    }
    if (IsPacketCode(code)) {
      // Six bytes of the packet body are among the twelve read. A length below 6 would
      // reach back into them: a damaged packet, after which no header follows.
      if (length < 6) break;
      if ((code & 0xF0) == 0xE0 && first_video < 0) {
        first_video = static_cast<int32_t>(code & 0xFF);
        if (header_read) break;
      }
      if (!stream->Seek(length - 6, SeekOrigin::Current)) break;
      continue;
    }
    // An end code before any video packet cannot end a stream worth playing: it is damage
    // (one flipped bit makes a system header's 0xBB or a private packet's 0xBD one) when
    // more of the system stream follows, and the walk goes on. After a video packet it is
    // the end, and that packet's stream is played.
    if (code == EndCode) {
      if (first_video >= 0 || !SeekToNextPrefix(at + 4, ProbeSearchBytes, EndCode & 0xFF)) break;
      continue;
    }
    // Any other code: before the system layer has begun (a bare video stream's sequence
    // header) the file is no system stream; after a pack or a video packet, a damaged
    // start code, and the walk goes on at the next code of the system layer.
    if (!pack_seen && first_video < 0) break;
    if (!SeekToNextPrefix(at + 1, ProbeSearchBytes, EndCode & 0xFF)) break;
  }
  if (first_video >= 0) {
    // No usable system header: the first video stream met is the one to play.
    streams = std::make_unique<int32_t[]>(1);
    streams[0] = first_video;
    stream_count = 1;
    return true;
  }
  return header_read;
}

bool MpegStreamProbe::TableListsVideo() const {
  for (uint32_t entry = 0; entry < stream_count; ++entry) {
    if (IsVideoId(streams[entry])) return true;
  }
  return false;
}

void MpegStreamProbe::ReadStreamTable(uint32_t header_length) {
  streams.reset();
  stream_count = 0;
  const int32_t table_bytes = static_cast<int32_t>(header_length) - 6;
  if (table_bytes <= 0) return;
  uint32_t wanted = static_cast<uint32_t>(table_bytes) / 3;
  if (wanted > MaxStreams) wanted = MaxStreams;
  streams = std::make_unique<int32_t[]>(wanted);

  // A header cut short by the end of the file keeps only the entries whose three bytes
  // were all read: no entry is ever made from bytes that did not arrive.
  uint32_t remaining = static_cast<uint32_t>(table_bytes);
  uint8_t chunk[TableChunk];
  while (stream_count < wanted && remaining > 0) {
    const uint32_t asked = remaining > TableChunk ? TableChunk : remaining;
    const uint32_t got = stream->Read(chunk, asked);
    for (uint32_t entry = 0; entry + 3 <= got && stream_count < wanted; entry += 3) {
      streams[stream_count++] = chunk[entry];
    }
    if (got < asked) return;
    remaining -= asked;
  }
}

SystemStreamReader* MpegStreamProbe::CreateReader(uint32_t index) {
  if (reader) return reader.get();
  if (!streams || stream_count == 0) return nullptr;
  uint32_t video_number = 0;
  for (uint32_t entry = 0; entry < stream_count; ++entry) {
    const int32_t id = streams[entry];
    if (!IsVideoId(id)) continue;
    if (video_number++ == index) {
      reader = std::make_unique<SystemStreamReader>(this, static_cast<uint32_t>(id & 0x0F));
      return reader.get();
    }
  }
  return nullptr;
}

uint32_t MpegStreamProbe::ReadPacket(uint32_t stream_number, uint8_t* buffer,
                                     uint64_t& file_position, uint32_t& payload_offset) {
  const uint32_t wanted = 0x000001E0 | (stream_number & 0x0F);
  payload_offset = 0;
  // The reader starts at the beginning of the file and moves only past packets delivered.
  const bool before_first_packet = file_position == 0;
  if (!stream->Seek(file_position, SeekOrigin::Begin)) return 0;
  uint8_t bytes[StartCodeBytes];
  for (;;) {
    if (stream->Read(bytes, StartCodeBytes) < StartCodeBytes) return 0;
    const uint32_t code = BigEndian32(bytes);
    const uint32_t length = BigEndian16(bytes + 4);
    if (!HasPrefix(bytes) || code < EndCode ||
        (code == SystemHeaderStartCode && !PlausibleHeaderLength(length))) {
      // No start code of the system layer here (or a system header whose length is damaged,
      // which must not carry the search over the packets after it) (zero bytes that fill a sector, damage):
      // go on at the next one after this position. Codes below the end code belong to the
      // video layer and are searched past, so every start code found is a structure that
      // the search consumes.
      const uint64_t after = stream->Tell();
      if (after < StartCodeBytes) return 0;
      const uint64_t from = after - StartCodeBytes + 1;
      if (!SeekToNextPrefix(from, from + PacketSearchBytes, EndCode & 0xFF)) return 0;
      continue;
    }
    if (code == PackStartCode) {
      if (!SkipRestOfPack(bytes)) return 0;
      continue;
    }
    if (code == EndCode) {
      // Before the stream's first packet the end code is damage (the probe found video
      // after it): the search goes on past it. After it, the end code is the end, trailing
      // bytes unread, unless a pack start code follows at once (files joined end to end:
      // segments of a video CD, or two files concatenated), or the bytes after it have the
      // shape of the pack or packet whose start code a damaged bit turned into the end code.
      const uint64_t at = stream->Tell() - StartCodeBytes;
      if (before_first_packet) {
        if (!SeekToNextPrefix(at + 4, at + 4 + PacketSearchBytes, EndCode & 0xFF)) return 0;
        continue;
      }
      uint64_t next = at + 4;
      if (BigEndian32(bytes + 4) != PackStartCode) {
        if ((bytes[4] & 0xF1) == 0x21 && StructureBeginsAt(at + StartCodeBytes)) {
          next = at + StartCodeBytes;  // an ISO/IEC 11172-1 pack's marker bits
        } else if (StructureBeginsAt(at + 6 + length)) {
          next = at + 6 + length;  // a packet or system header of this length
        } else {
          return 0;
        }
      }
      if (!stream->Seek(next, SeekOrigin::Begin)) return 0;
      continue;
    }
    if (code == SystemHeaderStartCode) {
      const int32_t skip = static_cast<int32_t>(length) - 6;
      if (skip > 0 && !stream->Seek(static_cast<uint32_t>(skip), SeekOrigin::Current)) return 0;
      continue;
    }
    if (code != wanted) {
      // A length below 6 reaches back into the bytes read: damage that ends the stream, as
      // the seek far past the end it once made did.
      if (length < 6) return 0;
      if (length != 6 && !stream->Seek(length - 6, SeekOrigin::Current)) return 0;
      continue;
    }

    std::memcpy(buffer, bytes + 6, 6);
    int32_t n;
    if (length > 6) {
      n = 6 + static_cast<int32_t>(stream->Read(buffer + 6, length - 6));
      file_position = stream->Tell();
    } else {
      n = static_cast<int32_t>(length);
      file_position = stream->Tell() + length - 6;
    }

    // Packet header. Every look at a header byte is guarded by n, so a damaged header never
    // reads past the bytes that arrived.
    uint32_t p = 0;
    if (n > 0 && (buffer[0] & 0xC0) == 0x80) {
      // ISO/IEC 13818-1: the '10' marker and flags in two bytes, then the length of the
      // header data that follows.
      const int32_t header = n >= 3 ? 3 + buffer[2] : n;
      p = static_cast<uint32_t>(header);
      n -= header;
    } else {
      // ISO/IEC 11172-1: stuffing, STD buffer fields, time stamps.
      while (n > 0 && buffer[p] == 0xFF) {
        ++p;
        --n;
      }
      if (n > 0 && (buffer[p] & 0xC0) == 0x40) {
        p += 2;
        n -= 2;
      }
      if (n > 0) {
        const uint32_t kind = buffer[p] & 0xF0;
        const int32_t stamps = kind == 0x20 ? 5 : kind == 0x30 ? 10 : 1;
        p += static_cast<uint32_t>(stamps);
        n -= stamps;
      }
    }
    if (n > 0) {
      payload_offset = p;
      return p + static_cast<uint32_t>(n);
    }
    // A packet of our stream without payload bytes is not the end of the stream: go on
    // from the byte after it.
    if (!stream->Seek(file_position, SeekOrigin::Begin)) return 0;
  }
}

}  // namespace kelmira
