// The entry table of the FFmpeg movie module (see MovieModule.h) over the clip code compiled
// into the module.
#include "platform/movie/MovieModule.h"

namespace movie {
namespace {

// Undoes the conversion to void* that open makes when it hands out the Clip. The cast checks
// nothing at run time, so p must be a pointer that open returned and destroy has not yet deleted.
Clip* C(void* p) { return static_cast<Clip*>(p); }
// Chosen by overload for the entries that take a const void*, such as width or settled, so those
// can call const methods of Clip only.
const Clip* C(const void* p) { return static_cast<const Clip*>(p); }

// Ownership crosses the table as a bare pointer: open releases the Clip from its owner, and from
// then on destroy is the entry that deletes it. The initialisers are designated, so they must stay
// in the order in which ClipModule declares its fields.
const ClipModule kModule = {
    .version = kMovieModuleVersion,
    .open = [](const std::string& path, std::function<void()> notify, HRESULT* result, std::string* error)
        -> void* { return Clip::Open(path, std::move(notify), result, error).release(); },
    .destroy = [](void* p) { delete C(p); },
    .width = [](const void* p) { return C(p)->Width(); },
    .height = [](const void* p) { return C(p)->Height(); },
    .hasAudio = [](const void* p) { return C(p)->HasAudio(); },
    .fitPictures = [](void* p, int w, int h) { C(p)->FitPictures(w, h); },
    .attachSound = [](void* p, audio::SoundBuffer* card, int latency) { C(p)->AttachSound(card, latency); },
    .run = [](void* p) { C(p)->Run(); },
    .stop = [](void* p) { C(p)->Stop(); },
    .rewind = [](void* p) { C(p)->Rewind(); },
    .running = [](const void* p) { return C(p)->Running(); },
    .getEvent = [](void* p, long* code) { return C(p)->GetEvent(code); },
    .takeFrame = [](void* p, std::vector<uint32_t>* argb) { return C(p)->TakeFrame(argb); },
    .takeFrameInto = [](void* p, void* bits, size_t pitch,
                        int rows) { return C(p)->TakeFrameInto(bits, pitch, rows); },
    .currentFrame = [](void* p, std::vector<uint32_t>* argb) { return C(p)->CurrentFrame(argb); },
    .takeAudio = [](void* p, std::vector<int16_t>* out) { C(p)->TakeAudio(out); },
    .damagedPackets = [](const void* p) { return C(p)->DamagedPackets(); },
    .takeLeftOut = [](void* p) { return C(p)->TakeLeftOut(); },
    .acknowledge = [](void* p) { C(p)->Acknowledge(); },
    .settled = [](const void* p) { return C(p)->Settled(); },
    .picturesPassedOver = [](const void* p) { return C(p)->PicturesPassedOver(); },
    .mostSoundHeld = [](const void* p) { return C(p)->MostSoundHeld(); },
    .mostQueuedBytes = [](const void* p) { return C(p)->MostQueuedBytes(); },
    .controls = []() -> test::Controls& { return test::GetControls(); },
    .resetControls = [] { test::ResetControls(); },
};

}  // namespace
}  // namespace movie

// C linkage keeps the name unmangled, so it can be looked up as plain text, and default visibility
// exports it even from a build that hides its symbols.
extern "C" __attribute__((visibility("default"))) const movie::ClipModule* vg_movie_module() {
  // The table has static storage: the caller frees nothing, and the pointer holds only while the
  // module stays loaded.
  return &movie::kModule;
}
