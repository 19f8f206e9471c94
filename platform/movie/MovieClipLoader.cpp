// movie::Clip in the program: every operation goes to the clip of the FFmpeg module
// (MovieModule.h), which is loaded when the first clip opens. Where it cannot be loaded (FFmpeg
// or one of its libraries missing) every open fails with the reason, and the game goes on
// without its movies.
#include <mutex>

#include "platform/movie/MovieModule.h"
#include "platform/sys/SysPaths.h"

namespace movie {

struct Clip::Impl {
  const ClipModule* api = nullptr;
  void* clip = nullptr;
};

namespace {

std::mutex g_moduleMutex;
const ClipModule* g_module = nullptr;
bool g_tried = false;
std::string g_why;

// The module, or null with the reason in *why.
const ClipModule* Module(std::string* why) {
  std::lock_guard<std::mutex> lock(g_moduleMutex);
  if (!g_tried) {
    g_tried = true;
    void* handle = sys::OpenModule(kMovieModuleFile, &g_why);
    // A module of another build is never called: its table, and what it calls back in this
    // executable (the sound card, the file opener), may have another layout.
    std::string refused;
    using Entry = const ClipModule* (*)();
    const auto entry =
        handle ? reinterpret_cast<Entry>(sys::ModuleEntry(handle, "vg_movie_module", &refused)) : nullptr;
    const ClipModule* module = entry ? entry() : nullptr;
    if (module && module->version == kMovieModuleVersion) g_module = module;
    else if (handle)
      g_why =
          std::string(kMovieModuleFile) + ": " + (refused.empty() ? "a module of another version" : refused);
  }
  if (!g_module && why) *why = "FFmpeg could not be loaded, the movie is not played (" + g_why + ")";
  return g_module;
}

}  // namespace

Clip::Clip(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Clip::~Clip() {
  if (m_impl) m_impl->api->destroy(m_impl->clip);
}

std::unique_ptr<Clip> Clip::Open(const std::string& path, std::function<void()> notify, HRESULT* result,
                                 std::string* error) {
  std::string why;
  const ClipModule* api = Module(&why);
  if (!api) {
    if (result) *result = E_FAIL;
    if (error) *error = why;
    return nullptr;
  }
  void* clip = api->open(path, std::move(notify), result, error);
  if (!clip) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->api = api;
  impl->clip = clip;
  return std::unique_ptr<Clip>(new Clip(std::move(impl)));
}

int Clip::Width() const { return m_impl->api->width(m_impl->clip); }
int Clip::Height() const { return m_impl->api->height(m_impl->clip); }
bool Clip::HasAudio() const { return m_impl->api->hasAudio(m_impl->clip); }
void Clip::FitPictures(int maxWidth, int maxHeight) {
  m_impl->api->fitPictures(m_impl->clip, maxWidth, maxHeight);
}
void Clip::AttachSound(audio::SoundBuffer* card, int latencyFrames) {
  m_impl->api->attachSound(m_impl->clip, card, latencyFrames);
}
void Clip::Run() { m_impl->api->run(m_impl->clip); }
void Clip::Stop() { m_impl->api->stop(m_impl->clip); }
void Clip::Rewind() { m_impl->api->rewind(m_impl->clip); }
bool Clip::Running() const { return m_impl->api->running(m_impl->clip); }
bool Clip::GetEvent(long* code) { return m_impl->api->getEvent(m_impl->clip, code); }
bool Clip::TakeFrame(std::vector<uint32_t>* argb) { return m_impl->api->takeFrame(m_impl->clip, argb); }
bool Clip::TakeFrameInto(void* bits, size_t pitch, int rows) {
  return m_impl->api->takeFrameInto(m_impl->clip, bits, pitch, rows);
}
bool Clip::CurrentFrame(std::vector<uint32_t>* argb) { return m_impl->api->currentFrame(m_impl->clip, argb); }
void Clip::TakeAudio(std::vector<int16_t>* out) { m_impl->api->takeAudio(m_impl->clip, out); }
int Clip::DamagedPackets() const { return m_impl->api->damagedPackets(m_impl->clip); }
std::string Clip::TakeLeftOut() { return m_impl->api->takeLeftOut(m_impl->clip); }
void Clip::Acknowledge() { m_impl->api->acknowledge(m_impl->clip); }
bool Clip::Settled() const { return m_impl->api->settled(m_impl->clip); }
int Clip::PicturesPassedOver() const { return m_impl->api->picturesPassedOver(m_impl->clip); }
int64_t Clip::MostSoundHeld() const { return m_impl->api->mostSoundHeld(m_impl->clip); }
size_t Clip::MostQueuedBytes() const { return m_impl->api->mostQueuedBytes(m_impl->clip); }

namespace test {

// The module's controls, which its clips read; without a module no clip opens, and a set of
// our own takes the settings.
Controls& GetControls() {
  if (const ClipModule* api = Module(nullptr)) return api->controls();
  static Controls unused;
  return unused;
}

void ResetControls() {
  if (const ClipModule* api = Module(nullptr)) api->resetControls();
}

void ForgetModule() {
  std::lock_guard<std::mutex> lock(g_moduleMutex);
  g_module = nullptr;
  g_tried = false;
  g_why.clear();
}

}  // namespace test
}  // namespace movie
