// Fuzzes the crash record parser, the grouping of parts into dumps and the
// kind and dump-time checks of the writer. Input: a file name line, then the
// record file's contents.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "pstore/dump_list.h"
#include "pstore/record_parser.h"
#include "pstore/record_writer.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "broken: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("DYO_LOG_FILE", "/dev/null", 1);  // parse failures are logged
  setenv("TZ", "CST-8", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nl = input.find('\n');
  const std::string_view name = input.substr(0, nl);
  const std::string_view content = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

  using namespace dyo::pstore;
  DumpPart part;
  if (!ParseRecord(name, content, &part)) return 0;
  Check(strnlen(part.header, sizeof part.header) <= kHeaderLen, "header terminated within its field");
  if (const auto kind = DumpKind(part.header)) {
    Check(!kind->empty() &&
              kind->find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-") == std::string::npos,
          "kind is a safe file name");
  }
  int64_t seconds = 0;
  DumpTimeFromName(part.file_name, &seconds);

  DumpList list;
  DumpPart again = part;
  list.Add(std::move(part));
  list.Add(std::move(again));
  Check(list.dumps().size() == 1 && list.dumps().front().parts.size() == 2, "equal parts share a dump");
  return 0;
}
