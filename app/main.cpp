// Entry point. Until the game window exists this runs the first start-up steps: the
// documents folder, the empty log, the archives, the system report with the product and
// path lines; then it waits for the archives and ends.
#include <cstdio>

#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/base/Pack.h"
#include "framework/base/Product.h"
#include "framework/base/SysInfo.h"
#include "framework/base/Version.h"

int main() {
  char subFolder[MAX_PATH];
  std::snprintf(subFolder, sizeof subFolder, "%s\\%s", g_RegCompanyKey, g_RegProductKey);
  InitFilePath(g_FilePathTable, subFolder);

  char name[MAX_PATH];
  std::snprintf(name, sizeof name, "%s.log", g_ProductId);
  SaveFile(GetFilePath(5, name), nullptr, 0);

  MountPackFiles(GetFilePath(0, "*.pak"), 0);

  g_SysInfo = CollectSystemInfo();
  const VS_FIXEDFILEINFO* fixed = GetFixedFileInfo();
  const uint32_t ms = fixed ? fixed->dwProductVersionMS : 0;
  const uint32_t third = fixed ? fixed->dwProductVersionLS >> 16 : 0;
  LogPrintf("Product: %s %d.%02d%c", GetFileDescription(), static_cast<int>(ms >> 16),
            static_cast<int>(ms & 0xFFFF), third ? static_cast<char>(0x60 + third) : ' ');
  LogPrintf("Path: %s", GetExePath());

  ClosePackFiles();
  return 0;
}
