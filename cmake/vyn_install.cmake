# The targets of the SDK under their package names (vynhelper::...), and what a host author
# installs (`cmake --install BUILD --prefix X`, with VYN_INSTALL): the module, the tools and their
# man pages, the reference host, cloud client and module host libraries with every public header,
# a CMake package (find_package(vynhelper CONFIG): vynhelper::module, vynhelper::host,
# vynhelper::cloud, vynhelper::module_host) and a pkg-config file (vynhelper.pc). Headers go under
# include/vynhelper/, which is the one include root of the installed SDK.
include(CMakePackageConfigHelpers)

set(VYN_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vynhelper)
set(VYN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/vynhelper)

# The libraries a host links, under the names of the package; the framework and the port layer
# they rest on come along.
set(vyn_sdk_libraries
  vyn_platform platform
  vyn_ozo ozo
  vyn_cloud_crypto cloud_crypto
  vyn_cloud_endpoint cloud_endpoint
  vyn_cloud cloud
  vyn_refhost host
  vyn_module_host module_host
  vynhelper module)
set(vyn_sdk_targets "")
while(vyn_sdk_libraries)
  list(POP_FRONT vyn_sdk_libraries target name)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  add_library(vynhelper::${name} ALIAS ${target})
  list(APPEND vyn_sdk_targets ${target})
endwhile()
target_include_directories(vyn_ozo PUBLIC $<INSTALL_INTERFACE:${VYN_INSTALL_INCLUDEDIR}>)
# The module is loaded with dlopen, not linked; its target carries the headers of its interfaces
# and its file's location ($<TARGET_FILE:vynhelper::module>).
target_include_directories(vynhelper INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${VYN_GENERATED_INCLUDE_DIR}>
  $<INSTALL_INTERFACE:${VYN_INSTALL_INCLUDEDIR}>)

# A project that includes this tree with add_subdirectory uses the targets above and installs
# nothing of it unless it asks to.
option(VYN_INSTALL "Install the SDK, the tools and the man pages" ${PROJECT_IS_TOP_LEVEL})
if(NOT VYN_INSTALL)
  return()
endif()

install(TARGETS ${vyn_sdk_targets} EXPORT vynhelperTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${VYN_INSTALL_INCLUDEDIR})
install(TARGETS vynhost vynd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ ${VYN_GENERATED_INCLUDE_DIR}/
  DESTINATION ${VYN_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(EXPORT vynhelperTargets NAMESPACE vynhelper:: DESTINATION ${VYN_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vynhelperConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vynhelperConfig.cmake INSTALL_DESTINATION ${VYN_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vynhelperConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vynhelperConfig.cmake
  ${PROJECT_BINARY_DIR}/vynhelperConfigVersion.cmake DESTINATION ${VYN_INSTALL_CMAKEDIR})

# pkg-config: the prefix is found from the .pc file's own folder, so the SDK may be installed
# under any prefix. The libraries are static: every one and their system libraries are listed.
file(RELATIVE_PATH VYN_PC_PREFIX_FROM_PCDIR
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VYN_PC_PREFIX_FROM_PCDIR "${VYN_PC_PREFIX_FROM_PCDIR}")
set(VYN_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(VYN_PC_INCLUDEDIR ${VYN_INSTALL_INCLUDEDIR})
configure_file(${PROJECT_SOURCE_DIR}/cmake/vynhelper.pc.in ${PROJECT_BINARY_DIR}/vynhelper.pc
  @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vynhelper.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  ${PROJECT_SOURCE_DIR}/examples/vyn_helper.xml DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/host/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/host)

# Man pages of the tools, made from their --help and --version by help2man, with a COMMANDS
# section of every subcommand's --help (scripts/man_commands.sh).
option(VYN_BUILD_MAN "Make and install the man pages of vynhost and vynd (help2man)"
  ${PROJECT_IS_TOP_LEVEL})
if(VYN_BUILD_MAN)
  find_program(VYN_HELP2MAN help2man REQUIRED)
  set(vyn_man_pages "")
  foreach(tool_and_name
      "vynhost|reference host of the vynhelper module"
      "vynd|reference VYN service")
    string(REPLACE "|" ";" tool_and_name "${tool_and_name}")
    list(GET tool_and_name 0 tool)
    list(GET tool_and_name 1 name)
    set(page ${PROJECT_BINARY_DIR}/man/${tool}.1)
    set(commands ${PROJECT_BINARY_DIR}/man/${tool}.h2m)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/man_commands.sh $<TARGET_FILE:${tool}> ${tool}
        ${commands}
      COMMAND ${VYN_HELP2MAN} --no-info --no-discard-stderr --name=${name}
        --include=${commands} --output=${page} $<TARGET_FILE:${tool}>
      DEPENDS ${tool} ${PROJECT_SOURCE_DIR}/scripts/man_commands.sh
      COMMENT "Man page ${tool}.1 from ${tool} --help"
      VERBATIM)
    list(APPEND vyn_man_pages ${page})
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${vyn_man_pages})
  install(FILES ${vyn_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# Everything the installation holds, for builds that make only what ships.
add_custom_target(sdk)
add_dependencies(sdk ${vyn_sdk_targets} vynhost vynd)
if(VYN_BUILD_MAN)
  add_dependencies(sdk man_pages)
endif()
