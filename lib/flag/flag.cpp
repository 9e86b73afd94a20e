/*
 * Keeps string options in a map by name and fills them from argv. String adds an entry with its
 * default and hands out a reference to the stored value; Parse later overwrites that same string,
 * so callers see the result without asking again. Parse also records where each value sits in
 * argument memory, which Source and Sources return. Faults go through Fail, which prints the
 * message followed by the usage text.
 */
#include "lib/flag/flag.h"

#include <cstdlib>
#include <utility>

#include "lib/core/text.h"

namespace flag {

FlagSet::FlagSet(std::string program_name, std::FILE* output)
    : program_name_(std::move(program_name)), output_(output) {}

// The reference stays good as more options are defined because map nodes do not move.
const std::string& FlagSet::String(std::string name, std::string default_value, std::string help) {
  auto [it, inserted] = options_.try_emplace(std::move(name));
  if (!inserted) {
    Print("flag redefined: " + it->first + "\n");
    std::abort();
  }
  it->second.value = default_value;
  it->second.default_value = std::move(default_value);
  it->second.help = std::move(help);
  return it->second.value;
}

FlagSet::Outcome FlagSet::Parse(int argc, char** argv) {
  int i = 1;
  while (i < argc) {
    const std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options and is consumed
        ++i;
        break;
      }
    }
    std::string_view name = arg.substr(dashes);
    // Refuses "---x", "-=x" and "--=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      // The value after "=" may be a secret (a connection string with its
      // password), so the message shows the argument only up to the "=".
      return Fail("bad flag syntax: " + std::string(arg.substr(0, arg.find('=') == std::string_view::npos
                                                                        ? arg.size()
                                                                        : arg.find('=') + 1)));
    }
    char* option_arg = argv[i++];

    char* value = nullptr;
    if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
      // Points into argv itself rather than a copy: for "-csv=a" the offset is 1 + 3 + 1 = 5, the
      // "a". After "-csv=" it points at the terminator, an empty value and not a missing one.
      value = option_arg + dashes + equals + 1;
      name = name.substr(0, equals);
    }

    const auto it = options_.find(name);
    if (it == options_.end()) {
      // Reached only when the program has not defined the name, so its own "h" or "help" takes
      // precedence.
      if (name == "help" || name == "h") {
        Print(Usage());
        return Outcome::kHelp;
      }
      return Fail("flag provided but not defined: -" + std::string(name));
    }
    if (value == nullptr) {
      if (i == argc) return Fail("flag needs an argument: -" + std::string(name));
      // Taken whatever it looks like, even with a leading dash.
      value = argv[i++];
    }
    it->second.value = value;
    it->second.sources.push_back(value);
  }
  // Runs only on success; after help or a fault args_ keeps its earlier contents.
  args_.assign(argv + i, argv + argc);
  return Outcome::kOk;
}

std::string FlagSet::Usage() const {
  std::string text = "Usage of " + program_name_ + ":\n";
  for (const auto& [name, option] : options_) {
    text += "  -" + name + " string\n    \t";
    for (const char c : option.help) {
      text += c;
      if (c == '\n') text += "    \t";  // keeps further help lines under the first
    }
    if (!option.default_value.empty()) text += " (default " + core::Quote(option.default_value) + ")";
    text += '\n';
  }
  return text;
}

char* FlagSet::Source(std::string_view name) const {
  const auto it = options_.find(name);
  return it == options_.end() || it->second.sources.empty() ? nullptr : it->second.sources.back();
}

std::vector<char*> FlagSet::Sources(std::string_view name) const {
  const auto it = options_.find(name);
  return it == options_.end() ? std::vector<char*>{} : it->second.sources;
}

FlagSet::Outcome FlagSet::Fail(const std::string& message) {
  Print(message + "\n" + Usage());
  return Outcome::kError;
}

void FlagSet::Print(const std::string& text) const {
  std::fwrite(text.data(), 1, text.size(), output_);
  std::fflush(output_);
}

}  // namespace flag
