// The command-line layer over arbitrary words (the input split at NUL bytes),
// with the tool's own command table whose actions only record that they ran.
// The layer does exactly one thing: one screen or message, or one action.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "app/cli.h"
#include "app/kinds.h"

namespace {

struct Seen {
  int prints = 0;
  int actions = 0;
};

// Every action returns an outcome the layer never gives by itself, so that
// it shows where the layer's answer came from.
app::Application MakeApp(Seen* o) {
  auto record = [o](const std::vector<std::string>&) {
    ++o->actions;
    return app::Outcome::kBackupFailures;
  };
  app::Command backup{.name = "backup", .alias = "b", .help = "Backup files on all robots"};
  app::Command changes{.name = "changes", .alias = "c", .help = "show what changed"};
  for (const app::Kind& kind : app::kKinds) {
    backup.subcommands.push_back({.name = std::string(kind.word),
                                  .help = std::string(kind.help),
                                  .action = record});
    changes.subcommands.push_back({.name = std::string(kind.word),
                                   .help = std::string(kind.help),
                                   .action = record});
  }
  return {.name = "Vornatch",
          .usage = "Robot backups made easy.",
          .version = "1.0.0",
          .author = "A",
          .email = "a@example",
          .commands = {{.name = "add", .alias = "a", .help = "add", .action = record},
                       backup,
                       changes,
                       {.name = "remove", .alias = "r", .help = "remove", .action = record}},
          .print = [o](std::string_view text) {
            ++o->prints;
            fuzz::Require(!text.empty(), "printed nothing");
          }};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string_view rest = fuzz::Text(data, size);
  while (!rest.empty() && args.size() < 64) {
    size_t nul = rest.find('\0');
    args.emplace_back(rest.substr(0, nul));
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
  }
  Seen o;
  app::Outcome outcome = app::RunCli(MakeApp(&o), args);
  fuzz::Require(o.prints + o.actions == 1, "not exactly one outcome");
  fuzz::Require((outcome == app::Outcome::kBackupFailures) == (o.actions == 1),
                "the outcome is not the action's");
  return 0;
}
