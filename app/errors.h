// Every failure the command line reports, worded once. A message is one line on stderr:
// "kelvo: PATH: WORDING" for a file, "kelvo: COMMAND: WORDING (see kelvo help COMMAND)" for a
// command line that does not parse.
#pragma once
#include <string>
#include <utility>
#include <vector>

// Process exit codes.
constexpr int exit_ok = 0;
constexpr int exit_failed = 1;        // a file (or the work on it) failed, or cancelled
constexpr int exit_usage = 2;         // the command line does not parse
constexpr int exit_interrupted = 130; // SIGINT (128 + 2)

enum class failure {
  cannot_open,      // detail: the system's reason ("No such file or directory")
  cannot_read,      // detail: the system's reason
  cannot_write,     // detail: the system's reason
  not_psf,          // detail: why ("bad signature", "truncated", "CRC mismatch", ...)
  unsupported,      // detail: what ("PSF version byte 17")
  missing_library,  // detail: the library's resolved path
  cannot_play,      // detail: why the song would not open or play
  bad_value,        // detail: "--length: \"abc\" is not a time such as 1:30 or 90.5"
  no_component,     // detail: the loader's reason
  no_terminal,      // detail: what to use instead
  cancelled,        // no detail
  interrupted,      // no detail
};

// The wording of kind with its detail: "cannot open: No such file or directory".
std::string failure_text(failure kind, const std::string& detail = {});

// Prints "kelvo: PATH: WORDING" (or "kelvo: WORDING" when path is empty); returns its exit
// code (exit_interrupted for interrupted, exit_failed otherwise).
int report_failure(const std::string& path, failure kind, const std::string& detail = {});

// Prints "kelvo: PATH: PROBLEM" for a wording made by the functions below; returns exit_failed.
int report_problem(const std::string& path, const std::string& problem);

// "cannot open: REASON" for a path that cannot be opened for reading as a regular file
// (directories: "Is a directory"), or the empty string when it can.
std::string open_problem(const std::string& path);

// The not_psf/unsupported wording for a file image that does not parse as a PSF container,
// read from its first bytes: "not a PSF file (bad signature)", "not a PSF file (truncated)",
// "not a PSF file (CRC mismatch)", "not a PSF file (broken zlib stream)",
// "unsupported: PSF version byte N". Empty for an image that does parse.
std::string container_problem(const unsigned char* image, size_t size);

// What stops a song file from being used, worded from the table: open_problem, else the
// container_problem of its bytes ("cannot read: REASON" when reading fails); empty when the
// file opens and parses.
std::string file_problem(const std::string& path);
// Reports each record the host's update service could not save through the component's tag
// writer, worded as file_problem words it or else "cannot write: MESSAGE"; returns them as
// (path, problem) pairs, and exit_failed in *status when there is one.
std::vector<std::pair<std::string, std::string>> report_write_failures(int* status);

// A failure the component reported for path (its own message), worded as the table words it:
// file_problem's wording when that finds the cause, else "cannot play: MESSAGE".
std::string component_problem(const std::string& path, const std::string& message);

// The one-line usage error: "kelvo: COMMAND: MESSAGE (see kelvo help COMMAND)", or
// "kelvo: MESSAGE (see kelvo help)" without a command; returns exit_usage.
int report_usage(const std::string& command, const std::string& message);

// The message of a time option's rejected text: "\"abc\" is not a time such as 1:30 or 90.5".
std::string bad_time_text(const std::string& text);
