// File access of the key/value files: whole-file reads and the atomic
// rewrite (temporary file beside the target, synced, owner and mode copied,
// one rename), so a reader sees either the old or the new file, never a part.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace dyo::kv {

// Reads the whole file at `path` into `out`. A file that cannot be opened or
// read (a directory, for instance) records 0x0900 and returns false.
bool ReadWholeFile(const char* path, std::string* out);

// What an edit of the file's text decided.
enum class Edit { kWrite, kKeep };

// Computes the new text from the old one (empty when the file is missing).
using EditFn = std::function<Edit(std::string_view old_text, bool existed, std::string* new_text)>;

// Rewrites `path` through a temporary "path.XXXXXX" in the same directory.
// A missing file (ENOENT) is created when `create` is set and is an error
// (0x0900) otherwise; any other open failure and a directory are errors
// (0x0900). With Edit::kKeep the file is not touched. On every failure the
// temporary file is removed and the old file stays as it was. Returns 0 or
// the error code; it does not record the error (the caller does).
int RewriteFile(const char* path, bool create, const EditFn& edit);

// The writers' form: rewrites `path` (created when missing) with the text
// `edit` makes of the old one, and records the error of a failure. Returns 1
// or -1.
int WriteEdited(const char* path, const std::function<std::string(std::string_view)>& edit);

}  // namespace dyo::kv
