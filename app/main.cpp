// Entry point. Until the game window exists this runs the first start-up steps: the
// documents folder, the empty log, the product and path lines, then it ends.
#include <cstdio>

#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/base/Product.h"

int main() {
  char subFolder[MAX_PATH];
  std::snprintf(subFolder, sizeof subFolder, "%s\\%s", g_RegCompanyKey, g_RegProductKey);
  InitFilePath(g_FilePathTable, subFolder);

  char name[MAX_PATH];
  std::snprintf(name, sizeof name, "%s.log", g_ProductId);
  SaveFile(GetFilePath(5, name), nullptr, 0);
  LogPrintf("Path: %s", GetExeFolder().c_str());
  return 0;
}
