// MD5 message digest (RFC 1321), for the per-picture checksums of kelmira-decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelmira {

// Any thread; one object per digest. Never blocks.
class Md5 {
 public:
  Md5();
  void Update(const uint8_t* data, size_t size);
  // Returns the digest as 32 lower-case hex digits; the object must not be updated after.
  std::string HexDigest();

 private:
  void Transform(const uint8_t* chunk);

  uint32_t state[4];
  uint64_t length = 0;  // bytes hashed so far
  uint8_t pending[64];
  size_t pending_size = 0;
};

}  // namespace kelmira
