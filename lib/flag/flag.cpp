#include "lib/flag/flag.h"

#include <cstdlib>
#include <utility>

namespace flag {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHex(std::string& out, std::string_view prefix, unsigned value, int digits) {
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// Length of the valid UTF-8 sequence that `text` begins with (lead byte at
// least 0x80), or 0 when it is not valid.
std::size_t Utf8Length(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  const auto b1 = static_cast<unsigned char>(text[1]);
  if (b1 < low || b1 > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text[0]);
    if (c >= 0x80) {
      const std::size_t length = Utf8Length(text);
      if (length == 0) {
        AppendHex(out, "\\x", c, 2);
        text.remove_prefix(1);
      } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) {
        AppendHex(out, "\\u", static_cast<unsigned char>(text[1]), 4);  // C1 control, U+0080..U+009F
        text.remove_prefix(2);
      } else {
        out += text.substr(0, length);
        text.remove_prefix(length);
      }
      continue;
    }
    text.remove_prefix(1);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          AppendHex(out, "\\x", c, 2);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

FlagSet::FlagSet(std::string program_name, std::FILE* output)
    : program_name_(std::move(program_name)), output_(output) {}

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
      value = option_arg + dashes + equals + 1;
      name = name.substr(0, equals);
    }

    const auto it = options_.find(name);
    if (it == options_.end()) {
      if (name == "help" || name == "h") {
        Print(Usage());
        return Outcome::kHelp;
      }
      return Fail("flag provided but not defined: -" + std::string(name));
    }
    if (value == nullptr) {
      if (i == argc) return Fail("flag needs an argument: -" + std::string(name));
      value = argv[i++];
    }
    it->second.value = value;
    it->second.sources.push_back(value);
  }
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
    if (!option.default_value.empty()) text += " (default " + Quote(option.default_value) + ")";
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
