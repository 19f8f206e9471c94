// Compiled into each of the program's modules: the build it belongs to, which the executable
// compares with its own before it takes anything from the module (sys::ModuleEntry).
extern "C" __attribute__((visibility("default"))) const char vg_module_build_id[] = VG_BUILD_ID;
