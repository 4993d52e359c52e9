// The module as a host sees it: a shared library loaded with dlopen and its two exports.
#ifndef VYNHOST_MODULE_LIBRARY_H_
#define VYNHOST_MODULE_LIBRARY_H_

#include <memory>
#include <optional>
#include <string>

#include "vyn/module_exports.h"

namespace vynhost {

class ModuleLibrary {
 public:
  // Loads the module at `path`; null with `error` set when it cannot be loaded or lacks an
  // export.
  static std::unique_ptr<ModuleLibrary> Load(const std::string& path, std::string& error);
  ~ModuleLibrary();
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;

  // ozoGetObjectFactory of the module.
  ozo::ResultCode GetObjectFactory(ozo::IServiceLocator* locator, ozo::ClassId class_id,
                                   ozo::IObjectFactory** factory) const;
  // ozoCanUnloadModule of the module.
  ozo::ResultCode CanUnload() const;
  // The path the module was loaded from.
  const std::string& path() const { return path_; }

 private:
  ModuleLibrary(void* handle, std::string path, OzoGetObjectFactoryFn get_factory,
                OzoCanUnloadModuleFn can_unload);

  void* handle_;
  std::string path_;
  OzoGetObjectFactoryFn get_factory_;
  OzoCanUnloadModuleFn can_unload_;
};

// Where the module is looked for, in order: `explicit_path` (--module), the environment
// variable VYNHOST_MODULE, beside the running executable, the library folder of an installation
// beside the executable's (bin/../lib), the build tree. Returns the first
// candidate that exists, or the explicit/environment path as given so that loading reports it.
std::optional<std::string> FindModule(const std::string& explicit_path, std::string& searched);

}  // namespace vynhost

#endif  // VYNHOST_MODULE_LIBRARY_H_
