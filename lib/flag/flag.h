#pragma once
// Command-line options with string values. An option is written with one or
// two dashes, its value after "=" or as the next argument. Parsing stops at
// the first argument that is not an option ("-" alone included) or after
// "--". "-h" and "-help" ask for the usage text unless the program defines
// such an option itself.

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace flag {

// A program's string options, their parsing from argv and its usage text.
// For one thread (main's); defined, parsed once, then read. The values and
// sources it hands out live as long as the set, and argv must outlive the
// sources.
class FlagSet {
 public:
  enum class Outcome {
    kOk,     // every option parsed
    kHelp,   // help asked for; the usage text was written (exit 0)
    kError,  // a bad option; its message and the usage text were written (exit 2)
  };

  // An empty set for the program invoked as `program_name`; messages and the
  // usage text go to `output`.
  explicit FlagSet(std::string program_name, std::FILE* output = stderr);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Defines the option `name` and returns its value, which holds
  // `default_value` until Parse sets it and stays at this address for the
  // set's life. Defining a name twice is a programming error and aborts.
  const std::string& String(std::string name, std::string default_value, std::string help);

  // Parses argv[1] .. argv[argc-1] (argv[0] is the program's name). Stops at
  // the first fault, leaving the options parsed before it set.
  Outcome Parse(int argc, char** argv);

  // "Usage of PROGRAM:" and two lines an option, in byte order of the names.
  std::string Usage() const;

  // Where the value of option `name` begins in the argument memory passed to
  // Parse (inside "-name=value" or the next argument), or nullptr when the
  // option was not given. Lets a caller blank a secret in place.
  char* Source(std::string_view name) const;
  // Every place the option's value was given, in order (an option may be
  // repeated; the last one wins, but each may hold a secret).
  std::vector<char*> Sources(std::string_view name) const;

  // The arguments left after parsing stopped.
  const std::vector<std::string_view>& Args() const { return args_; }

 private:
  struct Option {
    std::string value;
    std::string default_value;
    std::string help;
    std::vector<char*> sources;
  };

  Outcome Fail(const std::string& message);
  void Print(const std::string& text) const;

  std::string program_name_;
  std::FILE* output_;
  std::map<std::string, Option, std::less<>> options_;
  std::vector<std::string_view> args_;
};

}  // namespace flag
