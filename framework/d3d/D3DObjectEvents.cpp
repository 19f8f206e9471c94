// The object's own .x templates (placement, animation sound events, material names) and the
// callback keys that carry the events into the animation sets.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "framework/base/FilePath.h"
#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DObject.h"
#include "framework/d3d/D3DTexture.h"
#include "framework/sound/DSSound.h"

// LoadTopLevelData picks its branch by comparing a template's type with these two ids; templates
// of other types are passed over.
const xfile::Guid kTidObjectTransform = {
    0xDC2BED6E, 0x02A4, 0x41C5, {0x98, 0xE9, 0xA3, 0x82, 0x69, 0xDE, 0x04, 0x59}};
const xfile::Guid kTidAnimationEvents = {
    0x46787183, 0xA277, 0x4CCB, {0xB4, 0xFB, 0xFA, 0x4E, 0xCA, 0x56, 0x76, 0xF6}};

// Event blocks keep plain sound pointers from load time, so OnAnimationCallback asks this before
// it reads the sound's buffer. A null pointer or an absent sound system answers false.
bool D3D_EventSoundAlive(const DSSound* sound) {
  return sound && g_pDirectSound && g_pDirectSound->HasSound(sound);
}

// Every path returns S_OK: a template that is unknown, unreadable or too short is skipped and does
// not stop the load of the object. The result of AddAnimationEvents is dropped for the same
// reason.
HRESULT D3DObjLoadUserData::LoadTopLevelData(ID3DXFileData* data) {
  xfile::Guid type;
  size_t size = 0;
  const void* bytes = nullptr;
  if (!owner || FAILED(data->GetType(&type)) || FAILED(data->Lock(&size, &bytes))) return S_OK;
  const auto* p = static_cast<const uint8_t*>(bytes);
  // Nine floats take 36 bytes: scale x, y, z, then the angles about X, Y and Z in degrees, then
  // the translation x, y, z.
  if (type == kTidObjectTransform && size >= 36) {
    float v[9];
    std::memcpy(v, p, sizeof v);
    const double k = 0.01745329238474369;
    D3DXMATRIX m, s, ry, rx, rz, t;
    D3DXMatrixIdentity(&m);
    D3DXMatrixScaling(&s, v[0], v[1], v[2]);
    D3DXMatrixRotationY(&ry, (float)(v[4] * k));
    D3DXMatrixRotationX(&rx, (float)(v[3] * k));
    D3DXMatrixRotationZ(&rz, (float)(v[5] * k));
    D3DXMatrixTranslation(&t, v[6], v[7], v[8]);
    // D3DX multiplies row vectors, so the leftmost matrix acts first: scale, turn about Y, X and
    // Z, then move. With no rotation, scale 2 and translation 10 take x = 1 to 12; the reverse
    // order would give 22.
    owner->baseMatrix = m * s * ry * rx * rz * t;
  } else if (type == kTidAnimationEvents) {
    // A template without members gives no bytes at all (and no pointer to them).
    const void* end = size ? std::memchr(p, 0, size) : nullptr;
    // The set's name ends at the first zero byte and the event data follows it. For "walk" in a
    // template of 37 bytes, nameLength is 4, the data starts at offset 5 and 32 bytes remain: an
    // 8-byte head and two records of 12. Without a zero byte the template is skipped.
    if (end) {
      const size_t nameLength = static_cast<const uint8_t*>(end) - p;
      const std::string name(reinterpret_cast<const char*>(p), nameLength);
      owner->AddAnimationEvents(name.c_str(), p + nameLength + 1, size - nameLength - 1);
    }
  }
  data->Unlock();
  return S_OK;
}

HRESULT D3DObjLoadUserData::LoadFrameChildData(D3DXFRAME*, ID3DXFileData*) { return S_OK; }

