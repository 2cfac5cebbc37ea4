// This process's children, read from the process table: how the integration tests find a
// child that the code under test forked, and see it end, without asking that code.
#pragma once

#include <sys/types.h>

#include <set>

namespace kamdol::testing {

// The children of this process not yet collected, running or ended (zombies): each
// /proc/<pid>/stat that names this process as the parent.
std::set<pid_t> childProcesses();

// The one child that `before` (an earlier childProcesses()) did not have; a failed test and
// 0 when there is none, or more than one.
pid_t newChild(const std::set<pid_t>& before);

// Whether process `pid` runs no more: gone, or a zombie not yet collected.
bool ended(pid_t pid);

}  // namespace kamdol::testing
