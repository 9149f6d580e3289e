// The string list behind the C handle KLIBC_SZLIST: an ordered, growable
// list of copied strings indexed from 0.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dyo {

// The pieces of `text` between `sep` characters, empty pieces included; none
// for an empty text.
std::vector<std::string> SplitText(std::string_view text, char sep = ',');

// The pieces joined with `sep` between them: the inverse of SplitText.
std::string JoinText(const std::vector<std::string>& pieces, char sep = ',');

}  // namespace dyo

struct KLIBC_SZLIST {
  std::vector<std::string> items;
};