HRESULT D3DObjLoadUserData::LoadMeshChildData(D3DXMESHCONTAINER* container, ID3DXFileData* data) {
  xfile::Guid type;
  HRESULT hr = data->GetType(&type);
  if (FAILED(hr)) return D3D_LogError("D3DObjLoadUserData::LoadMeshChildData", hr);
  if (!(type == kTidMeshMaterialName)) return S_OK;
  size_t size = 0;
  const void* bytes = nullptr;
  hr = data->Lock(&size, &bytes);
  if (FAILED(hr)) return D3D_LogError("D3DObjLoadUserData::LoadMeshChildData", hr);
  // The cast holds only because the mesh containers of this loader are D3DMesh objects; a plain
  // container must not get here.
  auto* mesh = static_cast<D3DMesh*>(container);
  if (size < 4) {
    data->Unlock();
    return D3D_LogError("D3DObjLoadUserData::LoadMeshChildData", E_FAIL);
  }
  xfile::DataReader r(static_cast<const uint8_t*>(bytes), size);
  // The file's count is capped by the mesh's own: ten names for three materials fill three slots.
  // The array always has NumMaterials slots and starts zeroed, so materials without a name read as
  // null.
  const uint32_t n = std::min(r.U32(), mesh->NumMaterials);
  if (n && !mesh->materialNames) mesh->materialNames = new (std::nothrow) char*[mesh->NumMaterials]();
  for (uint32_t i = 0; i < n && mesh->materialNames; ++i) {
    const std::string name = r.Str();
    // A string cut short ends the loop, but the names read before it stay and the load goes on.
    if (!r.ok()) break;
    // A second name template for the same mesh replaces the earlier strings, so the old one is
    // freed first.
    D3D_StrFree(mesh->materialNames[i]);
    mesh->materialNames[i] = D3D_StrDup(name.c_str());
  }
  data->Unlock();
  return S_OK;
}

HRESULT D3DObjectHandler::HandleCallback(UINT track, void* data) {
  if (owner) owner->OnAnimationCallback(track, data);
  return S_OK;
}

HRESULT D3DObject::AddAnimationEvents(const char* setName, const void* data, size_t size) {
  xfile::DataReader r(static_cast<const uint8_t*>(data), size);
  // The unique_ptr frees the block on the early returns; only a block that went into the table is
  // let go.
  auto block = std::make_unique<AnimationEventBlock>();
  block->playbackType = r.U32();
  block->count = r.U32();
  // The count is checked against the bytes that are left, 12 per record, before it sizes the
  // vectors, so a huge count cannot cause a huge allocation.
  if (!r.ok() || !r.Fits(block->count, 12)) return E_FAIL;  // unreadable: skipped
  // Rekey hands out addresses inside this vector as callback data, so it must not be resized or
  // moved once the sets have been built.
  block->records.resize(block->count);
  block->sounds.assign(block->count, nullptr);
  for (uint32_t i = 0; i < block->count; ++i) {
    AnimationEventRecord& e = block->records[i];
    e.time = r.U32();
    e.kind = r.U32();
    e.value = r.U32();
    // Kind 0 is a sound event whose value picks the file: 7 gives "se007", 1234 gives "se1234". If
    // the sound does not load, the record stays with a null sound and its callback goes to
    // eventCallback instead.
    if (e.kind != 0) continue;
    char file[16];
    std::snprintf(file, sizeof file, "se%03u", e.value);
    DSSound* sound = nullptr;
    if (g_pDirectSound && SUCCEEDED(DS_PlaySound(GetFilePath(13, file), 0, &sound, 0x80, 1.0f)))
      block->sounds[i] = sound;
  }
  if (!eventTable) eventTable = new AnimationEventTable();
  auto [it, added] = eventTable->emplace(setName ? setName : "", block.get());
  if (!added) {
    // The first block for a set wins; this one goes with its sounds.
    for (DSSound* s : block->sounds)
      if (s) s->Release();
    return S_OK;
  }
  block.release();
  return S_OK;
}

