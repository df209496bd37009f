/*
 * Sets up CLI11 command trees and runs them, turning every parse outcome into an exit status and a
 * one-line hint on standard error. `prepare` gives an app its name, help formatter, help and
 * version flags and examples, and it should be called before `run`. `run` first checks a
 * subcommand word itself, then parses. It maps help, version, unknown options and other parse
 * errors to `kSuccess` or `kUsage` with a message, and calls the caller's status function only
 * after a clean parse. Misspellings are caught by matching against the known names with a
 * case-blind edit distance. The validators give an empty description, so help shows only an
 * option's type name.
 */
#include "command_line.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace merovan::cli {
namespace {

// Help without the parser's own notation: an option shows the name of its value (PORT, MS,
// FILE) and nothing of the validators behind it; defaults and ranges are in the descriptions.
class Formatter : public CLI::Formatter {
 public:
  // An explicit option text wins outright. Flags, whose type size is 0, show nothing after their
  // names. Others show the type name, then " ..." when they take any number of values, then
  // "(required)".
  std::string make_option_opts(const CLI::Option* opt) const override {
    std::string out;
    if (!opt->get_option_text().empty()) return " " + opt->get_option_text();
    if (opt->get_type_size() != 0) {
      // Every validator of this tree has an empty description, so this is the name alone.
      const std::string name = opt->get_type_name();
      if (!name.empty()) out += " " + name;
      if (opt->get_expected_max() == CLI::detail::expected_max_vector_size) out += " ...";
      if (opt->get_required()) out += " (required)";
    }
    return out;
  }
};

// Levenshtein distance, letter case ignored.
std::size_t distance(const std::string& a, const std::string& b) {
  // Keeps one row of the edit-distance table and the old diagonal cell, so memory is O(|b|).
  // Transpositions cost 2: "sned" against "send" gives 2.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The subcommand that was being parsed when the parse stopped ("merovan send"), for the hint.
const CLI::App* deepest(const CLI::App& app, std::string& path) {
  // Follows the first parsed subcommand at each level and appends each name to `path`, so a parse
  // of "merovan send ..." yields the `send` app and "merovan send".
  const CLI::App* current = &app;
  path = app.get_name();
  for (;;) {
    const auto parsed = current->get_subcommands();
    if (parsed.empty()) return current;
    current = parsed.front();
    path += " " + current->get_name();
  }
}

// Long names get "--" and short names get "-", so they compare directly with what the user typed.
std::vector<std::string> option_names(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    for (const auto& name : option->get_lnames()) names.push_back("--" + name);
    for (const auto& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

// Every usage error goes through here, so each one names the deepest command, points to its --help
// and ends with `kUsage`.
int report_usage(const CLI::App& app, const std::string& message) {
  std::string path;
  deepest(app, path);
  std::cerr << path << ": " << message << "\n"
            << "Try '" << path << " --help' for more information.\n";
  return kUsage;
}

}  // namespace

void prepare(CLI::App& app, const std::string& name, const std::string& examples) {
  app.name(name);
  app.formatter(std::make_shared<Formatter>());
  app.get_formatter()->column_width(34);
  // The version text is the app name followed by the build's package version, and `run` prints it
  // as is.
  app.set_version_flag("--version", name + " " MEROVAN_PACKAGE_VERSION,
                       "print the program's version and exit");
  app.set_help_flag("-h,--help", "print this help and exit");
  if (!examples.empty()) set_examples(app, examples);
}

void set_examples(CLI::App& command, const std::string& examples) {
  command.footer("Examples:\n" + examples);
}

int usage_error(const CLI::App& app, const std::string& message) {
  return report_usage(app, message);
}

// The pre-check runs only when the app has subcommands and the first argument is not option-like.
// With names {"send"}, "snd" is 1 away from "send", and 1 is allowed for a 3-letter word, so the
// hint is "did you mean 'send'?". "sedn" is 2 away, so it gets no suggestion.
int run(CLI::App& app, int argc, char** argv, const std::function<int()>& status) {
  // A misspelt subcommand is met before the parser would only call it unexpected.
  if (!app.get_subcommands({}).empty() && argc > 1 && argv[1][0] != '-') {
    const std::string word = argv[1];
    const auto names = subcommand_names(app);
    if (std::find(names.begin(), names.end(), word) == names.end()) {
      const std::string suggestion = closest(word, names);
      return report_usage(app, "'" + word + "' is not a " + app.get_name() + " command" +
                                   (suggestion.empty() ? "" : "; did you mean '" + suggestion + "'?"));
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << "\n";
    return kSuccess;
  } catch (const CLI::ExtrasError& e) {
    std::string path;
    const CLI::App* current = deepest(app, path);
    for (const std::string& extra : current->remaining()) {
      if (extra.size() < 2 || extra[0] != '-') continue;
      const std::string name = extra.substr(0, extra.find('='));
      const std::string suggestion = closest(name, option_names(*current));
      if (!suggestion.empty())
        return report_usage(app, "unknown option " + name + "; did you mean " + suggestion + "?");
      return report_usage(app, "unknown option " + name);
    }
    return report_usage(app, e.what());
  } catch (const CLI::ParseError& e) {
    return report_usage(app, e.what());
  } catch (const std::exception& e) {
    std::cerr << app.get_name() << ": " << e.what() << "\n";
    return kFailed;
  }
  return status ? status() : kSuccess;
}

// The accepted forms are plain decimal digits or "0x"/"0X" followed by hex digits, with no sign or
// spaces. A lone "0x" is not hex, because its length is not above 2, and it fails as decimal. The
// check before each step keeps parsed*base+digit within UINT64_MAX. On success the value is
// rewritten in decimal, so "0x10" reaches the option as "16". `min` and `max` are both inclusive.
CLI::Validator number(std::uint64_t min, std::uint64_t max) {
  return CLI::Validator(
      [min, max](std::string& value) -> std::string {
        const bool hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
        const std::string digits = hex ? value.substr(2) : value;
        const auto valid = [hex](char c) {
          return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                     : std::isdigit(static_cast<unsigned char>(c)) != 0;
        };
        const std::string range =
            "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), valid))
          return "'" + value + "' is not " + range;
        std::uint64_t parsed = 0;
        for (char c : digits) {
          const unsigned digit = std::isdigit(static_cast<unsigned char>(c)) != 0
                                     ? static_cast<unsigned>(c - '0')
                                     : static_cast<unsigned>(std::tolower(c) - 'a' + 10);
          const unsigned base = hex ? 16 : 10;
          if (parsed > (UINT64_MAX - digit) / base) return "'" + value + "' is not " + range;
          parsed = parsed * base + digit;
        }
        if (parsed < min || parsed > max) return "'" + value + "' is not " + range;
        value = std::to_string(parsed);
        return {};
      },
      "");
}

// Uses the `error_code` overload so a bad path gives an error status and not an exception, and
// such a status counts as "no such file". The checks run from broad to narrow: existence, then
// directory, then regular file, then an actual open for reading. An empty result means the file is
// usable.
std::string file_problem(const std::string& path) {
  if (path.empty()) return "an empty file name";
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) return path + ": no such file";
  if (std::filesystem::is_directory(status)) return path + ": is a directory, not a file";
  if (!std::filesystem::is_regular_file(status)) return path + ": not a regular file";
  if (!std::ifstream(path, std::ios::binary)) return path + ": cannot be read";
  return {};
}

CLI::Validator readable_file(bool dashForStandardInput) {
  return CLI::Validator(
      [dashForStandardInput](std::string& value) -> std::string {
        // "-" is accepted unchecked only when the caller allows standard input. Otherwise it is
        // checked as a file named "-".
        if (value == "-" && dashForStandardInput) return {};
        return file_problem(value);
      },
      "");
}

CLI::Validator existing_directory() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        if (value.empty()) return "an empty directory name";
        std::error_code ec;
        const auto status = std::filesystem::status(value, ec);
        if (!std::filesystem::exists(status)) return value + ": no such directory";
        if (!std::filesystem::is_directory(status)) return value + ": not a directory";
        return {};
      },
      "");
}

CLI::Validator non_empty() {
  return CLI::Validator(
      [](std::string& value) -> std::string { return value.empty() ? "an empty value" : ""; }, "");
}

// A strict `<` keeps the first of any equally close candidates. With no candidates the distance
// stays SIZE_MAX, so the result is empty.
std::string closest(const std::string& word, const std::vector<std::string>& candidates) {
  std::string best;
  std::size_t bestDistance = SIZE_MAX;
  for (const auto& candidate : candidates) {
    const std::size_t d = distance(word, candidate);
    if (d < bestDistance) {
      best = candidate;
      bestDistance = d;
    }
  }
  // Close enough: a third of the word's letters wrong at most, and never more than three.
  const std::size_t allowed = std::min<std::size_t>(3, std::max<std::size_t>(1, word.size() / 3));
  return bestDistance <= allowed ? best : std::string{};
}

std::vector<std::string> subcommand_names(const CLI::App& app) {
  std::vector<std::string> names;
  // An empty filter gives all subcommands, not only parsed ones, which is what the misspelling
  // check needs.
  for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
  return names;
}

}  // namespace merovan::cli
