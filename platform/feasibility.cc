// Running tasks of the simulated node, read from its task file.
#include "platform/feasibility.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/log.h"
#include "platform/paths.h"

namespace dyo::feasibility {
namespace {

// {"task":"<name>"}, with the characters JSON does not allow in a string
// escaped.
std::string Describe(std::string_view name) {
  std::string out = "{\"task\":\"";
  for (const char c : name) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"}";
}

// Strips spaces, tabs and carriage returns from both ends, so lines ending in CRLF or padded with
// blanks still give a clean class and task.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

int RunningTasks(int task_class, std::vector<std::string>* tasks) {
  // Only classes 1 and 2 exist; the check comes before the file is opened, so a bad call never
  // touches `tasks`.
  if (tasks == nullptr || (task_class != 1 && task_class != 2)) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  const std::string path = RootPath(kTasksFile);
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    // A missing file is success with nothing appended, since no task runs.
    if (errno == ENOENT) return 0;
    DYO_ERR("Failed to read the running tasks %s: %s", path.c_str(), std::strerror(errno));
    return -1;
  }
  std::string content;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) content.append(buf, n);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    DYO_ERR("Failed to read the running tasks %s", path.c_str());
    return -1;
  }
  // Matches are gathered here and appended only after every line has parsed, so a bad line
  // anywhere leaves `tasks` unchanged.
  std::vector<std::string> found;
  std::string_view rest = content;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // A last line without a newline is still parsed; npos ends the loop after it.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const std::string_view text = Trim(line);
    if (text.empty()) continue;
    const size_t gap = text.find_first_of(" \t");
    const std::string_view cls = text.substr(0, gap);
    // The class is the text before the first space or tab, and it must be exactly "1" or "2": a
    // line such as "12 x" or "x" fails the whole check, even when another class was asked for.
    if (cls != "1" && cls != "2") {
      DYO_ERR("Bad task line in %s: %.*s", path.c_str(), static_cast<int>(text.size()), text.data());
      return -1;
    }
    if (cls[0] - '0' != task_class) continue;
    // A line holding only "1" gives an empty task, described as {"task":""}.
    const std::string_view task = gap == std::string_view::npos ? std::string_view{} : Trim(text.substr(gap));
    // A task that starts with '{' is kept as written; for example "2 backup" becomes
    // {"task":"backup"}.
    found.push_back(!task.empty() && task.front() == '{' ? std::string(task) : Describe(task));
  }
  tasks->insert(tasks->end(), found.begin(), found.end());
  return 0;
}

}  // namespace dyo::feasibility
