// Zero-length flag files that signal events between processes (changes to
// the stores, requests to outside services). Paths are absolute machine paths,
// resolved through the root.
#pragma once

namespace dyo::flag {

// Creates the flag when missing (an existing one is left alone). 0 or -1.
int Touch(const char* abs_path);
// Creates the flag anew in a directory others may write to: whatever stands
// at the path is removed (a symlink itself, never its target) and a new empty
// file is created exclusively, without following links. 0 or -1.
int CreateFresh(const char* abs_path);
// True when the flag exists as a regular file.
bool Exists(const char* abs_path);
// Removes the flag; 0 when it is gone (also when it was missing), else -1.
int Remove(const char* abs_path);

}  // namespace dyo::flag
