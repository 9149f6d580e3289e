// The feasibility library's question "which running tasks would a power-off
// cut": the tasks of one class, each as a JSON description with member
// "task" (a name) or "task_i18n" (a text of the user interface). Class 1
// tasks block a power-off; class 2 tasks are worth telling but do not.
// This implementation reads the node's running tasks from the file
// "/tmp/dyo/sim/blocking_tasks" below the node's root, which the simulated
// chassis or a test writes: one task a line, "<class> <task>", where <task>
// is either a JSON object (taken as it is) or a plain name (described as
// {"task":"<name>"}). Blank lines and lines of another class are skipped.
// A missing file means no task runs; a file that exists but cannot be read,
// or a line that does not start with a class number, fails the check as the
// library does when its service does not answer.
#pragma once

#include <string>
#include <vector>

namespace dyo::feasibility {

inline constexpr char kTasksFile[] = "/tmp/dyo/sim/blocking_tasks";

// Appends the JSON descriptions of the running tasks of `task_class` (1 or 2)
// to `tasks`. 0, or -1 when the check cannot be made (`tasks` unchanged).
int RunningTasks(int task_class, std::vector<std::string>* tasks);

}  // namespace dyo::feasibility
