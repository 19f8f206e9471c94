// Our animation controller: keyframed sets played on tracks with speed and weight, keyed
// transitions of those in global time, and callback keys reported as the tracks pass them.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/gfx/D3DXMesh.h"

namespace gfx {
namespace {

// Works on any key type with a Time member. The keys must be sorted by time. An empty list also
// yields 0, which is no valid index, so callers test for empty first. A fraction above 0 implies
// that key index + 1 exists, and callers rely on that.
template <typename Key>
size_t Span(const std::vector<Key>& keys, float t, float* frac) {
  // Index of the key at or before t (clamped at both ends) and the fraction towards the next.
  *frac = 0;
  if (keys.size() < 2 || t <= keys.front().Time) return 0;
  // At or past the last key the fraction stays 0, so the last value is held and no key beyond it
  // is read.
  if (t >= keys.back().Time) return keys.size() - 1;
  // Finds the first key later than t, and the one before it is the wanted key. For key times 0,
  // 10, 20 and t = 15 it points at index 2, giving i = 1 and a fraction of 5 / 10 = 0.5. Among
  // keys of equal time the last one wins.
  auto it = std::upper_bound(keys.begin(), keys.end(), t, [](float v, const Key& k) { return v < k.Time; });
  const size_t i = (size_t)(it - keys.begin()) - 1;
  const float span = keys[i + 1].Time - keys[i].Time;
  *frac = span > 0 ? (t - keys[i].Time) / span : 0;
  return i;
}

// A set of named animations, each with its own scale, rotation and translation keys. Key times are
// in ticks while positions and the period are in seconds; ticks_ converts between them. Animations
// are only ever appended, so an index stays valid for the life of the set.
class KeyframedSet final : public ID3DXKeyframedAnimationSet {
 public:
  // Each list is sorted by time and may be empty; GetSRT then supplies the neutral value for that
  // channel.
  struct Anim {
    std::string name;
    std::vector<D3DXKEY_VECTOR3> scale, translation;
    std::vector<D3DXKEY_QUATERNION> rotation;
  };
  KeyframedSet(const char* name, double ticks, D3DXPLAYBACK_TYPE playback, UINT maxAnims,
               std::vector<D3DXKEY_CALLBACK> callbacks)
      : name_(name ? name : ""),
        ticks_(ticks),
        playback_(playback),
        maxAnims_(maxAnims),
        callbacks_(std::move(callbacks)) {
    // A stable sort keeps callbacks with equal times in the order the caller gave them, which is
    // also the order they fire in.
    std::stable_sort(callbacks_.begin(), callbacks_.end(),
                     [](const D3DXKEY_CALLBACK& a, const D3DXKEY_CALLBACK& b) { return a.Time < b.Time; });
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is copied to a local because refs_ no longer exists once the object has deleted
    // itself.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  const char* GetName() override { return name_.c_str(); }
  // The latest key time over all animations, in seconds: a last key at tick 90 with 30 ticks per
  // second gives 3. Looking only at back() works because the lists are sorted. Callback keys don't
  // lengthen the period, and a set without keys has period 0.
  double GetPeriod() override {
    float last = 0;
    for (const Anim& a : anims_) {
      if (!a.scale.empty()) last = std::max(last, a.scale.back().Time);
      if (!a.rotation.empty()) last = std::max(last, a.rotation.back().Time);
      if (!a.translation.empty()) last = std::max(last, a.translation.back().Time);
    }
    return last / ticks_;
  }
  double GetPeriodicPosition(double position) override {
    const double p = GetPeriod();
    // Without a length there is nothing to wrap, and fmod by zero would give NaN.
    if (p <= 0) return 0;
    switch (playback_) {
      case D3DXPLAY_ONCE: return std::clamp(position, 0.0, p);
      // One cycle is forward then back, 2 * p long. With p = 2, position 5 folds to 1 on the way
      // forward, and position 3 becomes 4 - 3 = 1 on the way back.
      case D3DXPLAY_PINGPONG: {
        double r = std::fmod(position, 2 * p);
        if (r < 0) r += 2 * p;
        return r > p ? 2 * p - r : r;
      }
      default: {
        // fmod keeps the sign of its first argument, so negative positions are shifted up: with p
        // = 2, -0.5 becomes 1.5. A position of exactly p wraps to 0.
        double r = std::fmod(position, p);
        return r < 0 ? r + p : r;
      }
    }
  }
  UINT GetNumAnimations() override { return (UINT)anims_.size(); }
  HRESULT GetAnimationNameByIndex(UINT index, const char** name) override {
    // The name remains owned by the set. Registering another animation may move the stored
    // strings, so copy the name if it has to last.
    if (index >= anims_.size() || !name) return D3DERR_INVALIDCALL;
    *name = anims_[index].name.c_str();
    return S_OK;
  }
  // Samples one animation at a position in seconds. The position is not wrapped here: the caller
  // passes it through GetPeriodicPosition first, otherwise times outside the keys hold the first
  // or last value.
  HRESULT GetSRT(double position, UINT index, D3DXVECTOR3* scale, D3DXQUATERNION* rotation,
                 D3DXVECTOR3* translation) override {
    if (index >= anims_.size() || !scale || !rotation || !translation) return D3DERR_INVALIDCALL;
    const Anim& a = anims_[index];
    const float t = (float)(position * ticks_);
    float f;
    *scale = D3DXVECTOR3(1, 1, 1);
    if (!a.scale.empty()) {
      // The next key is read only when f > 0, because Span may have returned the last index.
      size_t i = Span(a.scale, t, &f);
      *scale = f > 0 ? a.scale[i].Value + (a.scale[i + 1].Value - a.scale[i].Value) * f : a.scale[i].Value;
    }
    *rotation = D3DXQUATERNION();
    if (!a.rotation.empty()) {
      size_t i = Span(a.rotation, t, &f);
      // Rotations are interpolated along the arc, since a componentwise mix would not keep unit
      // length.
      if (f > 0) D3DXQuaternionSlerp(rotation, &a.rotation[i].Value, &a.rotation[i + 1].Value, f);
      else *rotation = a.rotation[i].Value;
    }
    *translation = D3DXVECTOR3();
    if (!a.translation.empty()) {
      size_t i = Span(a.translation, t, &f);
      *translation = f > 0
                         ? a.translation[i].Value + (a.translation[i + 1].Value - a.translation[i].Value) * f
                         : a.translation[i].Value;
    }
    return S_OK;
  }
  D3DXPLAYBACK_TYPE GetPlaybackType() override { return playback_; }
  double GetSourceTicksPerSecond() override { return ticks_; }
  UINT GetNumScaleKeys(UINT i) override { return i < anims_.size() ? (UINT)anims_[i].scale.size() : 0; }
  // Copies the whole list with no limit, so the array must have room for GetNumScaleKeys(i)
  // entries. The rotation and translation versions work the same way.
  HRESULT GetScaleKeys(UINT i, D3DXKEY_VECTOR3* keys) override { return Copy(i, &Anim::scale, keys); }
  UINT GetNumRotationKeys(UINT i) override { return i < anims_.size() ? (UINT)anims_[i].rotation.size() : 0; }
  HRESULT GetRotationKeys(UINT i, D3DXKEY_QUATERNION* keys) override {
    return Copy(i, &Anim::rotation, keys);
  }
  UINT GetNumTranslationKeys(UINT i) override {
    return i < anims_.size() ? (UINT)anims_[i].translation.size() : 0;
  }
  HRESULT GetTranslationKeys(UINT i, D3DXKEY_VECTOR3* keys) override {
    return Copy(i, &Anim::translation, keys);
  }
  UINT GetNumCallbackKeys() override { return (UINT)callbacks_.size(); }
  // Needs room for GetNumCallbackKeys() entries, which come out in time order rather than in the
  // order they were supplied.
  HRESULT GetCallbackKeys(D3DXKEY_CALLBACK* keys) override {
    if (!keys) return D3DERR_INVALIDCALL;
    std::copy(callbacks_.begin(), callbacks_.end(), keys);
    return S_OK;
  }
  HRESULT RegisterAnimationSRTKeys(const char* name, UINT ns, UINT nr, UINT nt, const D3DXKEY_VECTOR3* s,
                                   const D3DXKEY_QUATERNION* r, const D3DXKEY_VECTOR3* t,
                                   DWORD* index) override {
    // A null key array is accepted when its count is 0; that channel then stays empty.
    if (!name || anims_.size() >= maxAnims_ || (ns && !s) || (nr && !r) || (nt && !t))
      return D3DERR_INVALIDCALL;
    Anim a;
    a.name = name;
    a.scale.assign(s, s + ns);
    a.rotation.assign(r, r + nr);
    a.translation.assign(t, t + nt);
    auto byTime = [](const auto& x, const auto& y) { return x.Time < y.Time; };
    // Span's binary search and GetPeriod's use of back() both depend on this order, so callers may
    // pass keys unsorted.
    std::stable_sort(a.scale.begin(), a.scale.end(), byTime);
    std::stable_sort(a.rotation.begin(), a.rotation.end(), byTime);
    std::stable_sort(a.translation.begin(), a.translation.end(), byTime);
    anims_.push_back(std::move(a));
    if (index) *index = (DWORD)anims_.size() - 1;
    return S_OK;
  }

  const std::vector<D3DXKEY_CALLBACK>& Callbacks() const { return callbacks_; }
  // Exact, case-sensitive match. Names aren't checked for duplicates on registration, and the
  // first one registered is the one found. Returns -1 if there is none.
  int Find(const std::string& name) const {
    for (size_t i = 0; i < anims_.size(); ++i)
      if (anims_[i].name == name) return (int)i;
    return -1;
  }

 private:
  // The member pointer selects which key list to copy, and Key is deduced from it, so one body
  // serves both key types.
  template <typename Key>
  HRESULT Copy(UINT i, std::vector<Key> Anim::*member, Key* out) {
    if (i >= anims_.size() || !out) return D3DERR_INVALIDCALL;
    const auto& v = anims_[i].*member;
    std::copy(v.begin(), v.end(), out);
    return S_OK;
  }

  ULONG refs_ = 1;
  std::string name_;
  double ticks_;
  D3DXPLAYBACK_TYPE playback_;
  UINT maxAnims_;
  std::vector<Anim> anims_;
  std::vector<D3DXKEY_CALLBACK> callbacks_;
};

// Plays sets on a number of tracks fixed at construction and writes the blended pose to the
// registered outputs. AdvanceTime drives it all: keyed events, then track positions and callbacks,
// then the blend. The registered list and the tracks hold separate references to their sets.
class Controller final : public ID3DXAnimationController {
 public:
  Controller(UINT outputs, UINT sets, UINT tracks, UINT events)
      : maxOutputs_(outputs), maxSets_(sets), maxEvents_(events), tracks_(tracks) {}
  ~Controller() {
    // A set that is both registered and on a track was referenced twice, so both loops must
    // release it.
    for (Track& t : tracks_)
      if (t.set) t.set->Release();
    for (KeyframedSet* s : sets_) s->Release();
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  UINT GetMaxNumAnimationOutputs() override { return maxOutputs_; }
  UINT GetMaxNumAnimationSets() override { return maxSets_; }
  UINT GetMaxNumTracks() override { return (UINT)tracks_.size(); }
  UINT GetMaxNumEvents() override { return maxEvents_; }
  // The pointers are kept, not the values: Blend writes through them on every advance, so the
  // targets must outlive the controller or be replaced. Registering a known name again swaps its
  // pointers and doesn't count against the limit.
  HRESULT RegisterAnimationOutput(const char* name, D3DXMATRIX* m, D3DXVECTOR3* s, D3DXQUATERNION* r,
                                  D3DXVECTOR3* t) override {
    if (!name) return D3DERR_INVALIDCALL;
    for (Output& o : outputs_)
      if (o.name == name) {
        o = {name, m, s, r, t};
        return S_OK;
      }
    if (outputs_.size() >= maxOutputs_) return D3DERR_INVALIDCALL;
    outputs_.push_back({name, m, s, r, t});
    return S_OK;
  }
  HRESULT RegisterAnimationSet(ID3DXAnimationSet* set) override {
    // Playback needs Find and Callbacks, which only KeyframedSet has, so other implementations are
    // refused. A null set also fails the cast.
    auto* k = dynamic_cast<KeyframedSet*>(set);
    if (!k || sets_.size() >= maxSets_ || std::find(sets_.begin(), sets_.end(), k) != sets_.end())
      return D3DERR_INVALIDCALL;
    k->AddRef();
    sets_.push_back(k);
    return S_OK;
  }
  HRESULT UnregisterAnimationSet(ID3DXAnimationSet* set) override {
    auto it = std::find(sets_.begin(), sets_.end(), dynamic_cast<KeyframedSet*>(set));
    if (it == sets_.end()) return D3DERR_INVALIDCALL;
    // Empties the tracks that play the set first. The reference held by sets_ keeps it alive
    // through this loop and is given up last.
    for (Track& t : tracks_)
      if (t.set == *it) {
        t.set->Release();
        t.set = nullptr;
      }
    (*it)->Release();
    sets_.erase(it);
    return S_OK;
  }
  UINT GetNumAnimationSets() override { return (UINT)sets_.size(); }
  HRESULT GetAnimationSet(UINT index, ID3DXAnimationSet** set) override {
    if (index >= sets_.size() || !set) return D3DERR_INVALIDCALL;
    *set = sets_[index];
    // The caller receives a reference of its own and must release it.
    sets_[index]->AddRef();
    return S_OK;
  }
  HRESULT GetAnimationSetByName(const char* name, ID3DXAnimationSet** set) override {
    if (!name || !set) return D3DERR_INVALIDCALL;
    for (UINT i = 0; i < sets_.size(); ++i)
      if (std::string(sets_[i]->GetName()) == name) return GetAnimationSet(i, set);
    return D3DERR_NOTFOUND;
  }

  HRESULT AdvanceTime(double dt, ID3DXAnimationCallbackHandler* handler) override {
    // Written as !(dt >= 0) so that NaN is refused too. A dt of 0 is valid: it blends the pose
    // again without moving tracks or firing callbacks.
    if (!(dt >= 0) || !std::isfinite(dt)) return D3DERR_INVALIDCALL;
    time_ += dt;
    // Events run before the tracks move, so a change that falls due within this step applies to
    // the whole step. If a track is enabled at 1.0 and time goes from 0.9 to 1.4, it advances by
    // the full 0.5 times its speed.
    RunEvents();
    for (UINT i = 0; i < tracks_.size(); ++i) {
      Track& t = tracks_[i];
      if (!t.enable || !t.set) continue;
      const double from = t.position;
      // The position grows without wrapping; Blend folds it when sampling, and FireCallbacks needs
      // the unfolded value to count passes. Disabled tracks stand still.
      t.position += dt * t.speed;
      if (handler && dt > 0) FireCallbacks(i, from, t.position, handler);
    }
    Blend();
    return S_OK;
  }
  // Resets only the global clock. Track positions stay, and pending events remain queued, their
  // start times now measured against the restarted clock.
  HRESULT ResetTime() override {
    time_ = 0;
    return S_OK;
  }
  double GetTime() override { return time_; }
  HRESULT SetTrackAnimationSet(UINT track, ID3DXAnimationSet* set) override {
    auto* k = dynamic_cast<KeyframedSet*>(set);
    if (track >= tracks_.size() || (set && !k)) return D3DERR_INVALIDCALL;
    // The new set is referenced before the old one is released, so assigning the set already on
    // the track can't drop its count to zero. Passing null clears the track; the position is left
    // as it was.
    if (k) k->AddRef();
    if (tracks_[track].set) tracks_[track].set->Release();
    tracks_[track].set = k;
    return S_OK;
  }
  HRESULT GetTrackAnimationSet(UINT track, ID3DXAnimationSet** set) override {
    if (track >= tracks_.size() || !set) return D3DERR_INVALIDCALL;
    *set = tracks_[track].set;
    if (*set) (*set)->AddRef();
    return *set ? S_OK : D3DERR_NOTFOUND;
  }
  HRESULT SetTrackSpeed(UINT track, float v) override { return Set(track, &Track::speed, v); }
  HRESULT SetTrackWeight(UINT track, float v) override { return Set(track, &Track::weight, v); }
  HRESULT SetTrackPosition(UINT track, double position) override {
    if (track >= tracks_.size()) return D3DERR_INVALIDCALL;
    // Jumping to a position fires no callbacks for the keys skipped over.
    tracks_[track].position = position;
    return S_OK;
  }
  HRESULT SetTrackEnable(UINT track, BOOL enable) override {
    if (track >= tracks_.size()) return D3DERR_INVALIDCALL;
    tracks_[track].enable = enable != 0;
    return S_OK;
  }
  HRESULT GetTrackDesc(UINT track, D3DXTRACK_DESC* desc) override {
    if (track >= tracks_.size() || !desc) return D3DERR_INVALIDCALL;
    const Track& t = tracks_[track];
    *desc = {0, t.weight, t.speed, t.position, t.enable ? TRUE : FALSE};
    return S_OK;
  }
  HRESULT UnkeyAllTrackEvents(UINT track) override {
    if (track >= tracks_.size()) return D3DERR_INVALIDCALL;
    // A transition in progress is dropped as well, leaving speed or weight at the value it had
    // reached.
    std::erase_if(events_, [&](const Event& e) { return e.track == track; });
    return S_OK;
  }
  // start is in the controller's global time, as returned by GetTime, not in the track's position.
  D3DXEVENTHANDLE KeyTrackSpeed(UINT track, float v, double start, double duration,
                                D3DXTRANSITION_TYPE tr) override {
    return Key(track, Event::Speed, v, start, duration, tr);
  }
  D3DXEVENTHANDLE KeyTrackWeight(UINT track, float v, double start, double duration,
                                 D3DXTRANSITION_TYPE tr) override {
    return Key(track, Event::Weight, v, start, duration, tr);
  }
  D3DXEVENTHANDLE KeyTrackEnable(UINT track, BOOL enable, double start) override {
    // The flag travels as a float target of 1 or 0. Enabling happens at once, so RunEvents ignores
    // the duration and transition.
    return Key(track, Event::Enable, enable ? 1.0f : 0.0f, start, 0, D3DXTRANSITION_LINEAR);
  }
  // The clone shares the sets but copies track state, events and time. Outputs are not copied: the
  // clone moves nothing until its own are registered. Surplus tracks and events are left out when
  // the new limits are smaller.
  HRESULT CloneAnimationController(UINT outputs, UINT sets, UINT tracks, UINT events,
                                   ID3DXAnimationController** out) override {
    if (!out || sets < sets_.size() || tracks == 0) return D3DERR_INVALIDCALL;
    auto* c = new Controller(outputs, sets, tracks, events);
    for (KeyframedSet* s : sets_) c->RegisterAnimationSet(s);
    for (UINT i = 0; i < tracks && i < tracks_.size(); ++i) {
      c->tracks_[i] = tracks_[i];
      // Copying the track copied a bare pointer, so the clone must take its own reference for its
      // destructor to release.
      if (c->tracks_[i].set) c->tracks_[i].set->AddRef();
    }
    // Events for tracks the clone lacks must be left out, because RunEvents indexes tracks_
    // without a check.
    for (const Event& e : events_)
      if (e.track < tracks && c->events_.size() < events) c->events_.push_back(e);
    c->time_ = time_;
    // Numbering continues from here so that new handles don't clash with those of the copied
    // events.
    c->nextHandle_ = nextHandle_;
    *out = c;
    return S_OK;
  }

 private:
  struct Track {
    KeyframedSet* set = nullptr;
    // Tracks start disabled: assigning a set isn't enough, the track must also be enabled.
    bool enable = false;
    float speed = 1, weight = 1;
    double position = 0;
  };
  struct Output {
    std::string name;
    D3DXMATRIX* matrix;
    D3DXVECTOR3* scale;
    D3DXQUATERNION* rotation;
    D3DXVECTOR3* translation;
  };
  struct Event {
    enum Kind { Speed, Weight, Enable } kind;
    D3DXEVENTHANDLE handle;
    UINT track;
    float target;
    double start, duration;
    D3DXTRANSITION_TYPE transition;
    bool begun = false;
    // The value at the moment the event begins, not when it was keyed, so a transition carries on
    // from wherever an earlier one left off.
    float from = 0;
  };

  HRESULT Set(UINT track, float Track::*member, float v) {
    if (track >= tracks_.size()) return D3DERR_INVALIDCALL;
    tracks_[track].*member = v;
    return S_OK;
  }
  D3DXEVENTHANDLE Key(UINT track, Event::Kind kind, float v, double start, double duration,
                      D3DXTRANSITION_TYPE tr) {
    // Returns 0 for failure. The negated test refuses a NaN duration along with negative ones.
    if (track >= tracks_.size() || events_.size() >= maxEvents_ || !(duration >= 0)) return 0;
    // 0 means failure, so if the counter ever wraps to 0 it is stepped once more.
    const D3DXEVENTHANDLE h = ++nextHandle_ ? nextHandle_ : ++nextHandle_;
    events_.push_back({kind, h, track, v, start, duration, tr});
    return h;
  }

  // Every event whose start has come applies its value at the present time; finished
  // events are dropped.
  void RunEvents() {
    // i advances only when the event stays, since erasing moves the next one into its place.
    // Events are applied in the order they were keyed, so the later of two on the same value wins.
    for (size_t i = 0; i < events_.size();) {
      Event& e = events_[i];
      Track& t = tracks_[e.track];
      if (time_ < e.start) {
        ++i;
        continue;
      }
      if (e.kind == Event::Enable) {
        t.enable = e.target != 0;
        events_.erase(events_.begin() + (long)i);
        continue;
      }
      float& value = e.kind == Event::Speed ? t.speed : t.weight;
      if (!e.begun) {
        e.begun = true;
        e.from = value;
      }
      // A zero duration counts as complete, which avoids the division and sets the target at once.
      double f = e.duration > 0 ? (time_ - e.start) / e.duration : 1.0;
      if (f >= 1) {
        value = e.target;
        events_.erase(events_.begin() + (long)i);
        continue;
      }
      // Smooths both ends of the ramp. For a weight going from 1 to 0 over 4 seconds, after 1
      // second f = 0.25 gives 0.75 linearly; eased, f = 0.0625 * 2.5 = 0.15625 gives about 0.84.
      if (e.transition == D3DXTRANSITION_EASEINEASEOUT) f = f * f * (3 - 2 * f);
      value = (float)(e.from + (e.target - e.from) * f);
      ++i;
    }
  }

  // Callback keys in (from, to] of the track's local time (a key at 0 counts when the track
  // starts from 0), pass by pass for a looping set.
  void FireCallbacks(UINT track, double from, double to, ID3DXAnimationCallbackHandler* handler) {
    KeyframedSet* set = tracks_[track].set;
    set->AddRef();  // the handler may change the track
    const std::vector<D3DXKEY_CALLBACK> keys = set->Callbacks();
    // Positions are converted to ticks so they can be compared directly with the key times.
    const double ticks = set->GetSourceTicksPerSecond();
    const double period = set->GetPeriod() * ticks;
    const double a = from * ticks, b = to * ticks;
    // A track standing still or running backwards fires nothing.
    if (!keys.empty() && b > a) {
      if (set->GetPlaybackType() == D3DXPLAY_ONCE || period <= 0) {
        for (const auto& k : keys)
          if (Passed(k.Time, a, b)) handler->HandleCallback(track, k.pCallbackData);
      } else {
        // Each key recurs at pass * period + its time. With a period of 100 and a step from 150 to
        // 320, passes 1 to 3 are tried: a key at 20 lies at 120, 220 and 320 and fires for the
        // last two.
        double pass = std::floor(a / period);
        const double last = std::floor(b / period);
        // A huge step is not worth thousands of passes: the keys of the last ones are enough.
        pass = std::max(pass, last - 64);
        for (; pass <= last; ++pass)
          for (const auto& k : keys) {
            if (Passed(pass * period + k.Time, a, b)) handler->HandleCallback(track, k.pCallbackData);
          }
      }
    }
    // Has to come last: if the handler took the set off the track, this may destroy it.
    set->Release();
  }

  // The interval excludes a and includes b, so a key on the border between two steps fires once.
  // Without the special case for 0, a key at the very start would never fire.
  static bool Passed(double at, double a, double b) { return (at > a || (at == 0 && a == 0)) && at <= b; }

  // Mixes, for each output, the enabled tracks whose set has an animation of that name. Tracks
  // without one are skipped rather than counted as a neutral pose, so they don't dilute the
  // others.
  void Blend() {
    for (Output& o : outputs_) {
      float total = 0;
      D3DXVECTOR3 s(0, 0, 0), t(0, 0, 0);
      D3DXQUATERNION r;
      for (Track& tr : tracks_) {
        if (!tr.enable || !tr.set || tr.weight <= 0) continue;
        const int index = tr.set->Find(o.name);
        if (index < 0) continue;
        D3DXVECTOR3 ks, kt;
        D3DXQUATERNION kr;
        tr.set->GetSRT(tr.set->GetPeriodicPosition(tr.position), (UINT)index, &ks, &kr, &kt);
        const float w = tr.weight;
        s = s + ks * w;
        t = t + kt * w;
        // Rotations can't be summed, so they are averaged step by step. The first is taken as it
        // is, and each later one pulls the result by its share of the weight so far: weights 1, 1,
        // 2 give slerp factors 1/2 and 2/4.
        if (total == 0) r = kr;
        else D3DXQuaternionSlerp(&r, &r, &kr, w / (total + w));
        total += w;
      }
      // Nothing contributed, so the output keeps its last pose.
      if (total <= 0) continue;
      // Divides by the weight sum, so weights needn't add up to 1: weights 1 and 3 count as a
      // quarter and three quarters.
      s = s * (1.0f / total);
      t = t * (1.0f / total);
      if (o.scale) *o.scale = s;
      if (o.rotation) *o.rotation = r;
      if (o.translation) *o.translation = t;
      if (o.matrix) {
        D3DXMATRIX ms, mr, mt;
        D3DXMatrixScaling(&ms, s.x, s.y, s.z);
        D3DXMatrixRotationQuaternion(&mr, &r);
        D3DXMatrixTranslation(&mt, t.x, t.y, t.z);
        *o.matrix = ms * mr * mt;
      }
    }
  }

  ULONG refs_ = 1;
  UINT maxOutputs_, maxSets_, maxEvents_;
  std::vector<Track> tracks_;
  // Holds one reference per entry, with no nulls and no duplicates.
  std::vector<KeyframedSet*> sets_;
  std::vector<Output> outputs_;
  std::vector<Event> events_;
  double time_ = 0;
  D3DXEVENTHANDLE nextHandle_ = 0;
};

}  // namespace
}  // namespace gfx

HRESULT D3DXCreateKeyframedAnimationSet(const char* name, double ticksPerSecond, D3DXPLAYBACK_TYPE playback,
                                        UINT numAnimations, UINT numCallbackKeys,
                                        const D3DXKEY_CALLBACK* callbackKeys,
                                        ID3DXKeyframedAnimationSet** out) {
  // The rate must be positive because GetPeriod divides by it, and the negated test refuses NaN
  // too. numAnimations is the maximum that may be registered later, not a number of animations
  // supplied now.
  if (!out || !(ticksPerSecond > 0) || playback > D3DXPLAY_PINGPONG || (numCallbackKeys && !callbackKeys))
    return D3DERR_INVALIDCALL;
  *out = new gfx::KeyframedSet(name, ticksPerSecond, playback, numAnimations,
                               std::vector<D3DXKEY_CALLBACK>(callbackKeys, callbackKeys + numCallbackKeys));
  return S_OK;
}

HRESULT D3DXCreateAnimationController(UINT maxOutputs, UINT maxSets, UINT maxTracks, UINT maxEvents,
                                      ID3DXAnimationController** out) {
  // On success the caller owns the single initial reference and ends the controller's life with
  // Release.
  if (!out || maxTracks == 0) return D3DERR_INVALIDCALL;
  *out = new gfx::Controller(maxOutputs, maxSets, maxTracks, maxEvents);
  return S_OK;
}
