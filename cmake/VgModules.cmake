# The program's shared modules (libvg_webview.so, libvg_movie.so): what ties each of them to the
# build of the executable that loads it.

# The build id, compiled into the executables (sys::ModuleEntry) and into every module
# (vg_module_build_id): a module is used only by the build it came from. It is drawn once per
# build tree and mixed with the interfaces the two sides share (the entry tables and what the
# modules call back), so an executable copied out of another tree, or built before those
# interfaces changed, refuses the module instead of calling through a table of another layout.
if(NOT VG_BUILD_TREE_SALT)
  string(RANDOM LENGTH 32 ALPHABET 0123456789abcdef salt)
  set(VG_BUILD_TREE_SALT ${salt} CACHE INTERNAL "drawn once per build tree")
endif()
set(VG_MODULE_INTERFACES
  platform/movie/MovieModule.h platform/movie/MovieClip.h platform/win/WebViewModule.h
  platform/audio/DSound.h platform/sys/SysPaths.h)
set(_vg_id_input ${VG_BUILD_TREE_SALT} ${PROJECT_VERSION})
foreach(header IN LISTS VG_MODULE_INTERFACES)
  file(SHA256 ${CMAKE_SOURCE_DIR}/${header} header_hash)
  list(APPEND _vg_id_input ${header_hash})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${header})
endforeach()
string(SHA256 _vg_id "${_vg_id_input}")
string(SUBSTRING ${_vg_id} 0 32 VG_BUILD_ID)

# vg_module(NAME SOURCES... LIBS lib...): a shared module lib<NAME>.so that the program loads
# with dlopen when it first needs it (sys::OpenModule), put beside the executables in the
# build's bin folder, with the build id. Its symbols are hidden but for its entry point and its
# id; what it needs of the program's own libraries comes from the executable that loads it
# (see vg_exports_for_modules).
function(vg_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${M_SOURCES} ${CMAKE_SOURCE_DIR}/platform/sys/ModuleIdentity.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${VG_GENERATED_DIR})
  target_link_libraries(${name} PRIVATE ${M_LIBS})
  set_source_files_properties(${CMAKE_SOURCE_DIR}/platform/sys/ModuleIdentity.cpp TARGET_DIRECTORY ${name}
                              PROPERTIES COMPILE_DEFINITIONS VG_BUILD_ID="${VG_BUILD_ID}")
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  set_property(GLOBAL APPEND PROPERTY VG_MODULES ${name})
endfunction()

# What the executables export: only the symbols the modules take from them (the sound card,
# the file opener, the movie controls), listed from the modules' undefined symbols once they
# are built. Exporting everything would also put the names of every library linked in (Lua's,
# tolua++'s) in front of the same names in every library loaded later.
set(VG_MODULE_EXPORTS ${VG_GENERATED_DIR}/module-exports.list)
add_custom_command(
  OUTPUT ${VG_MODULE_EXPORTS}
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DOUT=${VG_MODULE_EXPORTS}
          "-DMODULES=$<TARGET_FILE:vg_movie>,$<TARGET_FILE:vg_webview>"
          "-DFORWARDERS=$<JOIN:$<TARGET_FILE:vg_lib_sdl2>;$<TARGET_FILE:vg_lib_curl>;$<TARGET_FILE:vg_lib_crypto>;$<TARGET_FILE:vg_lib_mpg123>;$<TARGET_FILE:vg_lib_swresample>,$<COMMA>>"
          -P ${CMAKE_SOURCE_DIR}/cmake/ModuleExports.cmake
  DEPENDS vg_movie vg_webview vg_lib_sdl2 vg_lib_curl vg_lib_crypto vg_lib_mpg123 vg_lib_swresample
          ${CMAKE_SOURCE_DIR}/cmake/ModuleExports.cmake
  COMMENT "Listing what the modules take from the executable"
  VERBATIM)
add_custom_target(vg_module_exports DEPENDS ${VG_MODULE_EXPORTS})

# vg_exports_for_modules(TARGET): an executable that loads the modules exports what they call.
function(vg_exports_for_modules target)
  target_link_options(${target} PRIVATE LINKER:--export-dynamic-symbol-list=${VG_MODULE_EXPORTS})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${VG_MODULE_EXPORTS})
  add_dependencies(${target} vg_module_exports)
endfunction()
