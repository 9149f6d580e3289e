// Unpacking a gzip tar that came from outside this process: the members are
// listed first and only regular files with plain names (no directory part,
// no link, no device) of bounded size are accepted; extraction goes into a
// directory of the caller's and the result is checked again on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dyo::archive {

struct Member {
  std::string name;
  uint64_t size = 0;
};

// The members of `archive` (a real path) when every one is a regular file
// with a plain name, at most `max_member` bytes, and there are at most
// `max_members` of them, none twice. nullopt (logged) otherwise.
std::optional<std::vector<Member>> ListPlainMembers(const std::string& archive, uint64_t max_member,
                                                    size_t max_members);

// Extracts `names` from `archive` into the existing directory `dir` (both
// real paths), then checks that `dir` holds exactly those names, each a
// regular file with one link, owned by this user. False (logged) otherwise;
// `dir` may then hold partial files the caller removes.
bool ExtractPlainMembers(const std::string& archive, const std::string& dir,
                         const std::vector<std::string>& names);

// Whether `name` is a plain file name: not empty, no '/', not "." or "..".
bool IsPlainName(const std::string& name);

}  // namespace dyo::archive
