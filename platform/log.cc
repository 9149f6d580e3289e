/*
 * Implements DYOSysLog, which formats a message and sends it to syslog, or appends it to a file
 * when DYO_LOG_FILE is set and not empty. For the file, each message opens the file, prefixes a
 * local timestamp, the program's short name, its pid and the priority word, writes the line, and
 * closes the file again. errno is saved on entry and restored before formatting and again on
 * return.
 */
#include "platform/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

const char* PriorityWord(int priority) {
  // LOG_PRIMASK drops the facility bits, so LOG_USER | LOG_ERR gives "err"; LOG_DEBUG and any
  // other value give "debug".
  switch (priority & LOG_PRIMASK) {
    case LOG_EMERG:
      return "emerg";
    case LOG_ALERT:
      return "alert";
    case LOG_CRIT:
      return "crit";
    case LOG_ERR:
      return "err";
    case LOG_WARNING:
      return "warning";
    case LOG_NOTICE:
      return "notice";
    case LOG_INFO:
      return "info";
    default:
      return "debug";
  }
}

// One write(2) per line on an O_APPEND descriptor, so lines of several
// processes never interleave within a line.
void WriteToFile(const char* path, int priority, const char* text) {
  // O_NOFOLLOW refuses a symbolic link at the path, and a new file is created with mode 0600.
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  char stamp[32] = "";
  const time_t now = time(nullptr);
  struct tm tm {};
  if (localtime_r(&now, &tm) != nullptr) strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  char line[8192];
  int n = snprintf(line, sizeof line, "%s %s[%d]: %s: %s\n", stamp, program_invocation_short_name,
                   static_cast<int>(getpid()), PriorityWord(priority), text);
  if (n < 0) n = 0;
  // When snprintf reports a longer line than fits, the line is cut to 8191 bytes and its last kept
  // byte becomes a newline, so each message still ends one line.
  if (static_cast<size_t>(n) >= sizeof line) {
    n = sizeof line - 1;
    line[n - 1] = '\n';
  }
  ssize_t ignored = write(fd, line, static_cast<size_t>(n));
  (void)ignored;
  close(fd);
}

}  // namespace

extern "C" void DYOSysLog(int priority, const char* format, ...) {
  const int saved_errno = errno;  // keep %m meaningful and errno untouched for the caller
  char text[4096];
  va_list ap;
  va_start(ap, format);
  // Restored just before formatting, so %m expands to the caller's errno.
  errno = saved_errno;
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  const char* file = std::getenv("DYO_LOG_FILE");
  if (file != nullptr && file[0] != '\0') {
    WriteToFile(file, priority, text);
  } else {
    openlog(nullptr, LOG_PID | LOG_CONS, LOG_USER);
    syslog(priority, "%s", text);
  }
  errno = saved_errno;
}
