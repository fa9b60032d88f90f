// Rewrites a system stream clip into the layouts other programs write, for the tests:
//
//   make_fixture sectors IN OUT    every packet (with the pack header before it) at the start
//                                  of its own 2324-byte sector, the sector's tail zero-filled,
//                                  as in a VCD's files
//   make_fixture zeros N IN OUT    N zero bytes, then the clip
//   make_fixture large IN OUT      the clip with padding packets in its middle, so that its
//                                  second half lies beyond 4 GiB; the padding's bodies are
//                                  left as holes, so the file takes little disk space
//
// Exits 0 on success, 1 with a message on stderr otherwise.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t SectorBytes = 2324;
constexpr uint64_t FourGiB = uint64_t{1} << 32;
constexpr uint32_t PaddingLength = 65535;  // the longest packet a 16-bit length allows

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "make_fixture: %s\n", message.c_str());
  std::exit(1);
}

Bytes ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Die("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWhole(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) Die("cannot write " + path);
}

// Where the sectors of an ISO/IEC 11172-1 stream begin: at every packet, or at the pack
// and system headers before it. Found by walking the structures (not by searching, so a
// start code inside a payload is never taken for one), with the offset where the walk ended:
// the end code or the end of the data. `packs` are the offsets of the pack headers.
struct Layout {
  std::vector<size_t> units;
  std::vector<size_t> packs;
  size_t end = 0;
};

Layout Walk(const Bytes& bytes) {
  Layout layout;
  size_t p = 0;
  size_t unit = 0;
  while (p + 6 <= bytes.size()) {
    if (bytes[p] != 0 || bytes[p + 1] != 0 || bytes[p + 2] != 1) Die("no start code where one belongs");
    const uint8_t code = bytes[p + 3];
    if (code == 0xB9) break;
    if (code == 0xBA) {
      layout.packs.push_back(p);
      p += 12;
    } else if (code >= 0xBB) {
      p += 6 + (size_t{bytes[p + 4]} << 8 | bytes[p + 5]);
      if (code != 0xBB) {
        layout.units.push_back(unit);
        unit = p;
      }
    } else {
      Die("not a system stream start code");
    }
  }
  layout.end = p < bytes.size() ? p : bytes.size();
  if (layout.packs.empty() || layout.units.empty()) Die("no packs");
  return layout;
}

Bytes Sectors(const Bytes& clip) {
  const Layout layout = Walk(clip);
  Bytes out;
  for (size_t i = 0; i < layout.units.size(); ++i) {
    const size_t begin = layout.units[i];
    // The last sector also holds what follows the last packet (an end code).
    const size_t end = i + 1 < layout.units.size() ? layout.units[i + 1] : clip.size();
    if (end - begin > SectorBytes) Die("a packet is longer than a sector");
    out.insert(out.end(), clip.begin() + begin, clip.begin() + end);
    out.resize((out.size() + SectorBytes - 1) / SectorBytes * SectorBytes, 0);
  }
  return out;
}

void WriteAt(int descriptor, uint64_t offset, const uint8_t* data, size_t size) {
  if (pwrite(descriptor, data, size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size)) {
    Die("write failed");
  }
}

// The clip's first half, padding packets up to just past 4 GiB, then its second half. Only the
// padding packets' six-byte headers are written.
void WriteLarge(const Bytes& clip, const std::string& path) {
  const Layout layout = Walk(clip);
  const size_t middle = layout.packs[layout.packs.size() / 2];
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) Die("cannot create " + path);
  WriteAt(descriptor, 0, clip.data(), middle);
  uint64_t position = middle;
  const uint8_t header[6] = {0x00, 0x00, 0x01, 0xBE, PaddingLength >> 8, PaddingLength & 0xFF};
  while (position < FourGiB + 4096) {
    WriteAt(descriptor, position, header, sizeof header);
    position += 6 + PaddingLength;
  }
  WriteAt(descriptor, position, clip.data() + middle, clip.size() - middle);
  if (close(descriptor) != 0) Die("cannot close " + path);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "sectors" && argc == 4) {
    WriteWhole(argv[3], Sectors(ReadWhole(argv[2])));
  } else if (what == "zeros" && argc == 5) {
    Bytes out(std::strtoul(argv[2], nullptr, 10), 0);
    const Bytes clip = ReadWhole(argv[3]);
    out.insert(out.end(), clip.begin(), clip.end());
    WriteWhole(argv[4], out);
  } else if (what == "large" && argc == 4) {
    WriteLarge(ReadWhole(argv[2]), argv[3]);
  } else {
    Die("usage: make_fixture sectors IN OUT | zeros N IN OUT | large IN OUT");
  }
  return 0;
}
