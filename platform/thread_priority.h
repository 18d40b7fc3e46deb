#pragma once
// Raising an audio thread's priority and naming a thread.
#include "platform/system_thread.h"

namespace kzt {

// Real-time priority for `thread`: on Windows the time-critical priority, on
// Linux FIFO scheduling in the upper half of the range like other audio
// threads. Refused without the privilege for it (on Linux); the thread then
// keeps the priority it had.
void RequestRealTimePriority(SystemThread& thread);
// The same for the thread that calls it.
void RequestRealTimePriorityForThisThread();

// Names `thread` in the system's per-thread figures, where it can.
void NameThread(SystemThread& thread, const char* name);

}  // namespace kzt
