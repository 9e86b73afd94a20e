// Parses the input as a command line (arguments separated by NUL bytes)
// with the options the programs define, and holds the parser to what their
// password blanking relies on: an option's value is the text at the place
// Source() names, and nothing the parser prints depends on a value given on
// the command line. The second is checked by parsing once more with every
// value byte changed: the outcome and the printed text must not change.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/flag/flag.h"

namespace {

constexpr std::size_t kMaxArgs = 64;
constexpr const char* kNames[] = {"csv", "elastic", "mysql"};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "options: %s\n", what);
  std::abort();
}

// The arguments' bytes, each argument ended by a NUL, and argv over them.
struct CommandLine {
  std::vector<std::vector<char>> args;
  std::vector<char*> argv;

  void Point() {
    argv.clear();
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
  }
};

struct Run {
  flag::FlagSet::Outcome outcome;
  std::string printed;
  std::vector<std::string> values;  // of kNames, in order
  std::vector<std::vector<char*>> sources;
  std::size_t rest = 0;  // arguments left
};

Run Parse(CommandLine& line) {
  char* buffer = nullptr;
  std::size_t length = 0;
  std::FILE* out = open_memstream(&buffer, &length);
  if (out == nullptr) Fail("open_memstream failed");
  Run run;
  {
    flag::FlagSet flags("korrin", out);
    std::vector<const std::string*> values;
    values.push_back(&flags.String("csv", "aips.csv", "the AIP list"));
    values.push_back(&flags.String("elastic", "http://127.0.0.1:62002", "the search service"));
    values.push_back(&flags.String("mysql", "root@tcp(127.0.0.1:62001)/KORRIN?parseTime=true", "connection string"));
    run.outcome = flags.Parse(static_cast<int>(line.argv.size() - 1), line.argv.data());
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      run.values.push_back(*values[i]);
      run.sources.push_back(flags.Sources(kNames[i]));
      char* const last = flags.Source(kNames[i]);
      if (last != (run.sources.back().empty() ? nullptr : run.sources.back().back())) {
        Fail("Source() is not the last of Sources()");
      }
      if (last != nullptr && run.values.back() != last) Fail("the value is not the text at its source");
    }
    run.rest = flags.Args().size();
  }
  std::fclose(out);
  run.printed.assign(buffer, length);
  std::free(buffer);
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  CommandLine line;
  line.args.push_back({'k', 'o', 'r', 'r', 'i', 'n', '\0'});
  std::vector<char> arg;
  for (std::size_t i = 0; i < size && line.args.size() < kMaxArgs; ++i) {
    if (bytes[i] == 0) {
      arg.push_back('\0');
      line.args.push_back(std::move(arg));
      arg.clear();
    } else {
      arg.push_back(static_cast<char>(bytes[i]));
    }
  }
  if (!arg.empty() && line.args.size() < kMaxArgs) {
    arg.push_back('\0');
    line.args.push_back(std::move(arg));
  }
  line.Point();
  const Run first = Parse(line);

  // Every value byte: from each source to the end of its argument, and after
  // the first "=" of every argument that begins with "-" (an option written
  // with its value, whether or not the option exists).
  std::vector<std::vector<bool>> value_byte(line.args.size());
  for (std::size_t a = 0; a < line.args.size(); ++a) {
    const std::vector<char>& text = line.args[a];
    value_byte[a].assign(text.size(), false);
    if (a > 0 && text[0] == '-') {
      bool after = false;
      for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (after) value_byte[a][i] = true;
        after = after || text[i] == '=';
      }
    }
  }
  for (const auto& sources : first.sources) {
    for (const char* source : sources) {
      for (std::size_t a = 0; a < line.args.size(); ++a) {
        const char* begin = line.args[a].data();
        const char* end = begin + line.args[a].size() - 1;  // the NUL
        if (source < begin || source > end) continue;
        for (auto i = static_cast<std::size_t>(source - begin); i + 1 < line.args[a].size(); ++i) {
          value_byte[a][i] = true;
        }
      }
    }
  }

  CommandLine changed = line;
  for (std::size_t a = 0; a < changed.args.size(); ++a) {
    for (std::size_t i = 0; i < changed.args[a].size(); ++i) {
      if (value_byte[a][i]) changed.args[a][i] = changed.args[a][i] == 'Q' ? 'Z' : 'Q';
    }
  }
  changed.Point();
  const Run second = Parse(changed);

  if (first.outcome != second.outcome) Fail("a value changed the outcome");
  if (first.printed != second.printed) Fail("a value reached the printed text");
  if (first.rest != second.rest) Fail("a value changed the arguments left");
  return 0;
}
