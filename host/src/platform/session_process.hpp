// Starting a program that must outlive this one: in a session of its own, away from our terminal
// and process group, with its standard streams on /dev/null.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"

namespace platform {

// Starts `program` (a path; no PATH search, no command interpreter) with `args`, each passed as one
// argument, in a new session; not waited for and never left behind as a zombie. Gives the system's
// error text when the program could not be started.
base::Status start_in_own_session(const std::string& program, const std::vector<std::string>& args);

}  // namespace platform
