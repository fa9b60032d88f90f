// Leaving the process while some thread may still be blocked in a file read.
#pragma once

namespace kelmira {

// Ends the process at once with `exit_code`: no destructor or exit handler runs, so nothing
// a blocked thread still uses is destroyed under it. Nothing buffered is written, so callers
// write nothing before it. Any thread; never returns.
[[noreturn]] void LeaveProcessNow(int exit_code);

}  // namespace kelmira
