/*
 * Builds the tool's command table and hands it, with the arguments, to RunCli, which picks at most
 * one action. Backup, changes, prune and verify each get one sub-command per entry of kKinds
 * through WithKinds, while add and remove take none. Every action captures `disk` and `project` by
 * reference, so the table is only good while RunCommandLine runs and is built anew on each call.
 */
#include "app/commands.h"

#include <functional>

#include "app/backup_run.h"
#include "app/changes.h"
#include "app/cli.h"
#include "app/edit.h"
#include "app/kinds.h"
#include "app/prune.h"
#include "app/verify.h"
#include "base/console.h"

namespace app {
namespace {

// `command` with the ten kinds as its sub-commands, each doing `action` for
// its kind (and ignoring the words that follow it).
Command WithKinds(Command command, const std::function<Outcome(const Kind&)>& action) {
  // The new sub-commands are appended after any that `command` already has. Each action keeps its
  // own copy of `action` but refers to its kind by reference, so kKinds must outlive the returned
  // command.
  for (const Kind& kind : kKinds)
    command.subcommands.push_back(
        {.name = std::string(kind.word),
         .help = std::string(kind.help),
         .action = [action, &kind](const std::vector<std::string>&) { return action(kind); }});
  return command;
}

}  // namespace

Outcome RunCommandLine(store::Env& disk, Project& project, const std::vector<std::string>& args) {
  // Actions ignore the words that follow their command.
  using Words = std::vector<std::string>;
  Command add{.name = "add",
              .alias = "a",
              .help = "add a robot to a project",
              .action = [&](const Words&) {
                AddRobot(disk, project);
                return Outcome::kDone;
              }};
  Command remove{.name = "remove",
                 .alias = "r",
                 .help = "remove a robot from a project",
                 .action = [&](const Words&) {
                   RemoveRobot(disk, project);
                   return Outcome::kDone;
                 }};
  Command backup = WithKinds(
      {.name = "backup", .alias = "b", .help = "Backup files on all robots"},
      [&](const Kind& kind) {
        // Backup is the only kind command given the kind's filter as well as its word.
        return Backup(disk, project, kind.filter, std::string(kind.word));
      });
  Command changes = WithKinds({.name = "changes",
                               .alias = "c",
                               .help = "show what changed since the previous backup"},
                              [&](const Kind& kind) { return Changes(disk, project, kind.word); });
  Command prune =
      WithKinds({.name = "prune", .help = "remove old runs beyond the project's Keep"},
                [&](const Kind& kind) { return Prune(disk, project, kind.word); });
  Command verify =
      WithKinds({.name = "verify", .help = "check stored copies against their records"},
                [&](const Kind& kind) {
                  // Verify works from the project's Destination alone, and asks for a progress
                  // line only when standard error is a terminal.
                  return Verify(disk, project.Destination, kind.word,
                                {.workers = VerifyWorkers(),
                                 .progress_line = base::StandardErrorIsTerminal()});
                });
  // Prune and verify have no alias, so only their full names reach them.
  return RunCli({.name = "Vornatch",
                 .usage = "Robot backups made easy by Tarnwell.",
                 .version = VORNATCH_VERSION,
                 .author = "Mara Lindqvist",
                 .email = "mara.lindqvist@tarnwell.example",
                 .commands = {add, backup, changes, prune, verify, remove}},
                args);
}

}  // namespace app
