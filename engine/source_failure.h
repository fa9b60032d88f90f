// Why a file was refused, or why its playback ended before its data did: what the tools
// print and the player tells on its command line. The engine itself shows nothing.
#pragma once

#include <cstdint>
#include <string>

#include "engine/video_source.h"

namespace kelmira {

struct SourceFailure {
  enum class Kind {
    None,          // nothing failed
    CannotOpen,    // the path gives no readable regular file; `text` says why
    NotRecognised, // no kind of source took the stream
    SourceText,    // a source's (or the renderer's) message text, in `message` or `text`
    OutOfMemory,   // `width` × `height` when the size is known, else both 0
    ReadError,     // the read at `offset` failed for good; `text` is the system's reason
    NoThread,      // an engine thread could not be created
  };
  Kind kind = Kind::None;
  // A thrown message text: a constant of the program, kept by pointer so that telling it
  // needs no memory.
  const char* message = nullptr;
  std::string text;
  uint64_t offset = 0;
  uint32_t width = 0;
  uint32_t height = 0;

  bool Failed() const { return kind != Kind::None; }
  // A fault of the machine (memory, threads, the disk) rather than of the file.
  bool MachineFault() const {
    return kind == Kind::OutOfMemory || kind == Kind::ReadError || kind == Kind::NoThread;
  }
};

// One line, cut at 255 bytes.
struct FailureLine {
  char text[256];
};

// Any thread. The failure in one line without a final period, made without allocating (it
// is told when memory has run out): "read error at byte 4096: Input/output error", "out of
// memory for 4095x4095 pictures", the source's text, and for NotRecognised "not " followed
// by `kinds` (say "an MPEG-1 system stream or Ogg Theora file").
FailureLine DescribeFailure(const SourceFailure& failure, const char* kinds) noexcept;

// Any thread. The failure for the exception being handled (call inside a catch block):
// a message text, running out of memory (with the picture size when the source knew it),
// or another exception's own text. Never throws, even when the text cannot be copied.
SourceFailure FailureOfCurrentException() noexcept;

}  // namespace kelmira
