/*
 * Reports a broken invariant, flushing the message first because abort may not.
 */
#include <cstdio>
#include <cstdlib>

#include "fuzz/harness.h"

namespace kelmira::fuzz {

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace kelmira::fuzz
