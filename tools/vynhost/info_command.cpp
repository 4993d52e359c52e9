/*
 * Asks the loaded module for the factory of each class in vyn::kClasses, then whether it can
 * unload, and prints both as JSON or as a text table. AddInfoCommand registers the subcommand,
 * whose callback runs RunInfo through RunReported and stores the exit code. A factory that is not
 * handed out only marks its row and does not change the result of RunInfo.
 */
#include "tools/vynhost/info_command.h"

#include <cstdio>
#include <iostream>
#include <vector>

#include "ozo/hex_text.h"
#include "ozo/ref_ptr.h"
#include "service/json_text.h"
#include "tools/vynhost/text_table.h"
#include "vyn/class_ids.h"

namespace vynhost {
namespace {

struct ClassRow {
  vyn::ClassInfo info;
  ozo::ResultCode result;
  bool handed_out;
};

std::string UnloadAnswer(ozo::ResultCode answer) {
  switch (answer) {
    case ozo::rcOk:
      return "rcOk (no object alive; the module may be unloaded)";
    case ozo::rcFalse:
      return "rcFalse (objects alive)";
    default:
      return ozo::HexNumber(static_cast<uint32_t>(answer));
  }
}

int RunInfo(const GlobalOptions& options, bool json) {
  std::unique_ptr<ModuleLibrary> module = LoadModule(options);
  std::vector<ClassRow> rows;
  for (const vyn::ClassInfo& info : vyn::kClasses) {
    // Declared inside the loop, so each factory reference is released before the unload question
    // below; one still held there could make the module report living objects.
    ozo::ref_ptr<ozo::IObjectFactory> factory;
    ozo::ResultCode rc = module->GetObjectFactory(nullptr, info.id, factory.put());
    // Success alone is not enough: the module must also have filled in the pointer.
    rows.push_back({info, rc, ozo::Succeeded(rc) && factory});
  }
  ozo::ResultCode unload = module->CanUnload();

  if (json) {
    vynd::JsonDocument classes = vynd::JsonDocument::array();
    for (const ClassRow& row : rows) {
      classes.push_back({{"class_id", ozo::HexNumber(row.info.id)},
                         {"name", row.info.name},
                         {"factory", row.handed_out},
                         {"result", ozo::HexNumber(static_cast<uint32_t>(row.result))}});
    }
    // The unload answer is written as a plain number, while each class result is hexadecimal text.
    std::cout << vynd::JsonText({{"module", module->path()},
                                 {"classes", std::move(classes)},
                                 {"can_unload", static_cast<int64_t>(unload)}})
              << "\n";
    return kExitOk;
  }

  std::printf("Module: %s\n\n", module->path().c_str());
  TextTable table({{"CLASS ID"}, {"CLASS"}, {"FACTORY"}});
  for (const ClassRow& row : rows) {
    table.AddRow({ozo::HexNumber(row.info.id), row.info.name,
                  row.handed_out ? "handed out" : "not available (rcNotImplemented)"});
  }
  // printf and std::cout take turns here, which keeps the order only while the two stay
  // synchronized, as they are by default.
  std::cout << table.Text();
  std::printf("\nozoCanUnloadModule: %s\n", UnloadAnswer(unload).c_str());
  return kExitOk;
}

}  // namespace

void AddInfoCommand(CLI::App& app, const GlobalOptions& options, int& exit_code) {
  CLI::App* info = app.add_subcommand("info", "Print the module's class table and unload state");
  // Shared with the callback, which runs when the command line is parsed, after this function has
  // returned. The options and the exit code are captured by reference and must still exist then.
  auto json = std::make_shared<bool>(false);
  info->add_flag("--json", *json, "Print the result as JSON");
  info->callback([&options, &exit_code, json] {
    exit_code = RunReported("vynhost info", *json, [&] { return RunInfo(options, *json); });
  });
}

}  // namespace vynhost
