/*
 * Each request hands the thread's native handle to the platform's RaisePriority, which ignores the
 * system call's result, so a refused request leaves the thread running as before.
 */
#include "platform/thread_priority.h"

#include <pthread.h>
#if defined(_WIN32)
#include "platform/windows_api.h"
#else
#include <sched.h>
#endif

namespace kzt {
namespace {

#if defined(_WIN32)
void RaisePriority(HANDLE thread) { SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL); }
#else
void RaisePriority(pthread_t thread) {
  const int lowest = sched_get_priority_min(SCHED_FIFO);
  const int highest = sched_get_priority_max(SCHED_FIFO);
  // Either query gives -1 on failure, and the priority is then left alone.
  if (lowest < 0 || highest < 0) return;
  sched_param param{};
  // Three quarters of the way up, in integers: Linux's range of 1 to 99 gives 1 + 98 * 3 / 4 = 1 +
  // 73 = 74.
  param.sched_priority = lowest + (highest - lowest) * 3 / 4;
  pthread_setschedparam(thread, SCHED_FIFO, &param);
}
#endif

}  // namespace

#if defined(_WIN32)
// The threads are those of the toolchain's POSIX layer, which knows each
// one's system handle.
void RequestRealTimePriority(SystemThread& thread) { RaisePriority(pthread_gethandle(thread.handle)); }
void RequestRealTimePriorityForThisThread() { RaisePriority(GetCurrentThread()); }
void NameThread(SystemThread&, const char*) {}
#else
void RequestRealTimePriority(SystemThread& thread) { RaisePriority(thread.handle); }
void RequestRealTimePriorityForThisThread() { RaisePriority(pthread_self()); }
void NameThread(SystemThread& thread, const char* name) { pthread_setname_np(thread.handle, name); }
#endif

}  // namespace kzt
