// What the tools' command lines share on top of CLI11: number and name checks worded the same in
// every tool, and one way to answer a usage error (exit status 2) or a request for help.
// Included by one source file per tool only: CLI11 is heavy to compile.
#pragma once

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "client/limits.h"
#include "client/text.h"

namespace zebcli {

const int kExitOk = 0, kExitUsage = 2;

// A number within l (from lo to hi, a whole one when whole, finite), written in decimal (strtod
// would also take "0x10" as 16), nothing after it; the unit ends the bounds in the message.
inline CLI::Validator number(const zeb::Limits &l) {
  std::string what = zeb::describe(l);
  return CLI::Validator(
      [=](std::string &text) {
        char *end = nullptr;
        double v = strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || text.find_first_of("xX") != std::string::npos ||
            !zeb::within(v, l))
          return "'" + zeb::quoted(text) + "' is not " + what;
        return std::string();
      },
      "", "");
}
inline CLI::Validator number(double lo, double hi, bool whole = false, const char *unit = "") {
  return number(zeb::Limits{lo, hi, whole, unit});
}

// A command text sent as one line: no line breaks inside it.
inline CLI::Validator command_text() {
  return CLI::Validator([](std::string &text) { return zeb::command_text_problem(text); }, "", "");
}

// One of a few words, e.g. {"1", "2"}; the message lists them as "a, b or c".
inline CLI::Validator one_of(const std::vector<std::string> &words) {
  std::string list;
  for (size_t i = 0; i < words.size(); ++i)
    list += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  return CLI::Validator(
      [=](std::string &text) {
        for (const std::string &w : words)
          if (text == w) return std::string();
        return "'" + zeb::quoted(text) + "' is not " + list;
      },
      "", "");
}

// A file or directory name, which an empty string is not.
inline CLI::Validator not_empty() {
  return CLI::Validator(
      [](std::string &text) { return text.empty() ? std::string("empty value") : std::string(); },
      "", "");
}

// True when text is a number, as strtod reads one, and nothing else.
inline bool is_number(const std::string &text) {
  char *end = nullptr;
  strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0';
}

// The value of a number option or argument that number() has checked.
inline double to_number(const std::string &text) { return strtod(text.c_str(), nullptr); }

// A number option or argument whose checked value goes to set (the tools keep their values in
// plain structs, which CLI11 would otherwise parse its own way).
inline CLI::Option *add_number(CLI::App &app, const std::string &name, const std::string &type,
                               const CLI::Validator &check, std::function<void(double)> set,
                               const std::string &help) {
  return app
      .add_option_function<std::string>(
          name, [set](const std::string &v) { set(to_number(v)); }, help)
      ->type_name(type)
      ->check(check);
}

// Help text in the tools' layout: descriptions wrapped to 100 columns, an option shown with the
// name of its value only, and no generated usage line where the description gives its own.
class Help : public CLI::Formatter {
 public:
  Help() { column_width(24); }

  // text with its lines broken at spaces to fit width, each new line indented by indent.
  static std::string wrap(const std::string &text, size_t width, size_t indent = 0) {
    std::string out, line;
    auto flush = [&](bool hard) {
      out += line;
      if (hard) out += "\n" + std::string(indent, ' ');
      line.clear();
    };
    size_t i = 0;
    while (i < text.size()) {
      size_t end = text.find_first_of(" \n", i);
      if (end == std::string::npos) end = text.size();
      std::string word = text.substr(i, end - i);
      if (!line.empty() && line.size() + 1 + word.size() > width) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        flush(true);
      }
      line += word;
      if (end < text.size() && text[end] == '\n') {
        flush(true);
      } else if (end < text.size()) {
        line += ' ';
      }
      i = end + 1;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
    return out;
  }

