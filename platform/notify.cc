// The notification spool: one file per notification, renamed into place.
#include "platform/notify.h"

#include <fcntl.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace {

using JsonPtr = std::unique_ptr<json_object, decltype(&json_object_put)>;

// Counts the notifications this process spools. Its value goes into each file name, so two records
// made by one process in the same nanosecond still get different names.
std::atomic<unsigned> g_sequence{0};

// Builds one record line: the current time in epoch seconds, the tag, and every hash entry as a
// string parameter, ending in a newline. An empty result means a JSON object could not be made or
// printed, because a successful result is never empty.
std::string Record(const char* mailTag, const KLIBC_SZ_HASH* hash) {
  const JsonPtr obj(json_object_new_object(), &json_object_put);
  json_object* params = json_object_new_object();
  // Until params is added to obj it must be freed by hand. Once added, obj owns it.
  if (!obj || params == nullptr) {
    json_object_put(params);
    return {};
  }
  json_object_object_add(obj.get(), "time", json_object_new_int64(static_cast<int64_t>(std::time(nullptr))));
  json_object_object_add(obj.get(), "mail_tag", json_object_new_string(mailTag));
  for (const auto& [key, value] : dyo::SzHashEntries(hash)) {
    // Each value is added with its length, so a NUL byte inside it does not cut it short.
    json_object_object_add(params, key.c_str(),
                           json_object_new_string_len(value.data(), static_cast<int>(value.size())));
  }
  json_object_object_add(obj.get(), "params", params);
  // The output has no spaces or indentation, and '/' is not escaped.
  const char* text =
      json_object_to_json_string_ext(obj.get(), JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
  return text == nullptr ? std::string() : std::string(text) + "\n";
}

// The spool directory, created when missing; empty when it is not a directory.
std::string SpoolDir() {
  const std::string dir = dyo::RootPath(KIVO_NOTIFY_SPOOL_DIR);
  struct stat st {};
  // Only a missing directory is created. A creation error is ignored because the next stat
  // decides.
  if (stat(dir.c_str(), &st) != 0 && errno == ENOENT) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
  }
  // A path that still fails stat, or is not a directory, gives an empty result, and Spool gives
  // up.
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    KLIB_LOG(LOG_ERR, "Notification spool %s is not a directory", dir.c_str());
    return {};
  }
  return dir;
}

bool WriteWhole(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes sets EIO, so the log in Spool shows a real reason instead of a
    // leftover errno.
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Spools one notification; a null `hash` gives it no parameters.
int Spool(const char* mailTag, const KLIBC_SZ_HASH* hash) {
  const std::string record = Record(mailTag, hash);
  if (record.empty()) {
    KLIB_LOG(LOG_ERR, "Failed to build notification %s", mailTag);
    return -1;
  }
  const std::string dir = SpoolDir();
  if (dir.empty()) return -1;

  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // For example, "<ns>-4321-7" for pid 4321 and sequence value 7.
  const std::string name =
      std::to_string(ns) + "-" + std::to_string(getpid()) + "-" + std::to_string(g_sequence++);
  // The temporary name starts with a dot and ends in .tmp, so a reader looking for .json files
  // never picks up a half-written record.
  const std::string temp = dir + "/." + name + ".tmp";
  const std::string final_path = dir + "/" + name + ".json";

  // O_EXCL makes a name clash fail instead of overwriting another record.
  dyo::UniqueFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd.valid()) {
    KLIB_LOG(LOG_ERR, "Failed to create %s: %s", temp.c_str(), std::strerror(errno));
    return -1;
  }
  // Every failure after the temporary file exists removes it, so no partial file stays behind.
  const auto fail = [&](const char* step) {
    KLIB_LOG(LOG_ERR, "Failed to %s notification %s in %s: %s", step, mailTag, dir.c_str(),
             std::strerror(errno));
    unlink(temp.c_str());
    return -1;
  };
  if (!WriteWhole(fd.get(), record)) return fail("write");
  // release hands the descriptor over, so it is closed only once, here, where a close error can
  // still fail the spool.
  if (close(fd.release()) != 0) return fail("close");
  // A rename within one directory makes the finished record appear under its .json name in one
  // step.
  if (rename(temp.c_str(), final_path.c_str()) != 0) return fail("rename");
  return 0;
}

}  // namespace

extern "C" int KIVOSysNotifySendNotifiction(const char* mailTag, const KLIBC_SZ_HASH* hash) {
  // This entry point requires parameters, while the Ex form accepts a null hash.
  if (mailTag == nullptr || hash == nullptr) {
    KLIB_LOG(LOG_ERR, "Notification without mail tag or parameters");
    return -1;
  }
  return Spool(mailTag, hash);
}

extern "C" int KIVOSysNotifySendNotifictionEx(const char* mailTag, const KLIBC_SZ_HASH* hash,
                                              int /*options*/) {
  // options is ignored, and only a missing tag is refused.
  if (mailTag == nullptr) {
    KLIB_LOG(LOG_ERR, "Notification without mail tag");
    return -1;
  }
  return Spool(mailTag, hash);
}
