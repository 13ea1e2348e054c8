/*
 * Runs work on plain pthreads and turns a failed creation into a Status. The waiting variant keeps
 * its job on the caller's stack and carries an exception back through it; the detached one gives
 * the new thread a heap copy to free.
 */
#include "platform/thread.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <memory>

namespace platform {
namespace {

struct ThreadJob {
  std::function<void()> work;
  std::exception_ptr failure;
};

void* thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  try {
    job->work();
  } catch (...) {
    // Must not escape the thread's start function, so it is kept for the caller.
    job->failure = std::current_exception();
  }
  return nullptr;
}

}  // namespace

base::Status run_on_thread_with_stack(std::size_t stack_size, std::function<void()> work) {
  ThreadJob job{std::move(work), nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return base::Error{std::strerror(rc), base::ErrorCode::failed};
  pthread_join(thread, nullptr);
  // Read only after the join, when the thread has stopped writing to the job.
  if (job.failure) std::rethrow_exception(job.failure);
  return base::Status::success();
}

base::Status start_detached_thread(std::function<void()> work) {
  auto* job = new std::function<void()>(std::move(work));
  pthread_t thread{};
  int rc = pthread_create(&thread, nullptr, [](void* arg) -> void* {
    // The thread owns the function from here; the starter deletes it only when creation failed.
    std::unique_ptr<std::function<void()>> own(static_cast<std::function<void()>*>(arg));
    (*own)();
    return nullptr;
  }, job);
  if (rc != 0) {
    delete job;
    return base::Error{std::strerror(rc), base::ErrorCode::failed};
  }
  pthread_detach(thread);
  return base::Status::success();
}

}  // namespace platform
