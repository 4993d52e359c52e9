/*
 * Finds the module's shared library, loads it and forwards calls to its two exports. FindModule
 * picks a path, Load turns it into a ModuleLibrary only when both exports resolve, and the object
 * then owns the handle. The destructor asks the module itself whether it may be unmapped.
 */
#include "vynhost/module_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vynhost {
namespace {

constexpr const char* kModuleFileName = "libvynhelper.so";

// Returns an empty string when the link cannot be read.
std::string ExecutableDirectory() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

// The error_code overload does not throw; a path that cannot be examined counts as absent.
bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::unique_ptr<ModuleLibrary> ModuleLibrary::Load(const std::string& path, std::string& error) {
  // RTLD_NOW makes an unresolved symbol fail here rather than at a first call; RTLD_LOCAL keeps
  // the module's symbols from resolving references in libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    error = "cannot load module " + path + ": " + (reason != nullptr ? reason : "unknown error");
    return nullptr;
  }
  auto get_factory = reinterpret_cast<OzoGetObjectFactoryFn>(dlsym(handle, "ozoGetObjectFactory"));
  auto can_unload = reinterpret_cast<OzoCanUnloadModuleFn>(dlsym(handle, "ozoCanUnloadModule"));
  if (get_factory == nullptr || can_unload == nullptr) {
    error = "module " + path + " does not export ozoGetObjectFactory and ozoCanUnloadModule";
    // No ModuleLibrary owns the handle yet, so it is closed by hand.
    dlclose(handle);
    return nullptr;
  }
  return std::unique_ptr<ModuleLibrary>(new ModuleLibrary(handle, path, get_factory, can_unload));
}

ModuleLibrary::ModuleLibrary(void* handle, std::string path, OzoGetObjectFactoryFn get_factory,
                             OzoCanUnloadModuleFn can_unload)
    : handle_(handle), path_(std::move(path)), get_factory_(get_factory), can_unload_(can_unload) {}

ModuleLibrary::~ModuleLibrary() {
  // On any other answer the library stays mapped, since code still in use would vanish under its
  // callers.
  if (can_unload_() == ozo::rcOk) {
    dlclose(handle_);
  }
}

ozo::ResultCode ModuleLibrary::GetObjectFactory(ozo::IServiceLocator* locator,
                                                ozo::ClassId class_id,
                                                ozo::IObjectFactory** factory) const {
  return get_factory_(locator, class_id, factory);
}

ozo::ResultCode ModuleLibrary::CanUnload() const {
  return can_unload_();
}

std::optional<std::string> FindModule(const std::string& explicit_path, std::string& searched) {
  if (!explicit_path.empty()) {
    return explicit_path;
  }
  // A variable that is set but empty counts as unset.
  if (const char* from_env = std::getenv("VYNHOST_MODULE"); from_env != nullptr && *from_env) {
    return std::string(from_env);
  }
  std::string executable_dir = ExecutableDirectory();
  std::string beside = executable_dir + "/" + kModuleFileName;
  // With a relative part of "../lib", an executable in /opt/vyn/bin gives
  // /opt/vyn/lib/libvynhelper.so.
  std::string installed = std::filesystem::path(executable_dir + "/" + VYNHOST_MODULE_FROM_BINDIR +
                                                "/" + kModuleFileName)
                              .lexically_normal()
                              .string();
  std::string build_tree = VYNHOST_BUILD_MODULE_PATH;
  // Filled only when the search gets this far; an explicit or environment path leaves it
  // untouched.
  searched = beside + ", " + installed + ", " + build_tree;
  for (const std::string& candidate : {beside, installed, build_tree}) {
    if (IsRegularFile(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace vynhost
