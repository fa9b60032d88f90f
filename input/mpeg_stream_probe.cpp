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

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint32_t BigEndian16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
bool IsPacketCode(uint32_t code) { return code >= FirstPacketCode && code <= LastPacketCode; }

}  // namespace

MpegStreamProbe::MpegStreamProbe(ByteStream* stream) : stream(stream) {}

MpegStreamProbe::~MpegStreamProbe() = default;

bool MpegStreamProbe::Probe() {
  if (!stream->Seek(0, SeekOrigin::Begin)) return false;
  uint8_t bytes[StartCodeBytes];
  for (;;) {
    if (stream->Read(bytes, StartCodeBytes) < StartCodeBytes) return false;
    const uint32_t code = BigEndian32(bytes);
    if (code == PackStartCode) continue;
    if (code == SystemHeaderStartCode) {
      ReadStreamTable(BigEndian16(bytes + 4));
      return true;
    }
    if (!IsPacketCode(code)) return false;
    // Six bytes of the packet body are among the twelve read. A length below 6 wraps to a
    // seek far past the end, where the next read finds nothing.
    if (!stream->Seek(BigEndian16(bytes + 4) - 6u, SeekOrigin::Current)) return false;
  }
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
    if ((id & 0xE0) == 0xC0 || (id & 0xF0) != 0xE0) continue;
    if (video_number++ == index) {
      reader = std::make_unique<SystemStreamReader>(this, static_cast<uint32_t>(id & 0x0F));
      return reader.get();
    }
  }
  return nullptr;
}

uint32_t MpegStreamProbe::ReadPacket(uint32_t stream_number, uint8_t* buffer,
                                     uint32_t& file_position, uint32_t& payload_offset) {
  const uint32_t wanted = 0x000001E0 | (stream_number & 0x0F);
  payload_offset = 0;
  if (!stream->Seek(file_position, SeekOrigin::Begin)) return 0;
  uint8_t bytes[StartCodeBytes];
  for (;;) {
    if (stream->Read(bytes, StartCodeBytes) < StartCodeBytes) return 0;
    const uint32_t code = BigEndian32(bytes);
    const uint32_t length = BigEndian16(bytes + 4);
    if (code == PackStartCode) continue;
    if (code == EndCode) return 0;
    if (code == SystemHeaderStartCode) {
      const int32_t skip = static_cast<int32_t>(length) - 6;
      if (skip > 0 && !stream->Seek(static_cast<uint32_t>(skip), SeekOrigin::Current)) return 0;
      continue;
    }
    if (!IsPacketCode(code)) return 0;
    if (code != wanted) {
      if (length - 6u != 0 && !stream->Seek(length - 6u, SeekOrigin::Current)) return 0;
      continue;
    }

    std::memcpy(buffer, bytes + 6, 6);
    int32_t n;
    if (length > 6) {
      n = 6 + static_cast<int32_t>(stream->Read(buffer + 6, length - 6));
      file_position = stream->Tell();
    } else {
      n = static_cast<int32_t>(length);
      file_position = stream->Tell() + length - 6u;
    }

    // Packet header: stuffing, STD buffer fields, time stamps. Every look at a header byte
    // is guarded by n, so a damaged header never reads past the bytes that arrived.
    uint32_t p = 0;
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