namespace {

// One set rebuilt with the callback keys of its event block (if any) and an end key.
HRESULT Rekey(ID3DXAnimationSet* set, AnimationEventTable* table, ID3DXKeyframedAnimationSet** out) {
  D3DXPLAYBACK_TYPE playback = set->GetPlaybackType();
  const double ticks = set->GetSourceTicksPerSecond();
  // Key times count in ticks while the period is in seconds: 2 seconds at 4800 ticks per second
  // end at 9600.
  const double end = set->GetPeriod() * ticks;
  std::vector<D3DXKEY_CALLBACK> keys;
  if (table) {
    auto it = table->find(set->GetName());
    if (it != table->end()) {
      playback = it->second->playbackType;
      // Each key carries the address of its record's kind field, from which OnAnimationCallback
      // finds the record again. The table therefore has to outlive the sets built from it.
      for (AnimationEventRecord& e : it->second->records) keys.push_back({(float)e.time, &e.kind});
    }
  }
  // The end key sits just before the period's end and carries null, which is how
  // OnAnimationCallback tells it from an event.
  keys.push_back({(float)(end - 0.001), nullptr});
  HRESULT hr = D3DXCreateKeyframedAnimationSet(set->GetName(), ticks, playback, set->GetNumAnimations(),
                                               (UINT)keys.size(), keys.data(), out);
  // Only scale, rotation and translation keys are copied. Callback keys of the old set are left
  // behind, so rebuilding twice does not double the events.
  for (UINT a = 0; SUCCEEDED(hr) && a < set->GetNumAnimations(); ++a) {
    const char* name = nullptr;
    set->GetAnimationNameByIndex(a, &name);
    std::vector<D3DXKEY_VECTOR3> s(set->GetNumScaleKeys(a)), t(set->GetNumTranslationKeys(a));
    std::vector<D3DXKEY_QUATERNION> r(set->GetNumRotationKeys(a));
    set->GetScaleKeys(a, s.data());
    set->GetRotationKeys(a, r.data());
    set->GetTranslationKeys(a, t.data());
    hr = (*out)->RegisterAnimationSRTKeys(name, (UINT)s.size(), (UINT)r.size(), (UINT)t.size(), s.data(),
                                          r.data(), t.data(), nullptr);
  }
  if (FAILED(hr) && *out) {
    (*out)->Release();
    *out = nullptr;
  }
  return hr;
}

HRESULT RekeyAll(ID3DXAnimationController* c, AnimationEventTable* table) {
  if (!c) return E_FAIL;
  const UINT n = c->GetNumAnimationSets();
  std::vector<ID3DXAnimationSet*> old(n, nullptr);
  std::vector<ID3DXKeyframedAnimationSet*> made(n, nullptr);
  HRESULT hr = S_OK;
  for (UINT i = 0; i < n; ++i) {
    hr = c->GetAnimationSet(i, &old[i]);
    if (FAILED(hr)) {
      for (ID3DXAnimationSet* s : old)
        if (s) s->Release();
      return hr;
    }
    // A set that cannot be rebuilt leaves null in made and stays registered as it was.
    hr = Rekey(old[i], table, &made[i]);
  }
  // Tracks keep playing what they played, now in its keyed form.
  std::vector<ID3DXAnimationSet*> onTrack(c->GetMaxNumTracks(), nullptr);
  // The tracks are read before the swap because they are matched by pointer with the old sets,
  // which the references in old keep alive.
  for (UINT t = 0; t < onTrack.size(); ++t) c->GetTrackAnimationSet(t, &onTrack[t]);
  for (UINT i = 0; i < n; ++i) {
    if (made[i]) {
      // A controller has a fixed number of places for sets, so the old one leaves before its
      // replacement is registered.
      c->UnregisterAnimationSet(old[i]);
      c->RegisterAnimationSet(made[i]);
      for (UINT t = 0; t < onTrack.size(); ++t)
        if (onTrack[t] == old[i]) c->SetTrackAnimationSet(t, made[i]);
      made[i]->Release();
    }
    old[i]->Release();
  }
  for (ID3DXAnimationSet* s : onTrack)
    if (s) s->Release();
  return hr;
}

}  // namespace

