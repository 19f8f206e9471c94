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
# tolua++'s) in front of the same names in every library loaded later. The list is written once
# every folder has declared its library (vg_library), from what those libraries define.
set(VG_MODULE_EXPORTS ${VG_GENERATED_DIR}/module-exports.list)
set(VG_MODULE_EXPORTS_SCRIPT ${VG_GENERATED_DIR}/module-exports.map)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so OUTPUT_VARIABLE VG_LIBSTDCXX
                OUTPUT_STRIP_TRAILING_WHITESPACE)
function(vg_list_module_exports)
  get_property(own GLOBAL PROPERTY VG_PROJECT_LIBRARIES)
  set(own_files "")
  foreach(lib IN LISTS own)
    list(APPEND own_files "$<TARGET_FILE:${lib}>")
  endforeach()
  add_custom_command(
    OUTPUT ${VG_MODULE_EXPORTS} ${VG_MODULE_EXPORTS_SCRIPT}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DOUT=${VG_MODULE_EXPORTS} -DSCRIPT=${VG_MODULE_EXPORTS_SCRIPT}
            "-DMODULES=$<TARGET_FILE:vg_movie>,$<TARGET_FILE:vg_webview>"
            "-DOWN=$<JOIN:${own_files},$<COMMA>>" -DLIBSTDCXX=${VG_LIBSTDCXX}
            -P ${CMAKE_SOURCE_DIR}/cmake/ModuleExports.cmake
    DEPENDS vg_movie vg_webview ${own} ${CMAKE_SOURCE_DIR}/cmake/ModuleExports.cmake
    COMMENT "Listing what the modules take from the executable"
    VERBATIM)
  add_custom_target(vg_module_exports DEPENDS ${VG_MODULE_EXPORTS} ${VG_MODULE_EXPORTS_SCRIPT})
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vg_list_module_exports)

# vg_exports_for_modules(TARGET [SHIPPED]): an executable that loads the modules exports what
# they call. A SHIPPED one (the game) exports nothing else: the version script keeps every other
# name local, so no library binds to a copy the executable carries of one of its names (the
# linker would otherwise export each name a library it links also defines). Test programs keep
# the linker's default, as they replace functions of the system's libraries (the name look-up).
function(vg_exports_for_modules target)
  cmake_parse_arguments(E "SHIPPED" "" "" ${ARGN})
  target_link_options(${target} PRIVATE LINKER:--export-dynamic-symbol-list=${VG_MODULE_EXPORTS})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${VG_MODULE_EXPORTS})
  if(E_SHIPPED)
    target_link_options(${target} PRIVATE LINKER:--version-script=${VG_MODULE_EXPORTS_SCRIPT})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${VG_MODULE_EXPORTS_SCRIPT})
  endif()
  add_dependencies(${target} vg_module_exports)
endfunction()
