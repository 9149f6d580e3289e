#include "node/role_queries.h"

#include <unistd.h>

#include <string>

#include "platform/paths.h"

extern "C" int DYOIsInstalling(void) {
  const std::string flag = dyo::RootPath("/tmp/.dyo.is.installing");
  return access(flag.c_str(), F_OK) == 0 ? 1 : 0;
}
