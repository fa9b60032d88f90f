/*
 * Turns a caught exception into a SourceFailure, and a SourceFailure into one printable line. Both
 * steps are noexcept because they may run when memory is gone: the line is built in a fixed
 * buffer, and a text that cannot be copied is dropped while the failure's kind survives.
 */
#include "engine/source_failure.h"

#include <cstdio>
#include <exception>
#include <new>

namespace kelmira {

namespace {

// Copying a text may itself run out of memory; the failure is then told without it.
void CopyText(std::string& to, const char* from) noexcept {
  try {
    to = from != nullptr ? from : "";
  } catch (const std::bad_alloc&) {
    to.clear();
  }
}

}  // namespace

FailureLine DescribeFailure(const SourceFailure& failure, const char* kinds) noexcept {
  using Kind = SourceFailure::Kind;
  FailureLine line{};
  char* const out = line.text;
  const size_t size = sizeof line.text;
  switch (failure.kind) {
    case Kind::None:
      std::snprintf(out, size, "no failure");
      break;
    case Kind::CannotOpen:
    case Kind::SourceText:
      if (failure.message != nullptr) {
        // Passed through %s so that a percent sign in the text is not taken as a format.
        std::snprintf(out, size, "%s", failure.message);
      } else {
        std::snprintf(out, size, "%s", failure.text.empty() ? "refused" : failure.text.c_str());
      }
      break;
    case Kind::NotRecognised:
      std::snprintf(out, size, "not %s", kinds);
      break;
    case Kind::OutOfMemory:
      // One zero dimension is enough to leave the size out: 4095 by 0 gives plain "out of memory".
      if (failure.width == 0 || failure.height == 0) {
        std::snprintf(out, size, "out of memory");
      } else {
        std::snprintf(out, size, "out of memory for %ux%u pictures", failure.width, failure.height);
      }
      break;
    case Kind::ReadError:
      std::snprintf(out, size, "read error at byte %llu: %s",
                    static_cast<unsigned long long>(failure.offset),
                    failure.text.empty() ? "unknown reason" : failure.text.c_str());
      break;
    case Kind::NoThread:
      std::snprintf(out, size, "cannot create a thread");
      break;
  }
  return line;
}

SourceFailure FailureOfCurrentException() noexcept {
  SourceFailure failure;
  try {
    // Rethrows the exception in flight to sort it by type; with none being handled this would end
    // in std::terminate.
    throw;
  } catch (const char* text) {
    failure.kind = SourceFailure::Kind::SourceText;
    failure.message = text;
  } catch (const PictureMemoryError& error) {
    failure.kind = SourceFailure::Kind::OutOfMemory;
    failure.width = error.width;
    failure.height = error.height;
  } catch (const std::bad_alloc&) {
    // Must come before std::exception, its base, or lost memory would become SourceText and
    // MachineFault would answer false.
    failure.kind = SourceFailure::Kind::OutOfMemory;
  } catch (const std::exception& error) {
    failure.kind = SourceFailure::Kind::SourceText;
    CopyText(failure.text, error.what());
  } catch (...) {
    failure.kind = SourceFailure::Kind::SourceText;
    CopyText(failure.text, "unknown error");
  }
  return failure;
}

}  // namespace kelmira
