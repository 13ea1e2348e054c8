// The operating-system services the commands use, reached through the application handle.
#pragma once

#include <memory>

#include "framework/app.hpp"
#include "framework/task.hpp"
#include "platform/services.hpp"

namespace tq {

// The Linux implementations, made once.
const std::shared_ptr<platform::Services>& system_services();

// The services registered as the application's managed state; the system's when none is registered.
platform::Services& services(const fw::App& app);
platform::Services& services(const fw::TaskContext& task);

}  // namespace tq
