// What a source gives the engine: it prepares itself from a file's bytes and a frame sink,
// reports the picture size and frame rate its stream gives, and decodes one step at a time.
// The engine holds one source through this interface and never names a container or codec;
// the program's assembly (the window, the tools, the fuzz harnesses) lists the kinds of
// source it plays, in the order they are tried.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <span>

namespace kelmira {

class ByteStream;
class FrameSink;

struct SourceFailure;

// Thrown by a source whose stream's pictures need more memory than it can get (its picture
// buffers, or the pool's frames): a refusal that names the picture size.
class PictureMemoryError : public std::bad_alloc {
 public:
  PictureMemoryError(uint32_t width, uint32_t height) : width(width), height(height) {}
  const char* what() const noexcept override { return "out of memory for pictures"; }
  uint32_t width;
  uint32_t height;
};

// Made on the window thread, prepared and asked for its size and rate there, then stepped
// on the decode thread (or on a tool's own thread), and destroyed on the window thread once
// no thread steps it. Never used by two threads at once.
class VideoSource {
 public:
  // Releases the source: returns every frame it still holds to the sink's pool and frees
  // what it owns. Does not read the stream.
  virtual ~VideoSource() = default;
  // Reads the stream's headers from wherever the stream stands (a source that needs the
  // start seeks there itself) and configures and allocates the sink's pool. True when the
  // source accepts the stream. May throw a message text (const char*) or std::bad_alloc
  // (PictureMemoryError when it knows the picture size), each a refusal. Blocks on file
  // reads.
  virtual bool Prepare() = 0;
  // The picture size as the stream gives it (not rounded to the frames' size). Valid after
  // a successful Prepare.
  virtual void GetVideoSize(uint32_t& width, uint32_t& height) const = 0;
  // The frame rate as the stream gives it, as a fraction; the numerator or the
  // denominator may be 0 for a damaged header. Valid after a successful Prepare.
  virtual void GetFrameRate(uint32_t& numerator, uint32_t& denominator) const = 0;
  // Decodes the next piece of the stream and submits the pictures it finishes, in display
  // order. Returns true while there is more to do, false once the stream has ended. May
  // throw a message text (the source's or the renderer's, through Submit) or
  // std::bad_alloc. Blocks on file reads and in FramePool::Acquire.
  virtual bool DecodeStep() = 0;
};

// One kind of source: a name for diagnostics and how to make one over `stream` and `sink`
// (both borrowed; they outlive the source). Making reads nothing.
struct SourceKind {
  const char* name;
  std::unique_ptr<VideoSource> (*make)(ByteStream* stream, FrameSink* sink);
};

// The kinds a program plays, in the order they are tried.
using SourceKinds = std::span<const SourceKind>;

// Window thread (or a tool's thread). Makes and prepares each kind in order and returns the
// first that accepts the stream, or null. A refusal, a thrown message text and running out
// of memory all pass on to the next kind; after each refusal the sink's pool is reset, so a
// refused attempt leaves no frames (and no display surfaces) behind. A read error ends the
// walk: the file cannot be read, whatever its kind. When null is returned and `failure` is
// given, it says why (source_failure.h): the read error, else the first kind's text or
// lack of memory, else that no kind recognised the stream. Blocks on file reads.
std::unique_ptr<VideoSource> OpenSource(SourceKinds kinds, ByteStream* stream, FrameSink* sink,
                                        SourceFailure* failure = nullptr);

}  // namespace kelmira
