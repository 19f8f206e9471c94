# vg_test(NAME SOURCES... LIBS lib...): one GoogleTest executable registered with CTest.
# Tests make their folders below $VG_TEST_TMP (default: test-tmp in the build tree) and point
# the program's folders there, so no test touches the real user's settings or documents.
function(vg_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads
                                        vg_test_module_dir)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  vg_exports_for_modules(${name})
  # Every test runs without a session bus, leaves no process running, and is repeated when its
  # only fault is a crash of LeakSanitizer's own tracer at exit (scripts/run-test.sh).
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/run-test.sh)
  gtest_discover_tests(${name}
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      # One variable only: a list here would be split into separate properties. It reaches
      # the program binaries that window tests start, too.
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/scripts/lsan.supp:print_suppressions=0"
      LABELS "${T_LABELS}")
endfunction()

# vg_own_display_test(NAME SOURCES... LIBS lib... [SCREENS WxH... SCREEN_TESTS filter]): a
# GoogleTest executable whose tests each run as a CTest entry of its own on a virtual X server
# of its own (scripts/run-on-own-display.sh): for window tests whose games or dialogs need the
# focus and the pointer, which other tests' windows on a shared display would take. The
# server's screen is 1920 x 1080; each of SCREENS adds an entry NAME_WxH that runs the tests
# SCREEN_TESTS (a GoogleTest filter) on a screen of that size. Each entry counts as two
# processors (the test and the game or dialog it drives) and has ten minutes; a test that plays
# longer has deadlines of its own that name the step that hung.
function(vg_own_display_test name)
  cmake_parse_arguments(T "" "SCREEN_TESTS" "SOURCES;LIBS;SCREENS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads vg_test_module_dir)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  vg_exports_for_modules(${name})
  set(own_display ${CMAKE_SOURCE_DIR}/scripts/run-on-own-display.sh)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${own_display};1920x1080")
  gtest_discover_tests(${name}
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/scripts/lsan.supp:print_suppressions=0"
      LABELS window
      PROCESSORS 2
      TIMEOUT 600)
  foreach(screen ${T_SCREENS})
    add_test(NAME ${name}_${screen}
             COMMAND ${own_display} ${screen} $<TARGET_FILE:${name}> --gtest_filter=${T_SCREEN_TESTS})
    set_tests_properties(${name}_${screen} PROPERTIES
      LABELS window
      PROCESSORS 2
      TIMEOUT 600
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/scripts/lsan.supp:print_suppressions=0")
  endforeach()
endfunction()

# vg_library(NAME SOURCES... DEPS lib...): the one library of a folder.
function(vg_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${VG_GENERATED_DIR})
  target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
  # What the modules may take from the executables is looked for here (vg_list_module_exports).
  set_property(GLOBAL APPEND PROPERTY VG_PROJECT_LIBRARIES ${name})
endfunction()

# vg_lazy_library(NAME SOURCES... MODULES pkg...): the forwarders of system libraries the
# program opens when first called (platform/sys/LazyLibrary.h), as a library that carries the
# libraries' headers but does not link them. The sanitizer build links them at the start as well,
# for the reason given for the modules' libraries below; the forwarders still open them by name.
# Whatever links it never exports a forwarder: each is hidden where it is defined, and the
# linker is told to export nothing of this library (a library on the link line that calls the
# same function, libssl say, would otherwise have it exported and bind to it).
function(vg_lazy_library name)
  cmake_parse_arguments(L "" "" "SOURCES;MODULES" ${ARGN})
  pkg_check_modules(${name}_PKG REQUIRED ${L_MODULES})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_include_directories(${name} SYSTEM PUBLIC ${${name}_PKG_INCLUDE_DIRS})
  target_compile_options(${name} PUBLIC ${${name}_PKG_CFLAGS_OTHER})
  target_link_libraries(${name} PUBLIC platform_sys)
  target_link_options(${name} INTERFACE LINKER:--exclude-libs=lib${name}.a)
  if(VG_SANITIZE)
    target_link_libraries(${name} INTERFACE ${${name}_PKG_LINK_LIBRARIES})
    target_link_options(${name} INTERFACE LINKER:--no-as-needed)
  endif()
endfunction()

# vg_load_modules_libraries_at_start(TARGET): in the sanitizer build only, the game executable
# loads the libraries of its modules (WebKitGTK, FFmpeg) at its start, as it did before they
# were modules. LeakSanitizer's stop-the-world tracer at exit misreads the thread-local storage
# that libraries loaded later with dlopen get, and crashes ("Tracer caught signal 11") in most
# runs; with the libraries there from the start their storage is laid out as before. The
# modules are still loaded with dlopen, so the tests run the program's own path.
function(vg_load_modules_libraries_at_start target)
  if(NOT VG_SANITIZE)
    return()
  endif()
  pkg_check_modules(VG_MODULE_LIBS REQUIRED IMPORTED_TARGET
    webkit2gtk-4.1 libavformat libavcodec libswscale libswresample libavutil)
  # WebKit's flags would export every symbol of the executable (GModule's --export-dynamic);
  # it exports only what the modules call, as the release build does.
  get_target_property(options PkgConfig::VG_MODULE_LIBS INTERFACE_LINK_OPTIONS)
  if(options)
    list(FILTER options EXCLUDE REGEX "--export-dynamic$")
    set_target_properties(PkgConfig::VG_MODULE_LIBS PROPERTIES INTERFACE_LINK_OPTIONS "${options}")
  endif()
  target_link_options(${target} PRIVATE LINKER:--no-as-needed)
  target_link_libraries(${target} PRIVATE PkgConfig::VG_MODULE_LIBS)
endfunction()
