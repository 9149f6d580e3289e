// The string list behind the C handle KLIBC_SZLIST: an ordered, growable
// list of copied strings indexed from 0.
#pragma once

#include <string>
#include <vector>

struct KLIBC_SZLIST {
  std::vector<std::string> items;
};
