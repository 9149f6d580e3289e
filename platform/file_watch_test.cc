/*
 * Tests FileWatch in a temporary root by changing files and checking what the next Changed call
 * reports. The first test drives a single watch through a table of steps in order, so each
 * expectation depends on the state the earlier steps left, including the new watch after the
 * directory is replaced. The second test starts with no directory: setting up the watch fails, and
 * every call reports true until the directory exists.
 */
#include "platform/file_watch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/testing/temp_root.h"

namespace dyo {
namespace {

// One watch over a sequence of changes in the file's directory, each with
// whether the next look must report the file as (possibly) changed.
TEST(FileWatch, ReportsEveryChangeOfTheFileAndNoneOfItsNeighbours) {
  testing::TempRoot root;
  root.WriteFile("/tmp/dyo/ha.status", "a=\"1\"\n");
  const std::string dir = root.Path("/tmp/dyo"), path = root.Path("/tmp/dyo/ha.status");
  // As the stores write: a temporary file beside it, renamed over it.
  const auto replace = [&](const char* text) {
    root.WriteFile("/tmp/dyo/ha.status.Xy12Ab", text);
    // Renaming over the file raises IN_MOVED_TO with the watched name, the way the stores replace
    // it.
    ASSERT_EQ(std::rename((path + ".Xy12Ab").c_str(), path.c_str()), 0);
  };
  FileWatch watch(path);
  struct Step {
    const char* what;
    std::function<void()> act;
    bool changed;
  } const steps[] = {
      {"first look", [] {}, true},
      {"nothing", [] {}, false},
      {"another file written", [&] { root.WriteFile("/tmp/dyo/.dyo.status.changed", ""); }, false},
      {"the file read", [&] { root.ReadFile("/tmp/dyo/ha.status"); }, false},
      {"replaced by a rename", [&] { replace("a=\"2\"\n"); }, true},
      {"nothing after the rename", [] {}, false},
      {"written in place", [&] { std::ofstream(path, std::ios::app) << "b=\"1\"\n"; }, true},
      {"removed", [&] { std::filesystem::remove(path); }, true},
      {"created", [&] { root.WriteFile("/tmp/dyo/ha.status", "a=\"3\"\n"); }, true},
      {"directory removed and made again",
       [&] {
         // Removing the directory drops the watch, so this step's call returns true and disarms;
         // the following "first look" step sets up a watch on the new directory and also returns
         // true.
         std::filesystem::remove_all(dir);
         root.WriteFile("/tmp/dyo/ha.status", "a=\"4\"\n");
       },
       true},
      {"first look at the new directory", [] {}, true},
      {"nothing in the new directory", [] {}, false},
      {"replaced in the new directory", [&] { replace("a=\"5\"\n"); }, true},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_EQ(watch.Changed(), step.changed) << step.what;
  }
}

TEST(FileWatch, AMissingDirectoryReadsAsChangedUntilItExists) {
  testing::TempRoot root;
  FileWatch watch(root.Path("/tmp/dyo/ha.status"));
  EXPECT_TRUE(watch.Changed());
  EXPECT_TRUE(watch.Changed());
  root.WriteFile("/tmp/dyo/ha.status", "a=\"1\"\n");
  // This call sets up the watch on the directory that now exists and reports true like a first
  // look; the next call sees no events.
  EXPECT_TRUE(watch.Changed());  // set up now
  EXPECT_FALSE(watch.Changed());
}

}  // namespace
}  // namespace dyo
