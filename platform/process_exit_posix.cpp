/*
 * Ends the process through _exit, which skips atexit handlers and stdio flushing.
 */
#include "platform/process_exit.h"

#include <unistd.h>

namespace kelmira {

void LeaveProcessNow(int exit_code) { _exit(exit_code); }

}  // namespace kelmira
