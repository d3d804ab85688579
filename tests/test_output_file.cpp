// guard::write_file, the one way the tools write a named output, over what a
// name can be: it may replace or remove only a regular file it was asked to
// write; a device, a link or a link's target that is no regular file stays.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "guard/output_file.h"
#include "tests/support/run_klimp.h"
#include "tests/support/scratch_entries.h"

namespace {

using scratchentries::Entry;
using scratchentries::Kind;

const char *const content = "written";

// Writes `content`, or fails after writing it when `fail` is set.
std::string write(const std::string &path, bool fail, guard::OutputFile::Name name = guard::OutputFile::Name::follow) {
  return guard::write_file(
      path,
      [fail](std::FILE *f) -> std::string {
        std::fputs(content, f);
        return fail ? "made to fail" : "";
      },
      name);
}

TEST(OutputFile, TouchesOnlyTheRegularFileItWasAskedToWrite) {
  struct Row {
    const char *why;
    std::vector<Entry> made;  // stay as they were, whatever happens
    bool old_file;            // a regular file "old" holding "old" before
    const char *name;         // the output name
    bool fail;
    bool ok;
    const char *old_after;    // what "old" holds after (nullptr: absent)
  };
  const std::vector<Row> rows = {
      {"a new file", {}, false, "old", false, true, content},
      {"a failed new file leaves nothing", {}, false, "old", true, false, nullptr},
      {"a file replaced", {}, true, "old", false, true, content},
      {"a failed write keeps the old file", {}, true, "old", true, false, "old"},
      {"a link: its target written, the link kept", {{"link", Kind::link, "old"}}, true, "link", false, true, content},
      {"a link, failing: target kept whole", {{"link", Kind::link, "old"}}, true, "link", true, false, "old"},
      {"a null device is written into and stays", {{"null", Kind::null_device}}, true, "null", false, true, "old"},
      {"a full device fails and stays", {{"full", Kind::full_device}}, true, "full", false, false, "old"},
      {"a failed write into a device leaves it", {{"null", Kind::null_device}}, true, "null", true, false, "old"},
      {"a link to a device: the device written, both stay",
       {{"full", Kind::full_device}, {"link", Kind::link, "full"}}, true, "link", false, false, "old"},
      {"a folder is refused and stays", {{"dir", Kind::folder}}, true, "dir", false, false, "old"},
  };
  for (const Row &r : rows) {
    if (scratchentries::needs_root(r.made) && geteuid() != 0) {
      std::printf("skipped \"%s\": device nodes need root\n", r.why);
      continue;
    }
    runklimp::Scratch s;
    ASSERT_TRUE(s.ok());
    if (r.old_file) {
      ASSERT_TRUE(s.write("old", {'o', 'l', 'd'}));
    }
    for (const Entry &e : r.made) ASSERT_TRUE(scratchentries::make(s, e)) << r.why;
    const std::string why = write(s.path(r.name), r.fail);
    EXPECT_EQ(why.empty(), r.ok) << r.why << ": " << why;
    for (const Entry &e : r.made) EXPECT_TRUE(scratchentries::still_there(s, e)) << r.why << ": " << e.name;
    struct stat st;
    if (r.old_after == nullptr) {
      EXPECT_NE(lstat(s.path("old").c_str(), &st), 0) << r.why;
    } else {
      const runklimp::Bytes got = s.read("old");
      EXPECT_EQ(std::string(got.begin(), got.end()), r.old_after) << r.why;
    }
    // No temporary file is left beside it.
    for (const auto &entry : std::filesystem::directory_iterator(s.dir()))
      EXPECT_NE(entry.path().filename().string()[0], '.') << r.why << ": left " << entry.path().filename();
  }
}

}  // namespace
