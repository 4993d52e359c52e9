// The built module and CLI as a user meets them: exports, class table, module search.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "tests/e2e/process_runner.h"

namespace vyn_e2e {
namespace {

TEST(ModuleCliTest, ModuleExportsExactlyTheTwoEntryPoints) {
  ProcessResult nm = RunCommand("nm -D --defined-only " + ShellQuote(ModulePath()));
  ASSERT_EQ(nm.exit_code, 0) << nm.output;
  std::set<std::string> names;
  std::istringstream lines(nm.output);
  std::string address, kind, name;
  // Each line is read as three words. That works because --defined-only drops undefined symbols,
  // whose lines have no address and would shift the fields.
  while (lines >> address >> kind >> name) {
    names.insert(name);
  }
  // Compares whole sets, so an additional export fails the test just as a missing one does.
  EXPECT_EQ(names, (std::set<std::string>{"ozoCanUnloadModule", "ozoGetObjectFactory"}));
}

TEST(ModuleCliTest, InfoPrintsTheClassTableAndUnloadAnswer) {
  ProcessResult info = RunCommand(CliCommand() + " info --module " + ShellQuote(ModulePath()));
  ASSERT_EQ(info.exit_code, 0) << info.output;
  for (const char* fragment : {"0xb231fc19", "vyn::SendChecker", "0x0f09cf1c",
                               "vyn::PersistentConfirmedAskUserEventDispactcher", "0x5e3a8a58",
                               "handed out", "ozoCanUnloadModule: rcOk"}) {
    EXPECT_NE(info.output.find(fragment), std::string::npos) << fragment << "\n" << info.output;
  }
}

TEST(ModuleCliTest, InfoJsonNamesEveryClassOnce) {
  // Names the module through the environment variable instead of --module, so this way of finding
  // it is covered too.
  ProcessResult info = RunCommand("VYNHOST_MODULE=" + ShellQuote(ModulePath()) + " " +
                                  CliCommand() + " info --json");
  ASSERT_EQ(info.exit_code, 0) << info.output;
  EXPECT_EQ(info.output.front(), '{');
  size_t classes = 0;
  // Counts the key in the raw text. Searching again from at + 1 steps past the match just found;
  // without it the loop would never end.
  for (size_t at = info.output.find("\"class_id\""); at != std::string::npos;
       at = info.output.find("\"class_id\"", at + 1)) {
    ++classes;
  }
  EXPECT_EQ(classes, 7u);
  EXPECT_NE(info.output.find("\"name\":\"vyn::PersistentConfirmedAskUserEventDispactcher\","
                             "\"factory\":true"),
            std::string::npos)
      << info.output;
  EXPECT_NE(info.output.find("\"can_unload\":0"), std::string::npos);
}

// Exit code 1 stands for a command that was understood but failed, 2 for bad usage, including no
// command at all, and 0 for a request for help.
TEST(ModuleCliTest, MissingModuleAndBadUsageGiveClearExitCodes) {
  ProcessResult missing = RunCommand(CliCommand() + " info --module /nonexistent/libx.so");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.output.find("cannot load module /nonexistent/libx.so"), std::string::npos)
      << missing.output;

  ProcessResult no_command = RunCommand(CliCommand());
  EXPECT_EQ(no_command.exit_code, 2);
  ProcessResult unknown = RunCommand(CliCommand() + " info --bogus");
  EXPECT_EQ(unknown.exit_code, 2);
  ProcessResult help = RunCommand(CliCommand() + " info --help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.output.find("--json"), std::string::npos);
}

TEST(ModuleCliTest, ModuleIsFoundInTheBuildTreeWithoutHints) {
  // env -u removes the variable from the child's environment, so a value set for the test run
  // cannot lead the CLI to the module. The path it prints must be that of the build.
  ProcessResult info = RunCommand("env -u VYNHOST_MODULE " + CliCommand() + " info");
  ASSERT_EQ(info.exit_code, 0) << info.output;
  EXPECT_NE(info.output.find(ModulePath()), std::string::npos) << info.output;
}

}  // namespace
}  // namespace vyn_e2e
