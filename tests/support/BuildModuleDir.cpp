// Linked into every test program: the tests run from folders of their own, and find the
// program's modules in the build's program folder, after their own folder. The shipped
// program looks beside itself only.
#include "platform/sys/SysPaths.h"

namespace {

const bool g_buildModuleDir = [] {
  sys::SetModuleFallbackDirForTest(VG_BUILD_MODULE_DIR);
  return true;
}();

}  // namespace
