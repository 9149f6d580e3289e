/*
 * Runs a program given by absolute path in a forked child, either waiting for it (Exec) or leaving
 * it to run on its own (ExecDetached). Prepare builds the argv and an environment of the parent's
 * variables plus extra_env before the fork, so the child does little between fork and exec. Each
 * run has a close-on-exec pipe on which the child writes its errno only when execve fails, which
 * lets the parent tell an exec failure from the program's own exit. With a time limit, the child
 * leads its own process group, and WaitBounded collects output and watches for the child's end,
 * killing the whole group at the deadline. Output is kept up to output_limit.
 */
#include "platform/exec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace dyo {
namespace {

// The strings own the text that the char* vectors point into, so argv and envp stay valid only
// while this object lives and is not modified.
struct PreparedArgs {
  std::string program;
  std::vector<std::string> args;
  std::vector<char*> argv;
  std::vector<std::string> env_store;
  std::vector<char*> envp;
};

// Both argv[0] and any replacement program must be absolute paths. options.program replaces only
// the file to execute, while argv[0] is still passed as given.
bool Prepare(const std::vector<std::string>& argv, const ExecOptions& options, PreparedArgs* out) {
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
    DYO_ERR("Refused to run a program without an absolute path");
    return false;
  }
  const std::string& file = options.program.empty() ? argv[0] : options.program;
  if (file[0] != '/') {
    DYO_ERR("Refused to run a program without an absolute path");
    return false;
  }
  // With resolve_in_root, the file is looked up below the root that RootPath maps to.
  out->program = options.resolve_in_root ? RootPath(file) : file;
  out->args = argv;
  for (auto& a : out->args) out->argv.push_back(a.data());
  out->argv.push_back(nullptr);
  // The parent's environment comes first, then extra_env appended after it.
  for (char** e = environ; *e != nullptr; ++e) out->env_store.emplace_back(*e);
  for (const auto& e : options.extra_env) out->env_store.push_back(e);
  for (auto& e : out->env_store) out->envp.push_back(e.data());
  out->envp.push_back(nullptr);
  return true;
}

// In the child: wire stdout/stderr, exec, report the exec errno on `err_fd`.
[[noreturn]] void ChildExec(const PreparedArgs& p, int out_fd, int err_fd, bool with_stderr = true) {
  // SIGPIPE goes back to its default action so the new program does not inherit an ignored
  // disposition from the parent.
  signal(SIGPIPE, SIG_DFL);
  if (out_fd >= 0) {
    dup2(out_fd, STDOUT_FILENO);
    if (with_stderr) dup2(out_fd, STDERR_FILENO);
  }
  // On success nothing below runs. The close-on-exec error pipe closes, which the parent reads as
  // "no error".
  execve(p.program.c_str(), p.argv.data(), p.envp.data());
  const int e = errno;
  ssize_t ignored = write(err_fd, &e, sizeof e);
  (void)ignored;
  // 127 is reached only when execve failed, after its errno was reported on the pipe.
  _exit(127);
}

// Reads the exec-error pipe: true when the child reported an exec failure.
bool ExecFailed(int fd, int* err) {
  ssize_t n;
  do {
    n = read(fd, err, sizeof *err);
  } while (n < 0 && errno == EINTR);
  // Only a full errno counts as a failure; end of file, meaning the pipe closed at the exec,
  // returns false.
  return n == static_cast<ssize_t>(sizeof *err);
}

void Keep(const ExecOptions& options, const char* buf, size_t n, ExecResult* r) {
  // room is what is left below output_limit, never negative. With a limit of 10, 8 bytes kept and
  // 5 arriving, 2 are appended and output_cut is set.
  const size_t room = options.output_limit - std::min(options.output_limit, r->output.size());
  if (n > room) r->output_cut = true;
  r->output.append(buf, std::min(room, n));
}

// The time-limited wait: reads the output until its end and watches the
// child through a pidfd, without reaping it, so its process group stays
// reserved until the kill. True when the child ended and the output closed
// within `limit`; false after the group was killed at the bound.
bool WaitBounded(pid_t pid, int out_fd, const ExecOptions& options, ExecResult* r) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(options.time_limit);
  // If pidfd_open fails, the fd is invalid; poll then ignores that entry, and the 10 ms wait below
  // takes over.
  const UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  bool out_open = out_fd >= 0, exited = false;
  while (out_open || !exited) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    // Sources already finished get fd -1 so poll skips them.
    pollfd fds[2] = {{out_open ? out_fd : -1, POLLIN, 0}, {exited ? -1 : pidfd.get(), POLLIN, 0}};
    // Without a pidfd the child's end is looked for at least every 10 ms.
    const int wait_ms =
        static_cast<int>(std::min<long long>(left.count(), pidfd.valid() ? left.count() : 10));
    // A signal interruption just repeats the loop; any other poll error ends the wait and leads to
    // the kill below.
    const int n = poll(fds, 2, wait_ms);
    if (n < 0 && errno != EINTR) break;
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buf[4096];
      const ssize_t got = read(out_fd, buf, sizeof buf);
      if (got > 0) Keep(options, buf, static_cast<size_t>(got), r);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) out_open = false;
    }
    if (!exited) {
      siginfo_t info{};
      // WNOWAIT leaves the child unreaped, so its pid, and with it the process group id used by
      // kill, cannot be reused yet.
      exited = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid;
    }
  }
  if (out_open || !exited) {
    // The negative pid targets the child's group, so programs it started die with it. The final
    // waitpid in Exec then reaps the child.
    kill(-pid, SIGKILL);
    r->timed_out = true;
    DYO_ERR("Killed the process group of pid %d: still running after %.1f s", static_cast<int>(pid),
            options.time_limit.count());
    return false;
  }
  return true;
}

}  // namespace