  std::string make_option_opts(const CLI::Option *opt) const override {
    return opt->get_type_size() == 0 || !opt->nonpositional() ? "" : " " + opt->get_type_name();
  }
  std::string make_option_desc(const CLI::Option *opt) const override {
    return wrap(opt->get_description(), 100 - get_column_width());
  }
  std::string make_subcommand(const CLI::App *sub) const override {
    std::stringstream out;
    CLI::detail::format_help(out, sub->get_name(),
                             wrap(sub->get_description(), 100 - get_column_width()),
                             get_column_width());
    return out.str();
  }
  std::string make_description(const CLI::App *app) const override {
    std::string d = app->get_description();
    return d.empty() ? "" : wrap(d, 100) + "\n";
  }
  std::string make_footer(const CLI::App *app) const override {
    std::string f = app->get_footer();
    return f.empty() ? "" : wrap(f, 100) + "\n";
  }
  std::string make_usage(const CLI::App *app, std::string name) const override {
    if (app->get_description().compare(0, 6, "Usage:") == 0) return "\n";
    return CLI::Formatter::make_usage(app, name);
  }
};

// A new parser in the tools' layout, its help under --help or -h.
inline void set_up(CLI::App &app) {
  app.formatter(std::make_shared<Help>());
  app.set_help_flag("-h,--help", "this text");
}

// A usage error that the tool finds after CLI11 has parsed the line.
struct UsageError : CLI::ParseError {
  explicit UsageError(const std::string &what)
      : CLI::ParseError("UsageError", what, CLI::ExitCodes::ValidationError) {}
};

// Throws the usage error for words no option or argument took (the app allows extras so that they
// come here): the first unknown option, else the first stray word, as "unknown command" when
// no_command. prefix and suffix place it, e.g. "run: " or " with --run".
inline void refuse_extras(const std::vector<std::string> &extra, const std::string &prefix,
                          const std::string &suffix, bool no_command = false) {
  for (const std::string &w : extra)
    if (w.size() > 1 && w[0] == '-' && !is_number(w))
      throw UsageError(prefix + "unknown option '" + zeb::quoted(w) + "'" + suffix);
  if (!extra.empty())
    throw UsageError(prefix + (no_command ? "unknown command '" : "unexpected '") +
                     zeb::quoted(extra[0]) + "'" + suffix);
}

// Parses argv into app. -1 when the tool is to go on; otherwise the exit status, once help has
// gone to stdout (0) or the error to stderr as "tool: what", followed by try (2).
inline int parse(CLI::App &app, int argc, const char *const *argv, const char *tool,
                 const std::string &try_line) {
  try {
    app.parse(argc, argv);
    return -1;
  } catch (const CLI::CallForHelp &) {
    fputs(app.help().c_str(), stdout);
    return kExitOk;
  } catch (const CLI::CallForAllHelp &) {
    fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
    return kExitOk;
  } catch (const CLI::ParseError &e) {
    std::string what = e.what();
    // CLI11 says "--speed: 1 required X missing"; the tools have always said "missing value".
    const std::string missing = " missing";
    size_t colon = what.find(": ");
    if (e.get_name() == "ArgumentMismatch" && colon != std::string::npos &&
        what.size() > missing.size() &&
        what.compare(what.size() - missing.size(), missing.size(), missing) == 0)
      what = what.substr(0, colon) + ": missing value";
    // CLI11 says "--wait: At Most 1 required but received 2" for an option given twice.
    if (e.get_name() == "ArgumentMismatch" && colon != std::string::npos &&
        what.find("At Most 1 required", colon) != std::string::npos)
      what = what.substr(0, colon) + ": given more than once";
    // The checks above quote what they show; CLI11's own messages show the user's words as typed:
    // escaped, so that none can drive the terminal.
    if (e.get_name() != "ValidationError" && e.get_name() != "UsageError")
      what = zeb::quoted(what, 4096);
    fprintf(stderr, "%s: %s\nTry '%s'.\n", tool, what.c_str(), try_line.c_str());
    return kExitUsage;
  }
}

}  // namespace zebcli
