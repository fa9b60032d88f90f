#include "platform/process_exit.h"

#include <windows.h>

namespace kelmira {

void LeaveProcessNow(int exit_code) {
  // Unlike ExitProcess, runs no DLL detach or C run-time exit handler.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exit_code));
  for (;;) Sleep(INFINITE);  // not reached: the process ends with the call above
}

}  // namespace kelmira
