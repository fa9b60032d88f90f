// libFuzzer entry point; KELMIRA_HARNESS names the harness body this binary runs.
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return kelmira::fuzz::KELMIRA_HARNESS(data, size);
}
