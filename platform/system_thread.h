#pragma once
// A thread of the system's thread service, started on a plain function and
// one context pointer. POSIX threads on every system the programs are built
// for (the Windows toolchain's C++ threads are POSIX threads too); a thread
// made so needs none of the C++ library's thread machinery.
#include <pthread.h>

namespace kzt {

struct SystemThread {
  pthread_t handle{};
  bool running = false;  // started and not yet joined
};

// The function a SystemThread runs, given the context pointer; what it
// returns is not used.
using SystemThreadBody = void* (*)(void* context);

// Starts `body(context)` on a new thread. Returns 0, or the system's error
// number when the thread could not be made (`thread` is then left as it was).
int StartSystemThread(SystemThread& thread, SystemThreadBody body, void* context);

// Waits for a started thread to end; does nothing for one that is not running.
void JoinSystemThread(SystemThread& thread);

}  // namespace kzt
