// Builders of small MPEG-1 system-stream byte sequences for the input tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kelmira::test {

using Bytes = std::vector<uint8_t>;

inline void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) Append(all, part);
  return all;
}

inline Bytes StartCode(uint8_t code) { return {0x00, 0x00, 0x01, code}; }

inline void AppendLength(Bytes& to, uint32_t length) {
  to.push_back(static_cast<uint8_t>(length >> 8));
  to.push_back(static_cast<uint8_t>(length));
}

// 12 bytes: start code, system clock reference, mux rate.
inline Bytes Pack() {
  return Concat({StartCode(0xBA), {0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x91}});
}

// An ISO/IEC 13818-1 pack header: 14 bytes ('01' marker, clock reference and its
// extension, mux rate, stuffing count) and `stuffing` bytes of 0xFF.
inline Bytes ProgramPack(uint8_t stuffing = 0) {
  Bytes pack = Concat({StartCode(0xBA), {0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3}});
  pack.push_back(static_cast<uint8_t>(0xF8 | stuffing));
  Append(pack, Bytes(stuffing, 0xFF));
  return pack;
}

// A system header listing `ids`, with the length field counting them (or `length`).
inline Bytes SystemHeader(const std::vector<uint8_t>& ids, int32_t length = -1) {
  Bytes header = StartCode(0xBB);
  AppendLength(header, length >= 0 ? static_cast<uint32_t>(length) : 6 + 3 * ids.size());
  Append(header, {0x80, 0x1B, 0x91, 0x04, 0xE1, 0xFF});
  for (const uint8_t id : ids) Append(header, {id, 0xE0, 0x2E});
  return header;
}

// A packet of stream `id`: its header bytes (stuffing, STD fields, time stamps) and payload.
inline Bytes Packet(uint8_t id, const Bytes& header, const Bytes& payload) {
  Bytes packet = StartCode(id);
  AppendLength(packet, static_cast<uint32_t>(header.size() + payload.size()));
  Append(packet, header);
  Append(packet, payload);
  return packet;
}

// A packet with an ISO/IEC 13818-1 header: marker and flags, then `header_data` (time stamps,
// stuffing) counted by its length byte.
inline Bytes ProgramPacket(uint8_t id, const Bytes& header_data, const Bytes& payload) {
  Bytes header = {0x81, static_cast<uint8_t>(header_data.empty() ? 0x00 : 0x80),
                  static_cast<uint8_t>(header_data.size())};
  Append(header, header_data);
  return Packet(id, header, payload);
}

// The usual header of a video packet without time stamps: the single 0x0F byte.
inline Bytes VideoPacket(uint8_t id, const Bytes& payload) { return Packet(id, {0x0F}, payload); }

inline Bytes EndCode() { return StartCode(0xB9); }

// `count` bytes counting up from `first`, so that every byte tells where it came from.
inline Bytes Sequence(uint8_t first, uint32_t count) {
  Bytes bytes(count);
  for (uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

}  // namespace kelmira::test
