// Fuzz harness bodies, shared by the libFuzzer entry points and by the replay driver that
// the test suite runs over the committed regression cases and seeds. Each takes one input
// file's bytes, drives a source the way the decode thread does, and returns 0. A broken
// invariant (no progress, bytes from nowhere) aborts, so the fuzzer reports it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelmira::fuzz {

// Probe, CreateReader for several stream indices on fresh probes, and Read to exhaustion
// in varied piece sizes, which must all deliver the same bytes.
int RunSystemStream(const uint8_t* data, size_t size);

// The MPEG-1 system-stream source, opened as the player opens a file (probe,
// CreateReader(0), the decoder with an 80000-byte buffer, its first step), then DecodeStep
// until it returns false or throws a message text.
int RunMpeg1(const uint8_t* data, size_t size);

// The same path over a video elementary stream that the harness wraps into a system
// stream first, so that mutations reach the video layers without breaking packets.
int RunMpeg1Video(const uint8_t* data, size_t size);

// The Ogg Theora source, opened as the player opens a file (Open), then DecodeStep until
// it returns false.
int RunTheora(const uint8_t* data, size_t size);

// Stops the process with `what` on stderr: a finding.
[[noreturn]] void Fail(const char* what);

}  // namespace kelmira::fuzz
