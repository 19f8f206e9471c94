#include "framework/ui/FrameParams.h"

#include <cstring>

#include "framework/base/FilePath.h"

FrameParams g_FrameParams{};
uint8_t g_FrameParamsLoaded = 0;

void LoadFrameParams() {
  if (g_FrameParamsLoaded) return;
  g_FrameParamsLoaded = 1;  // before reading: one attempt per run, whatever it gives
  const char* path = GetFilePath(9, "frame.dat");
  FileInfo info;
  uint32_t fromPack = 0;
  if (!path || !FindFile(path, &info, &fromPack)) return;
  uint32_t size = 0;
  // One byte more than the block is enough to tell a longer file from it.
  void* data = LoadFile(path, &size, sizeof(FrameParams) + 1, nullptr);
  if (!data) return;
  // The block is little-endian on disk and in memory alike on the machines we run on.
  if (size == sizeof(FrameParams)) std::memcpy(&g_FrameParams, data, sizeof(FrameParams));
  FreeFileData(data);
}

void ResetFrameParamsForTest() {
  g_FrameParams = FrameParams{};
  g_FrameParamsLoaded = 0;
}
