/*
 * Words each failure as one line on stderr and gives the exit code that goes with it. The checks
 * return a problem text, empty when nothing is wrong, and build on one another: file_problem runs
 * open_problem, reads the file and passes its bytes to container_problem. component_problem and
 * report_write_failures ask file_problem first, so that a fault in the file itself is named ahead
 * of the message they were given. Text already worded goes to report_problem; a bare kind and
 * detail go to report_failure.
 */
#include "app/errors.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/metadb_impl.h"
#include "psf/psf_container.h"
#include "psf/psf_loader.h"

namespace {
struct wording {
  failure kind;
  const char* text;  // what comes before ": DETAIL" (or "(DETAIL)" for not_psf)
};

// The one table. A kind's detail follows its text after ": ", except not_psf, whose
// detail is put in parentheses.
constexpr wording wordings[] = {
    {failure::cannot_open, "cannot open"},
    {failure::cannot_read, "cannot read"},
    {failure::cannot_write, "cannot write"},
    {failure::not_psf, "not a PSF file"},
    {failure::unsupported, "unsupported"},
    {failure::missing_library, "missing library"},
    {failure::cannot_play, "cannot play"},
    {failure::bad_value, "bad value"},
    {failure::no_component, "cannot load the component"},
    {failure::no_terminal, "no terminal to show the dialog on"},
    {failure::cancelled, "cancelled"},
    {failure::interrupted, "interrupted"},
};
}  // namespace

std::string failure_text(failure kind, const std::string& detail) {
  // Stays as the wording for a kind that has no row in the table.
  std::string text = "failed";
  for (const wording& w : wordings)
    if (w.kind == kind) text = w.text;
  // Tested before bad_value, which returns its detail alone: without a detail that kind still
  // reads "bad value" and not an empty text, which callers would take for no problem.
  if (detail.empty()) return text;
  // A bad value's detail already names the option and the text.
  if (kind == failure::bad_value) return detail;
  if (kind == failure::not_psf) return text + " (" + detail + ")";
  // The detail is set in parentheses here as well, not after a colon.
  if (kind == failure::no_terminal) return text + " (" + detail + ")";
  return text + ": " + detail;
}

int report_failure(const std::string& path, failure kind, const std::string& detail) {
  // The path is joined in before the newlines are replaced, so a file name holding a line break
  // cannot split the message either.
  std::string line = "kelvo: ";
  if (!path.empty()) line += path + ": ";
  line += failure_text(kind, detail);
  // One line whatever the detail holds.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, "%s\n", line.c_str());
  return kind == failure::interrupted ? exit_interrupted : exit_failed;
}

int report_problem(const std::string& path, const std::string& problem) {
  std::string line = "kelvo: " + (path.empty() ? std::string() : path + ": ") + problem;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, "%s\n", line.c_str());
  return exit_failed;
}

std::string open_problem(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes and a dangling one is reported
  // here.
  if (stat(path.c_str(), &st) != 0) return failure_text(failure::cannot_open, std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return failure_text(failure::cannot_open, std::strerror(EISDIR));
  // A FIFO or device: opening it could wait for ever.
  if (!S_ISREG(st.st_mode)) return failure_text(failure::cannot_open, "not a regular file");
  // stat succeeds without read permission, so only a real open shows whether the file can be read.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return failure_text(failure::cannot_open, std::strerror(errno));
  std::fclose(f);
  return {};
}

std::string container_problem(const unsigned char* image, size_t size) {
  uint8_t* program = nullptr;
  uint64_t program_size = 0;
  psf_parse_status status = psf_parse_status::ok;
  psf_tag_table* table = psf_parse_checked(image, size, &program, &program_size, &status);
  // Only the verdict is wanted, so the unpacked program is dropped at once; free accepts the null
  // left by a parse that produced none.
  std::free(program);
  if (table) {
    std::free(table);
    // The parser can return a table for other version bytes too, so the version is checked
    // separately: a byte of 17 gives "unsupported: PSF version byte 17".
    if (image[3] != 1 && image[3] != 2)
      return failure_text(failure::unsupported, "PSF version byte " + std::to_string(image[3]));
    return {};
  }
  // No table came back, so the status says why. An ok status without a table is worded as a bad
  // signature, and no_memory leaves the switch for the ENOMEM text below.
  switch (status) {
    case psf_parse_status::ok:
    case psf_parse_status::bad_magic: return failure_text(failure::not_psf, "bad signature");
    case psf_parse_status::truncated: return failure_text(failure::not_psf, "truncated");
    case psf_parse_status::crc_mismatch: return failure_text(failure::not_psf, "CRC mismatch");
    case psf_parse_status::zlib_error: return failure_text(failure::not_psf, "broken zlib stream");
    case psf_parse_status::no_memory: break;
  }
  return failure_text(failure::cannot_read, std::strerror(ENOMEM));
}

std::string file_problem(const std::string& path) {
  std::string problem = open_problem(path);
  if (!problem.empty()) return problem;
  // As far as the header says the file reaches: a huge tag section is refused, not read.
  void* handle = psf_stdio_ops.open(path.c_str(), "rb");
  if (!handle) return failure_text(failure::cannot_open, std::strerror(errno));
  size_t size = 0;
  uint8_t* image = psf_read_all(&psf_stdio_ops, handle, &size);
  // Saved before the close, which may overwrite errno.
  const int error = errno;
  psf_stdio_ops.close(handle);
  // Must come before the general case below, which words every other failed read as an I/O error.
  if (!image && error == EFBIG) return failure_text(failure::not_psf, "the tag section is larger than 1 MiB");
  if (!image) return failure_text(failure::cannot_read, std::strerror(EIO));
  problem = container_problem(image, size);
  std::free(image);
  return problem;
}

std::string component_problem(const std::string& path, const std::string& message) {
  std::string problem = file_problem(path);
  if (!problem.empty()) return problem;
  // rfind with position 0 can match only at the start, so this is a prefix test; the same words
  // later in the message do not count.
  if (message.rfind("no decoder", 0) == 0) return failure_text(failure::unsupported, message);
  return failure_text(failure::cannot_play, message);
}

int report_usage(const std::string& command, const std::string& message) {
  std::string line = "kelvo: ";
  if (!command.empty()) line += command + ": ";
  line += message;
  // A line break at the end of the message becomes a space here and is then trimmed, so "bad\n"
  // ends as "bad (see kelvo help)" with a single space before the hint.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  while (!line.empty() && line.back() == ' ') line.pop_back();
  line += command.empty() ? " (see kelvo help)" : " (see kelvo help " + command + ")";
  std::fprintf(stderr, "%s\n", line.c_str());
  return exit_usage;
}

std::string bad_time_text(const std::string& text) {
  return "\"" + text + "\" is not a time such as 1:30 or 90.5";
}

// *status is written only when there is a failure, so the caller must set it beforehand.
std::vector<std::pair<std::string, std::string>> report_write_failures(int* status) {
  std::vector<std::pair<std::string, std::string>> failed;
  for (const metadb_store::failure& f : metadb_store_get().take_failures()) {
    std::string problem = file_problem(f.path);
    // The file opens and parses, so the fault lies in the writing and the writer's own message is
    // used.
    if (problem.empty()) problem = failure_text(failure::cannot_write, f.message);
    *status = report_problem(f.path, problem);
    failed.emplace_back(f.path, problem);
  }
  return failed;
}
