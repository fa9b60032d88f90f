/*
 * Joins packet payloads into one run of bytes: Read empties the payload buffer, then has the
 * probe's ReadPacket load the next packet over it and advance file_position, until the count is
 * met or no packet is left.
 */
#include "input/system_stream_reader.h"

#include <cstring>

#include "input/mpeg_stream_probe.h"

namespace kelmira {

SystemStreamReader::SystemStreamReader(MpegStreamProbe* probe, uint32_t stream_number)
    : probe(probe),
      stream_number(stream_number),
      payload(std::make_unique<uint8_t[]>(MpegStreamProbe::PacketBufferSize)) {}

uint32_t SystemStreamReader::Read(uint8_t* destination, uint32_t count) {
  uint32_t available = payload_end - read_offset;
  if (count <= available) {
    std::memcpy(destination, payload.get() + read_offset, count);
    read_offset += count;
    return count;
  }
  if (available > 0) std::memcpy(destination, payload.get() + read_offset, available);
  uint32_t delivered = available;
  uint32_t remaining = count - available;
  read_offset = payload_end;
  while (!exhausted) {
    read_offset = 0;
    payload_end = probe->ReadPacket(stream_number, payload.get(), file_position, read_offset);
    if (payload_end == 0) {
      // Both offsets end at 0, so a later call finds nothing buffered and returns 0 without asking
      // the probe again.
      exhausted = true;
      read_offset = 0;
      break;
    }
    const uint32_t chunk = payload_end - read_offset;
    if (remaining > chunk) {
      std::memcpy(destination + delivered, payload.get() + read_offset, chunk);
      delivered += chunk;
      remaining -= chunk;
      read_offset = payload_end;
      continue;
    }
    // With 100 bytes buffered and 250 asked, a 200-byte payload gives 150 here and keeps 50 for
    // the next call.
    std::memcpy(destination + delivered, payload.get() + read_offset, remaining);
    read_offset += remaining;
    return count;
  }
  return delivered;
}

}  // namespace kelmira
