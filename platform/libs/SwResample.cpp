// Forwarders of the libswresample and libavutil functions the program calls: sounds in another
// rate or channel layout. Without the libraries no resampler is made, and such a sound fails
// to convert as it does on any resampler error.
extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
#include <libswresample/swresample.h>
#include <libswresample/version_major.h>
}

#include <cerrno>

#include "platform/sys/LazyLibrary.h"

namespace {
// The files of the versions the program is built against, named as FFmpeg's headers number them.
sys::LazyLibrary g_swresample("libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR));
sys::LazyLibrary g_avutil("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR));
}  // namespace

// FFmpeg's answer for a failure: a negative error code (the function is missing: ENOSYS).
#define VG_SWR(ret, name, params, args, failure) \
  VG_LAZY_FUNCTION(g_swresample, ret, name, params, args, failure)
#define VG_AVUTIL(ret, name, params, args, failure) \
  VG_LAZY_FUNCTION(g_avutil, ret, name, params, args, failure)

VG_AVUTIL(void, av_channel_layout_default, (AVChannelLayout * ch_layout, int nb_channels),
          (ch_layout, nb_channels), )
VG_AVUTIL(int, av_channel_layout_from_mask, (AVChannelLayout * channel_layout, uint64_t mask),
          (channel_layout, mask), AVERROR(ENOSYS))
VG_AVUTIL(void, av_channel_layout_uninit, (AVChannelLayout * channel_layout), (channel_layout), )

VG_SWR(int, swr_alloc_set_opts2,
       (struct SwrContext * *ps, AVChannelLayout* out_ch_layout, enum AVSampleFormat out_sample_fmt,
        int out_sample_rate, AVChannelLayout* in_ch_layout, enum AVSampleFormat in_sample_fmt,
        int in_sample_rate, int log_offset, void* log_ctx),
       (ps, out_ch_layout, out_sample_fmt, out_sample_rate, in_ch_layout, in_sample_fmt, in_sample_rate,
        log_offset, log_ctx),
       AVERROR(ENOSYS))
VG_SWR(int, swr_set_matrix, (struct SwrContext * s, const double* matrix, int stride), (s, matrix, stride),
       AVERROR(ENOSYS))
VG_SWR(int, swr_init, (struct SwrContext * s), (s), AVERROR(ENOSYS))
VG_SWR(void, swr_free, (struct SwrContext * *s), (s), )
VG_SWR(int, swr_get_out_samples, (struct SwrContext * s, int in_samples), (s, in_samples), AVERROR(ENOSYS))
VG_SWR(int, swr_convert,
       (struct SwrContext * s, uint8_t** out, int out_count, const uint8_t** in, int in_count),
       (s, out, out_count, in, in_count), AVERROR(ENOSYS))
