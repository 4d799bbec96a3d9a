// The README's command examples, run as written in a folder with the demo song: each must
// succeed and print the lines shown under it.
#include "host_fixture.h"
#include "songs_files.h"

using namespace host_test;

namespace {
struct example {
  std::string args;                   // after "kelvo "
  std::vector<std::string> expected;  // each somewhere in stdout
};

// "    $ kelvo ARGS" lines, with the indented lines under them.
std::vector<example> readme_examples() {
  std::vector<example> out;
  std::istringstream lines(read_file(std::string(KELVO_SOURCE_DIR) + "/README.md"));
  const std::string prompt = "    $ kelvo ";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prompt, 0) == 0) {
      out.push_back({line.substr(prompt.size()), {}});
    } else if (!out.empty() && line.rfind("    ", 0) == 0 && line.size() > 4) {
      out.back().expected.push_back(line.substr(line.find_first_not_of(' ')));
    } else if (!out.empty() && !out.back().args.empty()) {
      out.push_back({"", {}});  // the block ended: lines below belong to no example
    }
  }
  std::vector<example> examples;
  for (example& e : out)
    if (!e.args.empty()) examples.push_back(std::move(e));
  return examples;
}

TEST(Readme, ExamplesRunAsWritten) {
  SONGS_REQUIRED();
  std::vector<example> examples = readme_examples();
  ASSERT_GT(examples.size(), 10u);
  temp_dir dir;
  for (const char* song : {"cold_start.minipsf", "kelvo_driver.psflib", "driver.exe"})
    write_file(dir.file(song), read_file(songs_dir() + "/" + song));
  for (const example& e : examples) {
    SCOPED_TRACE("kelvo " + e.args);
    run_result r = run_kelvo(dir, e.args + " </dev/null");
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& want : e.expected) EXPECT_NE(r.out.find(want), std::string::npos) << want << " in\n" << r.out;
  }
}
}  // namespace
