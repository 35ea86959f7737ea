/*
 * Binds the process-wide executors into a Runtime that only points at them.
 */
#include "core/foundation/runtime.h"

#include "core/foundation/thread_pool.h"

namespace tsr {

Runtime Runtime::shared() { return Runtime(MainActor::shared(), ThreadPool::shared(), ThreadPool::io()); }

}  // namespace tsr
