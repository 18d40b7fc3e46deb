/*
 * Wraps pthread creation and joining around a running flag, set only after a successful start and
 * cleared by the join, so a repeated join returns at once.
 */
#include "platform/system_thread.h"

namespace kzt {

int StartSystemThread(SystemThread& thread, SystemThreadBody body, void* context) {
  pthread_t handle;
  const int error = pthread_create(&handle, nullptr, body, context);
  if (error != 0) return error;
  thread.handle = handle;
  thread.running = true;
  return 0;
}

void JoinSystemThread(SystemThread& thread) {
  if (!thread.running) return;
  pthread_join(thread.handle, nullptr);
  thread.running = false;
}

}  // namespace kzt
