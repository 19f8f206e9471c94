/*
 * Takes the bytes through PrepareChunk and, unless refused there, through luaL_loadbuffer in a Lua
 * state made for that one call.
 */
#include "script/ChunkFuzzEntry.h"

#include <string>

extern "C" {
#include <lauxlib.h>
}

#include "script/LuaChunk.h"

int ScriptFuzzChunk(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  std::string native, why;
  const ChunkForm form = PrepareChunk(text, size, &native, &why);
  if (form == ChunkForm::kRefused) return 0;
  if (form == ChunkForm::kTranslated) {
    // From here text points into native, which has to outlive the load.
    text = native.data();
    size = native.size();
  }
  lua_State* L = luaL_newstate();
  if (!L) return 0;
  const int status = luaL_loadbuffer(L, text, size, "fuzz");
  lua_close(L);
  return status == 0 ? 1 : 0;
}
