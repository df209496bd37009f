// The command-line conventions every program of this tree follows, in one place:
//
//   exit status 0   success
//               1   the operation failed (device silent or refusing, a failed download, ...)
//               2   usage error: unknown option, malformed value, missing or unusable file
//             130   interrupted (Ctrl-C) after cleaning up
//
// Errors and notices go to standard error as one line "PROGRAM: what went wrong"; results go
// to standard output. --help shows examples and units, --version the package version.
// Numbers are decimal or 0x-prefixed hexadecimal; a sign or an out-of-range value is a usage
// error rather than something that wraps.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace merovan::cli {

inline constexpr int kSuccess = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;
inline constexpr int kInterrupted = 130;

// Names the program (usage lines show this name, never the path it was started by), adds
// --version, and installs the help formatter. `examples` become the help's last section.
void prepare(CLI::App& app, const std::string& name, const std::string& examples = {});

// The help's last section for a subcommand.
void set_examples(CLI::App& command, const std::string& examples);

// Parses the command line and runs the callbacks. --help and --version print and give 0; a
// usage error prints "NAME: message" and a hint to standard error and gives kUsage; an
// exception that escapes a callback prints "NAME: message" and gives kFailed. Otherwise
// returns `status()`, asked after the parse (the status the callbacks left).
int run(CLI::App& app, int argc, char** argv, const std::function<int()>& status = {});

// A usage error found after parsing, reported the same way: its message, then the hint.
int usage_error(const CLI::App& app, const std::string& message);

// A validator for whole numbers in [min, max], decimal or 0x-hexadecimal. It leaves the value
// in decimal, so the option's conversion never sees octal or a sign.
CLI::Validator number(std::uint64_t min, std::uint64_t max);

// A validator for a file that exists, is a regular file and can be read ("-" too, when it
// stands for standard input).
CLI::Validator readable_file(bool dashForStandardInput = false);

// Empty when the path is a regular file that can be read; otherwise why not ("PATH: no such
// file", "PATH: is a directory, not a file", ...).
std::string file_problem(const std::string& path);

// A validator for a directory that exists.
CLI::Validator existing_directory();

// A validator for text that is not empty.
CLI::Validator non_empty();

// The candidate closest to `word` by edit distance when it is close enough to be a likely
// misspelling (ignoring letter case); empty when none is.
std::string closest(const std::string& word, const std::vector<std::string>& candidates);

// The names of an application's subcommands.
std::vector<std::string> subcommand_names(const CLI::App& app);

}  // namespace merovan::cli
