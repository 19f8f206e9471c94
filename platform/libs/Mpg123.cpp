// Forwarders of the libmpg123.so.0 functions the program calls: MP3 sounds and music. Without
// the library no handle is made, and the file fails to open as a file it cannot decode.
#include <mpg123.h>

#include "platform/sys/LazyLibrary.h"

namespace {
// libmpg123 has kept this file name through all its API versions; its header has no macro for it.
sys::LazyLibrary g_lib("libmpg123.so.0");
}  // namespace

// The header maps several names to others (mpg123_param to mpg123_param2, those taking an
// off_t to their _64 names where the offset size is chosen): this level of macro passes on the
// mapped name, so the forwarder is defined and looked up under the one the callers link to.
// libmpg123's own answer for each failure: MPG123_ERR, or a null handle.
#define VG_MPG123(ret, name, params, args, failure) VG_LAZY_FUNCTION(g_lib, ret, name, params, args, failure)

VG_MPG123(int, mpg123_init, (void), (), MPG123_ERR)
VG_MPG123(mpg123_handle*, mpg123_new, (const char* decoder, int* error), (decoder, error), nullptr)
VG_MPG123(void, mpg123_delete, (mpg123_handle * mh), (mh), )
VG_MPG123(int, mpg123_param, (mpg123_handle * mh, int type, long value, double fvalue),
          (mh, type, value, fvalue), MPG123_ERR)
VG_MPG123(void, mpg123_rates, (const long** list, size_t* number), (list, number), )
VG_MPG123(int, mpg123_format_none, (mpg123_handle * mh), (mh), MPG123_ERR)
VG_MPG123(int, mpg123_format, (mpg123_handle * mh, long rate, int channels, int encodings),
          (mh, rate, channels, encodings), MPG123_ERR)
VG_MPG123(int, mpg123_getformat, (mpg123_handle * mh, long* rate, int* channels, int* encoding),
          (mh, rate, channels, encoding), MPG123_ERR)
VG_MPG123(int, mpg123_replace_reader_handle,
          (mpg123_handle * mh, mpg123_ssize_t (*r_read)(void*, void*, size_t),
           off_t (*r_lseek)(void*, off_t, int), void (*cleanup)(void*)),
          (mh, r_read, r_lseek, cleanup), MPG123_ERR)
VG_MPG123(int, mpg123_open_handle, (mpg123_handle * mh, void* iohandle), (mh, iohandle), MPG123_ERR)
VG_MPG123(int, mpg123_close, (mpg123_handle * mh), (mh), MPG123_ERR)
VG_MPG123(int, mpg123_read, (mpg123_handle * mh, void* outmemory, size_t outmemsize, size_t* done),
          (mh, outmemory, outmemsize, done), MPG123_ERR)
VG_MPG123(int, mpg123_framebyframe_next, (mpg123_handle * mh), (mh), MPG123_ERR)
VG_MPG123(int, mpg123_info, (mpg123_handle * mh, struct mpg123_frameinfo* mi), (mh, mi), MPG123_ERR)
VG_MPG123(int, mpg123_scan, (mpg123_handle * mh), (mh), MPG123_ERR)
VG_MPG123(off_t, mpg123_length, (mpg123_handle * mh), (mh), MPG123_ERR)
VG_MPG123(off_t, mpg123_tell, (mpg123_handle * mh), (mh), MPG123_ERR)
VG_MPG123(off_t, mpg123_seek, (mpg123_handle * mh, off_t sampleoff, int whence), (mh, sampleoff, whence),
          MPG123_ERR)