// Our sets are keyframed throughout, so the first conversion and a later rebuild are one
// operation: each set is rebuilt from its keys with the callback keys of the table.
HRESULT D3D_CompressAnimationSets(ID3DXAnimationController* c, AnimationEventTable* table) {
  return RekeyAll(c, table);
}
HRESULT D3D_RekeyAnimationSets(ID3DXAnimationController* c, AnimationEventTable* table) {
  return RekeyAll(c, table);
}

// May be called again after events were added: both branches rebuild the sets from the present
// table.
HRESULT D3DObject::AssignEvent() {
  if (!animController) return D3D_LogError("D3DObject::AssignEvent", E_FAIL);
  if (!(flags & kObjectEventsAssigned)) {
    D3D_CompressAnimationSets(animController, eventTable);
    flags |= kObjectEventsAssigned;
  } else {
    D3D_RekeyAnimationSets(animController, eventTable);
  }
  ResetTime();
  if (!callbackHandler) callbackHandler = new D3DObjectHandler(this);
  CopyAnimationSetNames();
  return S_OK;
}

void D3DObject::OnAnimationCallback(uint32_t track, void* data) {
  // Tracks above 1, disabled tracks and the all-ones data value are ignored.
  if (track > 1 || !trackEnabled[track] || data == reinterpret_cast<void*>(~uintptr_t(0))) return;
  ID3DXAnimationSet* set = nullptr;
  if (!animController || FAILED(animController->GetTrackAnimationSet(track, &set))) return;
  const std::string setName = set->GetName();
  // At the end of a set, its block's playback type decides about the reset if there is an event
  // table; the object's own end mode counts only without one.
  if (!data) {
    if (eventTable) {
      auto it = eventTable->find(setName);
      if (it != eventTable->end() && it->second->playbackType == D3DXPLAY_ONCE) ResetAnimation();
    } else if ((flags & kObjectEndModeMask) == kObjectStopAtEnd) {
      ResetAnimation();
    }
  }
  // A track that is no longer the current one is switched off at its first callback, and the check
  // at the top then drops its later ones. This callback is still carried out.
  if (track != currentTrack) trackEnabled[track] = 0;
  // The record this key points at, if it is one of ours.
  const AnimationEventRecord* record = nullptr;
  DSSound* sound = nullptr;
  if (data && eventTable)
    for (auto& [n, block] : *eventTable) {
      // Stepping back from the kind field gives the start of a record, which must lie inside the
      // array and on a record boundary. The key of records[2] lands two record sizes after first,
      // so i is 2. Data that matches no block is never read through.
      const auto* first = reinterpret_cast<const uint8_t*>(block->records.data());
      const auto* p = static_cast<const uint8_t*>(data) - offsetof(AnimationEventRecord, kind);
      if (block->count && p >= first && p < first + block->count * sizeof(AnimationEventRecord) &&
          (p - first) % sizeof(AnimationEventRecord) == 0) {
        const size_t i = (size_t)(p - first) / sizeof(AnimationEventRecord);
        record = &block->records[i];
        sound = block->sounds[i];
        break;
      }
    }
  if (record && record->kind == 0 && D3D_EventSoundAlive(sound) && sound->buffer) {
    // Once, not looping; a sound that played to its end starts again from the beginning.
    DWORD status = 0;
    sound->buffer->GetStatus(&status);
    // Bit 0 of the status means playing. A sound still running is not rewound and simply plays on.
    if (!(status & 1)) sound->buffer->SetCurrentPosition(0);
    sound->buffer->Play(0, 0, 0);
  } else if (eventCallback && (record || !data)) {
    // End keys, other kinds of event and sound events whose sound is gone arrive here; data that
    // is neither null nor one of our records is dropped.
    eventCallback(this, setName.c_str(), data, eventCallbackValue);
  }
  set->Release();
}