int Exec(const std::vector<std::string>& argv, ExecResult* result, const ExecOptions& options) {
  ExecResult local;
  ExecResult& r = result != nullptr ? *result : local;
  // The result is reset even when the call later fails, so callers never see stale values. Without
  // a result pointer, a local one is used.
  r = ExecResult{};
  PreparedArgs p;
  if (!Prepare(argv, options, &p)) return -1;

  int err_pipe[2];
  // The error pipe is close-on-exec, so the child's copy closes by itself when the exec succeeds.
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return -1;
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);
  UniqueFd out_read, out_write;
  if (options.capture_output) {
    int out_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return -1;
    out_read.reset(out_pipe[0]);
    out_write.reset(out_pipe[1]);
  }
  const pid_t pid = fork();
  if (pid < 0) {
    DYO_ERR("Failed to fork for %s: %m", p.program.c_str());
    return -1;
  }
  // A time limit of zero or less means waiting without bound.
  const bool bounded = options.time_limit.count() > 0;
  if (pid == 0) {
    // Both sides set the group, so it exists before either goes on.
    if (bounded) setpgid(0, 0);
    ChildExec(p, out_write.get(), err_write.get(), options.capture_stderr);
  }
  // Both sides set the group, so it exists before either goes on.
  if (bounded) setpgid(pid, pid);
  // The parent must drop its write ends, or reads would never see end of file.
  err_write.reset();
  out_write.reset();
  int exec_errno = 0;
  bool failed_exec = false;
  if (bounded) {
    // The exec-error pipe closes at the exec (or carries its error) at once.
    failed_exec = ExecFailed(err_read.get(), &exec_errno);
    // Reading the error pipe first blocks only until the exec happens or fails, so a failed exec
    // skips the bounded wait.
    if (!failed_exec) WaitBounded(pid, out_read.get(), options, &r);
  } else if (out_read.valid()) {
    char buf[4096];
    for (;;) {
      const ssize_t n = read(out_read.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      Keep(options, buf, static_cast<size_t>(n), &r);
    }
  }
  // Checked after the output is drained, once the exec has surely happened or failed.
  if (!bounded) failed_exec = ExecFailed(err_read.get(), &exec_errno);
  int status = 0;
  // Also reaps a child killed at the deadline. A waitpid error other than an interrupt fails the
  // call.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (r.timed_out) return -1;
  if (failed_exec) {
    errno = exec_errno;
    DYO_ERR("Failed to execute %s: %m", p.program.c_str());
    return -1;
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.term_signal = WTERMSIG(status);
  // Only a normal exit with code 0 counts as success.
  return r.exit_code == 0 ? 0 : -1;
}

int ExecDetached(const std::vector<std::string>& argv, const ExecOptions& options) {
  PreparedArgs p;
  if (!Prepare(argv, options, &p)) return -1;
  int err_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return -1;
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);
  const pid_t pid = fork();
  if (pid < 0) {
    DYO_ERR("Failed to fork for %s: %m", p.program.c_str());
    return -1;
  }
  if (pid == 0) {
    // Intermediate child: new session, then a grandchild that init adopts.
    setsid();
    const pid_t grandchild = fork();
    if (grandchild < 0) {
      const int e = errno;
      ssize_t ignored = write(err_write.get(), &e, sizeof e);
      (void)ignored;
      _exit(127);
    }
    if (grandchild == 0) {
      const int devnull = open("/dev/null", O_RDWR);
      // Stdin comes from /dev/null. With out_fd -1, stdout and stderr stay as inherited.
      if (devnull >= 0) dup2(devnull, STDIN_FILENO);
      ChildExec(p, -1, err_write.get());
    }
    // The intermediate child exits at once, so the waitpid below returns quickly.
    _exit(0);
  }
  err_write.reset();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int exec_errno = 0;
  // This read waits until the grandchild's exec closes the pipe or reports its errno. A fork
  // failure in the intermediate child is reported the same way.
  if (ExecFailed(err_read.get(), &exec_errno)) {
    errno = exec_errno;
    DYO_ERR("Failed to execute %s: %m", p.program.c_str());
    return -1;
  }
  return 0;
}

}  // namespace dyo
