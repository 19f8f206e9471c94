// Meshes and skins of the helper library: CPU copies mirrored into device buffers, and
// software skinning.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "platform/gfx/D3DXMesh.h"
#include "platform/gfx/D3DXMeshInternal.h"

namespace gfx {

// Derives byte offsets from the format flags in the fixed order of a vertex. Only untransformed
// XYZ positions are supported; other formats get a stride of 0, which callers test as a refusal.
// For position, normal and one two-float texture set the normal is at 12, the texture at 24, and
// the vertex ends at 32.
FvfLayout::FvfLayout(DWORD f) : fvf(f) {
  stride = GfxFvfVertexSize(f);
  if ((f & D3DFVF_POSITION_MASK) != D3DFVF_XYZ) {
    stride = 0;
    return;
  }
  // The position takes the first 12 bytes, so no other element can have offset 0. The code below
  // relies on this and reads a zero offset as an absent element.
  UINT o = 12;
  if (f & D3DFVF_NORMAL) normal = o, o += 12;
  if (f & D3DFVF_PSIZE) o += 4;
  if (f & D3DFVF_DIFFUSE) diffuse = o, o += 4;
  if (f & D3DFVF_SPECULAR) specular = o, o += 4;
  texCount = (f & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  for (UINT i = 0; i < texCount && i < 8; ++i) {
    // The two-bit size codes are not in numeric order: 0 means two floats, 1 three, 2 four and 3
    // one. Each texture set has its own pair of bits, starting at bit 16.
    static const UINT floats[4] = {2, 3, 4, 1};
    tex[i] = o;
    texFloats[i] = floats[(f >> (16 + i * 2)) & 3];
    o += texFloats[i] * 4;
  }
}

namespace {

// The vectors are the master copy, and the device buffers are refreshed from them. Code that
// changes the vectors directly must be followed by CreateBuffers or Upload, and by RebuildTable
// when indices or attributes change.
class MeshImpl final : public ID3DXMesh {
 public:
  MeshImpl(IDirect3DDevice9* device, DWORD options, DWORD fvf, DWORD faces, DWORD vertices)
      : device_(device), options_(options), layout_(fvf), faces_(faces), vertices_(vertices) {
    if (device_) device_->AddRef();
    // Sixteen-bit indices cannot serve every mesh, so more than 65535 vertices force 32-bit ones
    // even when the caller did not ask. The option bit is then set too, because D3DXComputeNormals
    // reads the index width from GetOptions.
    index32_ = (options & D3DXMESH_32BIT) || vertices > 0xFFFF;
    if (index32_) options_ |= D3DXMESH_32BIT;
    vb_.assign((size_t)vertices * layout_.stride, 0);
    ib_.assign((size_t)faces * 3 * (index32_ ? 4 : 2), 0);
    attributes_.assign(faces, 0);
  }
  ~MeshImpl() {
    if (dvb_) dvb_->Release();
    if (dib_) dib_->Release();
    if (device_) device_->Release();
  }

  // Call this once the CPU copies are filled, since it uploads them and builds the attribute
  // table. If it fails, the caller releases the mesh, and the destructor frees whichever buffer
  // was already made.
  HRESULT CreateBuffers() {
    if (!device_ || layout_.stride == 0) return D3DERR_INVALIDCALL;
    // The system memory option is made of two bits, and both must be set for that pool to be
    // chosen.
    const D3DPOOL pool =
        (options_ & D3DXMESH_SYSTEMMEM) == D3DXMESH_SYSTEMMEM ? D3DPOOL_SYSTEMMEM : D3DPOOL_MANAGED;
    // An empty mesh still asks for at least one byte here and two for the indices, so that a
    // buffer of size zero is never requested.
    HRESULT hr = device_->CreateVertexBuffer((UINT)std::max<size_t>(vb_.size(), 1), 0, layout_.fvf, pool,
                                             &dvb_, nullptr);
    if (FAILED(hr)) return hr;
    hr = device_->CreateIndexBuffer((UINT)std::max<size_t>(ib_.size(), 2), 0,
                                    index32_ ? D3DFMT_INDEX32 : D3DFMT_INDEX16, pool, &dib_, nullptr);
    if (FAILED(hr)) return hr;
    Upload(true, true);
    RebuildTable();
    return S_OK;
  }

  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because refs_ no longer exists after the delete.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  DWORD GetNumFaces() override { return faces_; }
  DWORD GetNumVertices() override { return vertices_; }
  DWORD GetFVF() override { return layout_.fvf; }
  DWORD GetNumBytesPerVertex() override { return layout_.stride; }
  DWORD GetOptions() override { return options_; }
  // The device is handed out with a reference added, which the caller must release. The two buffer
  // getters follow the same rule.
  HRESULT GetDevice(IDirect3DDevice9** device) override {
    if (!device) return D3DERR_INVALIDCALL;
    *device = device_;
    if (device_) device_->AddRef();
    return S_OK;
  }
  HRESULT GetVertexBuffer(IDirect3DVertexBuffer9** buffer) override {
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = dvb_;
    if (dvb_) dvb_->AddRef();
    return S_OK;
  }
  HRESULT GetIndexBuffer(IDirect3DIndexBuffer9** buffer) override {
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = dib_;
    if (dib_) dib_->AddRef();
    return S_OK;
  }
  // Remembers whether the lock may write, which decides if the unlock uploads. There is one flag
  // per buffer and no nesting, so each lock should be paired with its unlock before the next.
  HRESULT LockVertexBuffer(DWORD flags, void** data) override {
    if (!data) return D3DERR_INVALIDCALL;
    *data = vb_.data();
    vbWrite_ = !(flags & D3DLOCK_READONLY);
    return S_OK;
  }
  HRESULT UnlockVertexBuffer() override {
    if (vbWrite_) Upload(true, false);
    vbWrite_ = false;
    return S_OK;
  }
  HRESULT LockIndexBuffer(DWORD flags, void** data) override {
    if (!data) return D3DERR_INVALIDCALL;
    *data = ib_.data();
    ibWrite_ = !(flags & D3DLOCK_READONLY);
    return S_OK;
  }
  // Out-of-range indices are set to 0 before the upload and the rebuild. The order matters,
  // because both the device buffer and the table's vertex ranges are taken from the corrected
  // indices.
  HRESULT UnlockIndexBuffer() override {
    if (ibWrite_) {
      // Indices past the vertex count would make the device read outside the buffer.
      for (DWORD i = 0; i < faces_ * 3; ++i)
        if (Index(i) >= vertices_) SetIndex(i, 0);
      Upload(false, true);
      RebuildTable();
    }
    ibWrite_ = false;
    return S_OK;
  }
  HRESULT LockAttributeBuffer(DWORD flags, DWORD** data) override {
    if (!data) return D3DERR_INVALIDCALL;
    *data = attributes_.data();
    attrWrite_ = !(flags & D3DLOCK_READONLY);
    return S_OK;
  }
  // Attributes live only in the CPU copy, so a write needs a new table but no upload.
  HRESULT UnlockAttributeBuffer() override {
    if (attrWrite_) RebuildTable();
    attrWrite_ = false;
    return S_OK;
  }
  // The caller's table must have room for every range, so ask for the count first with a null
  // table. The count is only written, not read as a capacity.
  HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* count) override {
    if (!count && !table) return D3DERR_INVALIDCALL;
    if (table) std::copy(table_.begin(), table_.end(), table);
    if (count) *count = (DWORD)table_.size();
    return S_OK;
  }
  HRESULT SetAttributeTable(const D3DXATTRIBUTERANGE* table, DWORD count) override {
    if (count && !table) return D3DERR_INVALIDCALL;
    // Every range is checked before anything changes, so a refused call leaves the mesh as it was.
    // Subtracting avoids overflow: with 10 faces and a start of 8, even a count of 0xFFFFFFFF is
    // compared with 2. Where ranges overlap, the later one sets the attribute.
    for (DWORD i = 0; i < count; ++i)
      if (table[i].FaceStart > faces_ || table[i].FaceCount > faces_ - table[i].FaceStart)
        return D3DERR_INVALIDCALL;
    table_.assign(table, table + count);
    for (const D3DXATTRIBUTERANGE& r : table_)
      std::fill(attributes_.begin() + r.FaceStart, attributes_.begin() + r.FaceStart + r.FaceCount,
                r.AttribId);
    return S_OK;
  }
  // Fills three entries per face, one for each edge, and leaves 0xFFFFFFFF where there is no
  // neighbour. The method first merges vertices by place, then lists every directed edge, and
  // finally looks up each edge in reverse, since neighbours of equal winding run along a shared
  // edge in opposite directions.
  HRESULT GenerateAdjacency(float epsilon, DWORD* adjacency) override {
    if (!adjacency) return D3DERR_INVALIDCALL;
    // Vertices at the same place (within epsilon) count as one, so split copies still join.
    std::vector<DWORD> canon(vertices_);
    std::map<std::tuple<long long, long long, long long>, DWORD> where;
    const double cell = epsilon > 0 ? epsilon : 0;
    for (DWORD v = 0; v < vertices_; ++v) {
      float p[3];
      std::memcpy(p, vb_.data() + (size_t)v * layout_.stride, 12);
      // The key is a cell of a grid epsilon wide: with 0.1, x values of 0.21 and 0.27 both fall in
      // cell 2. Without a positive epsilon the coordinates must match exactly, so their bits are
      // the key.
      auto key = cell > 0
                     ? std::make_tuple((long long)std::floor(p[0] / cell), (long long)std::floor(p[1] / cell),
                                       (long long)std::floor(p[2] / cell))
                     : std::make_tuple((long long)Bits(p[0]), (long long)Bits(p[1]), (long long)Bits(p[2]));
      // emplace keeps the first entry for a key, so the lowest vertex number stands for all the
      // vertices of that place.
      canon[v] = where.emplace(key, v).first->second;
    }
    std::map<std::pair<DWORD, DWORD>, std::vector<DWORD>> edges;  // (a, b) directed -> face*3+edge
    for (DWORD f = 0; f < faces_; ++f)
      for (DWORD e = 0; e < 3; ++e)
        edges[{canon[Index(f * 3 + e)], canon[Index(f * 3 + (e + 1) % 3)]}].push_back(f * 3 + e);
    for (DWORD f = 0; f < faces_; ++f)
      for (DWORD e = 0; e < 3; ++e) {
        adjacency[f * 3 + e] = 0xFFFFFFFFu;
        // For faces (0, 1, 2) and (2, 1, 3), edge 1 of face 0 runs from 1 to 2. The reverse, 2 to
        // 1, was stored as 3 for face 1, edge 0, and 3 / 3 gives face 1 as the neighbour.
        auto it = edges.find({canon[Index(f * 3 + (e + 1) % 3)], canon[Index(f * 3 + e)]});
        if (it == edges.end()) continue;
        // Several faces may list the same edge; the first one other than this face is taken, in
        // face order.
        for (DWORD other : it->second)
          if (other / 3 != f) {
            adjacency[f * 3 + e] = other / 3;
            break;
          }
      }
    return S_OK;
  }
  // One attribute can own several ranges, so the whole table is searched. The buffers are bound
  // only at the first match, and an attribute that no face uses draws nothing and still succeeds.
  HRESULT DrawSubset(DWORD attribId) override {
    if (!device_ || !dvb_ || !dib_) return D3DERR_INVALIDCALL;
    bool bound = false;
    for (const D3DXATTRIBUTERANGE& r : table_) {
      if (r.AttribId != attribId || r.FaceCount == 0) continue;
      if (!bound) {
        HRESULT hr = device_->SetFVF(layout_.fvf);
        if (SUCCEEDED(hr)) hr = device_->SetStreamSource(0, dvb_, 0, layout_.stride);
        if (SUCCEEDED(hr)) hr = device_->SetIndices(dib_);
        if (FAILED(hr)) return hr;
        bound = true;
      }
      HRESULT hr = device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, r.VertexStart, r.VertexCount,
                                                 r.FaceStart * 3, r.FaceCount);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  HRESULT CloneMeshFVF(DWORD options, DWORD fvf, IDirect3DDevice9* device, ID3DXMesh** out) override {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    FvfLayout to(fvf);
    if (to.stride == 0 || !device) return D3DERR_INVALIDCALL;
    // The copy is filled before CreateBuffers, which uploads it and derives the table from the
    // copied attributes. A table set by SetAttributeTable is therefore not carried over as given.
    auto* m = new MeshImpl(device, options, fvf, faces_, vertices_);
    for (DWORD v = 0; v < vertices_; ++v)
      ConvertVertex(layout_, vb_.data() + (size_t)v * layout_.stride, to,
                    m->vb_.data() + (size_t)v * to.stride);
    // Copied index by index, because the two meshes may use different index widths.
    for (DWORD i = 0; i < faces_ * 3; ++i) m->SetIndex(i, Index(i));
    m->attributes_ = attributes_;
    HRESULT hr = m->CreateBuffers();
    if (FAILED(hr)) {
      m->Release();
      return hr;
    }
    *out = m;
    return S_OK;
  }

  // Reads through memcpy because the indices are kept as raw bytes of either width. There is no
  // range check, so i must be below three times the face count.
  DWORD Index(DWORD i) const {
    if (index32_) {
      uint32_t v;
      std::memcpy(&v, ib_.data() + (size_t)i * 4, 4);
      return v;
    }
    uint16_t v;
    std::memcpy(&v, ib_.data() + (size_t)i * 2, 2);
    return v;
  }
  void SetIndex(DWORD i, DWORD v) {
    if (index32_) std::memcpy(ib_.data() + (size_t)i * 4, &v, 4);
    else {
      uint16_t w = (uint16_t)v;
      std::memcpy(ib_.data() + (size_t)i * 2, &w, 2);
    }
  }

  std::vector<uint8_t> vb_, ib_;
  std::vector<DWORD> attributes_;

 private:
  static uint32_t Bits(float f) {
    uint32_t b;
    // Only matters for the exact comparison in GenerateAdjacency, where the two zeros would
    // otherwise give different keys.
    if (f == 0) f = 0;  // -0 and +0 are one place
    std::memcpy(&b, &f, 4);
    return b;
  }

  // Sends the whole buffer each time. A failed lock is passed over without an error and leaves the
  // device buffer unchanged.
  void Upload(bool vertices, bool indices) {
    void* p = nullptr;
    if (vertices && dvb_ && !vb_.empty() && SUCCEEDED(dvb_->Lock(0, 0, &p, 0))) {
      std::memcpy(p, vb_.data(), vb_.size());
      dvb_->Unlock();
    }
    if (indices && dib_ && !ib_.empty() && SUCCEEDED(dib_->Lock(0, 0, &p, 0))) {
      std::memcpy(p, ib_.data(), ib_.size());
      dib_->Unlock();
    }
  }

  // One range per run of equal attributes, in face order.
  void RebuildTable() {
    // Attributes 0, 0, 1, 0 give three ranges: faces 0 to 1, face 2 and face 3. Faces are not
    // sorted, so a mesh with scattered attributes costs one draw call per run.
    table_.clear();
    for (DWORD f = 0; f < faces_; ++f) {
      if (table_.empty() || table_.back().AttribId != attributes_[f] ||
          table_.back().FaceStart + table_.back().FaceCount != f)
        table_.push_back({attributes_[f], f, 0, 0, 0});
      ++table_.back().FaceCount;
    }
    for (D3DXATTRIBUTERANGE& r : table_) {
      // The draw call needs the span of vertices a range touches. Indices 4, 5 and 7 give a start
      // of 4 and a count of 7 - 4 + 1 = 4, including the unused vertex 6.
      DWORD lo = 0xFFFFFFFFu, hi = 0;
      for (DWORD i = r.FaceStart * 3; i < (r.FaceStart + r.FaceCount) * 3; ++i) {
        lo = std::min(lo, Index(i));
        hi = std::max(hi, Index(i));
      }
      r.VertexStart = lo == 0xFFFFFFFFu ? 0 : lo;
      r.VertexCount = lo == 0xFFFFFFFFu ? 0 : hi - lo + 1;
    }
  }

  // Starts at 1, so the creator owns the first reference.
  ULONG refs_ = 1;
  IDirect3DDevice9* device_;
  DWORD options_;
  FvfLayout layout_;
  DWORD faces_, vertices_;
  bool index32_ = false;
  IDirect3DVertexBuffer9* dvb_ = nullptr;
  IDirect3DIndexBuffer9* dib_ = nullptr;
  std::vector<D3DXATTRIBUTERANGE> table_;
  bool vbWrite_ = false, ibWrite_ = false, attrWrite_ = false;
};

class SkinImpl final : public ID3DXSkinInfo {
 public:
  // The two vectors run in parallel: weights[k] belongs to vertices[k], so they must keep the same
  // length.
  struct Bone {
    std::string name;
    D3DXMATRIX offset;
    std::vector<DWORD> vertices;
    std::vector<float> weights;
  };
  SkinImpl(DWORD vertices, DWORD fvf, DWORD bones) : vertices_(vertices), fvf_(fvf), bones_(bones) {
    for (Bone& b : bones_) D3DXMatrixIdentity(&b.offset);
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  DWORD GetNumBones() override { return (DWORD)bones_.size(); }
  const char* GetBoneName(DWORD bone) override {
    return bone < bones_.size() ? bones_[bone].name.c_str() : nullptr;
  }
  HRESULT SetBoneName(DWORD bone, const char* name) override {
    if (bone >= bones_.size() || !name) return D3DERR_INVALIDCALL;
    bones_[bone].name = name;
    return S_OK;
  }
  // Returns a pointer into the skin itself, so writing through it changes the bone, and it must
  // not be used after the skin is gone.
  D3DXMATRIX* GetBoneOffsetMatrix(DWORD bone) override {
    return bone < bones_.size() ? &bones_[bone].offset : nullptr;
  }
  HRESULT SetBoneOffsetMatrix(DWORD bone, const D3DXMATRIX* m) override {
    if (bone >= bones_.size() || !m) return D3DERR_INVALIDCALL;
    bones_[bone].offset = *m;
    return S_OK;
  }
  DWORD GetNumBoneInfluences(DWORD bone) override {
    return bone < bones_.size() ? (DWORD)bones_[bone].vertices.size() : 0;
  }
  HRESULT GetBoneInfluence(DWORD bone, DWORD* vertices, float* weights) override {
    if (bone >= bones_.size() || !vertices || !weights) return D3DERR_INVALIDCALL;
    std::copy(bones_[bone].vertices.begin(), bones_[bone].vertices.end(), vertices);
    std::copy(bones_[bone].weights.begin(), bones_[bone].weights.end(), weights);
    return S_OK;
  }
  // Replaces the bone's earlier influences. All vertex numbers are checked before anything is
  // stored, and UpdateSkinnedMesh depends on this because it indexes its arrays with them
  // unchecked.
  HRESULT SetBoneInfluence(DWORD bone, DWORD count, const DWORD* vertices, const float* weights) override {
    if (bone >= bones_.size() || (count && (!vertices || !weights))) return D3DERR_INVALIDCALL;
    for (DWORD i = 0; i < count; ++i)
      if (vertices[i] >= vertices_) return D3DERR_INVALIDCALL;
    bones_[bone].vertices.assign(vertices, vertices + count);
    bones_[bone].weights.assign(weights, weights + count);
    return S_OK;
  }
  DWORD GetFVF() override { return fvf_; }
  HRESULT SetFVF(DWORD fvf) override {
    if (FvfLayout(fvf).stride == 0) return D3DERR_INVALIDCALL;
    fvf_ = fvf;
    return S_OK;
  }
  // Needs one transform per bone. The stored offset matrices are not applied here, so the caller
  // must already have combined them into the transforms.
  HRESULT UpdateSkinnedMesh(const D3DXMATRIX* transforms, const D3DXMATRIX* inverseTransposes,
                            const void* src, void* dst) override {
    const FvfLayout l(fvf_);
    if (!transforms || !src || !dst || l.stride == 0) return D3DERR_INVALIDCALL;
    // Sums are collected apart from dst and written only after all bones are done. That lets src
    // and dst be the same buffer without a bone reading a position that was already skinned.
    std::vector<D3DXVECTOR3> pos(vertices_), nrm(vertices_);
    std::vector<uint8_t> touched(vertices_, 0);
    auto in = static_cast<const uint8_t*>(src);
    auto out = static_cast<uint8_t*>(dst);
    for (size_t b = 0; b < bones_.size(); ++b) {
      const D3DXMATRIX& m = transforms[b];
      // Inverse transposes keep normals perpendicular under uneven scaling. Without them the bone
      // transforms are used, which is equivalent when they only rotate and move.
      const D3DXMATRIX& mn = inverseTransposes ? inverseTransposes[b] : transforms[b];
      for (size_t k = 0; k < bones_[b].vertices.size(); ++k) {
        const DWORD v = bones_[b].vertices[k];
        const float w = bones_[b].weights[k];
        D3DXVECTOR3 p, q;
        std::memcpy(&p, in + (size_t)v * l.stride, 12);
        D3DXVec3TransformCoord(&q, &p, &m);
        // Weights are used as given and not scaled to a sum of 1. Weights 0.75 and 0.25 on
        // transformed x values 1 and 5 give 0.75 + 1.25 = 2.
        pos[v] = pos[v] + q * w;
        if (l.normal) {
          std::memcpy(&p, in + (size_t)v * l.stride + l.normal, 12);
          D3DXVec3TransformNormal(&q, &p, &mn);
          nrm[v] = nrm[v] + q * w;
        }
        touched[v] = 1;
      }
    }
    for (DWORD v = 0; v < vertices_; ++v) {
      uint8_t* o = out + (size_t)v * l.stride;
      const uint8_t* i = in + (size_t)v * l.stride;
      // A vertex counts as moved once any bone lists it, even with weight 0. For the others the
      // position and normal are copied, unless both buffers are the same.
      if (!touched[v]) {
        if (o != i) {
          std::memcpy(o, i, 12);
          if (l.normal) std::memcpy(o + l.normal, i + l.normal, 12);
        }
        continue;
      }
      // Only position and normal are written. Colours and texture coordinates in dst keep what
      // they had, so the caller has to fill them beforehand.
      std::memcpy(o, &pos[v], 12);
      if (l.normal) {
        D3DXVECTOR3 n;
        // A weighted sum of differing unit normals is shorter than 1, so it is brought back to
        // unit length.
        D3DXVec3Normalize(&n, &nrm[v]);
        std::memcpy(o + l.normal, &n, 12);
      }
    }
    return S_OK;
  }
  HRESULT Clone(ID3DXSkinInfo** out) override {
    if (!out) return D3DERR_INVALIDCALL;
    // Starts with no bones because the assignment replaces the whole list. The clone has its own
    // copies of the bones and a reference count of 1.
    auto* s = new SkinImpl(vertices_, fvf_, 0);
    s->bones_ = bones_;
    *out = s;
    return S_OK;
  }

 private:
  ULONG refs_ = 1;
  DWORD vertices_, fvf_;
  std::vector<Bone> bones_;
};

}  // namespace

// The output is cleared first, so elements the source lacks are zero, except a missing diffuse
// colour, which becomes white. The two vertices must not overlap. Both formats need a nonzero
// stride, since the position is copied unconditionally.
void ConvertVertex(const FvfLayout& from, const uint8_t* in, const FvfLayout& to, uint8_t* out) {
  std::memset(out, 0, to.stride);
  std::memcpy(out, in, 12);
  if (to.normal && from.normal) std::memcpy(out + to.normal, in + from.normal, 12);
  const DWORD white = 0xFFFFFFFFu;
  if (to.diffuse) std::memcpy(out + to.diffuse, from.diffuse ? in + from.diffuse : (const uint8_t*)&white, 4);
  if (to.specular && from.specular) std::memcpy(out + to.specular, in + from.specular, 4);
  // Copies the floats both sets have: going from three to two drops the last, and going from two
  // to three leaves the third at 0.
  for (UINT t = 0; t < to.texCount && t < from.texCount; ++t)
    std::memcpy(out + to.tex[t], in + from.tex[t], 4 * std::min(to.texFloats[t], from.texFloats[t]));
}

HRESULT CreateMesh(IDirect3DDevice9* device, DWORD options, DWORD fvf, const std::vector<uint8_t>& vertices,
                   DWORD numVertices, const std::vector<DWORD>& indices, const std::vector<DWORD>& attributes,
                   ID3DXMesh** out) {
  *out = nullptr;
  const FvfLayout l(fvf);
  // The vertex bytes must match the format's stride exactly, and each attribute stands for one
  // face of three indices. The sizes have to agree because the vectors are then put into the mesh
  // as they are.
  if (l.stride == 0 || vertices.size() != (size_t)numVertices * l.stride ||
      indices.size() != attributes.size() * 3)
    return D3DERR_INVALIDCALL;
  auto* m = new MeshImpl(device, options, fvf, (DWORD)attributes.size(), numVertices);
  m->vb_ = vertices;
  // Goes through SetIndex because the constructor chose the index width, which need not be the 32
  // bits of the input.
  for (size_t i = 0; i < indices.size(); ++i) m->SetIndex((DWORD)i, indices[i]);
  m->attributes_ = attributes;
  HRESULT hr = m->CreateBuffers();
  if (FAILED(hr)) {
    m->Release();
    return hr;
  }
  *out = m;
  return S_OK;
}

}  // namespace gfx

HRESULT D3DXCreateMeshFVF(DWORD numFaces, DWORD numVertices, DWORD options, DWORD fvf,
                          IDirect3DDevice9* device, ID3DXMesh** out) {
  if (!out || !device) return D3DERR_INVALIDCALL;
  const gfx::FvfLayout l(fvf);
  // Empty meshes are refused here, although CreateMesh itself accepts them.
  if (l.stride == 0 || numFaces == 0 || numVertices == 0) return D3DERR_INVALIDCALL;
  return gfx::CreateMesh(device, options, fvf, std::vector<uint8_t>((size_t)numVertices * l.stride),
                         numVertices, std::vector<DWORD>((size_t)numFaces * 3), std::vector<DWORD>(numFaces),
                         out);
}

namespace {

// The copies of one point that a mesh split (along a UV seam, say) are one point where the
// adjacency joins their faces: across each shared edge, the corners of the edge in the two
// faces. The edge of the neighbour is the one that names the face back; its corners are paired
// with the face's by position, so that either winding joins.
template <class Position>
std::vector<DWORD> JoinedCopies(const std::vector<DWORD>& idx, const DWORD* adjacency, DWORD nv, DWORD nf,
                                const Position& pos) {
  // A union-find forest: each vertex points towards the representative of its group and at first
  // is its own.
  std::vector<DWORD> rep(nv);
  for (DWORD i = 0; i < nv; ++i) rep[i] = i;
  // Follows the links to the root and shortens the path on the way, so later searches are quicker.
  auto find = [&](DWORD v) {
    while (rep[v] != v) v = rep[v] = rep[rep[v]];
    return v;
  };
  auto join = [&](DWORD a, DWORD b) {
    a = find(a), b = find(b);
    // The smaller number becomes the root, which makes the result independent of the order of the
    // joins.
    if (a != b) rep[std::max(a, b)] = std::min(a, b);
  };
  auto dist = [&](DWORD a, DWORD b) {
    const D3DXVECTOR3 d = pos(a) - pos(b);
    return D3DXVec3Dot(&d, &d);
  };
  if (adjacency)
    for (DWORD f = 0; f < nf; ++f)
      for (DWORD e = 0; e < 3; ++e) {
        const DWORD g = adjacency[f * 3 + e];
        const DWORD a = idx[f * 3 + e], b = idx[f * 3 + (e + 1) % 3];
        // The marker for no neighbour, 0xFFFFFFFF, is caught by the test against nf.
        if (g >= nf || g == f || a >= nv || b >= nv) continue;
        float best = INFINITY;
        DWORD pa = 0, pb = 0;
        for (DWORD k = 0; k < 3; ++k) {
          const DWORD c = idx[g * 3 + k], d = idx[g * 3 + (k + 1) % 3];
          // Two faces may share more than one edge, so each edge that names this face back is
          // measured and the closest pairing wins. Face 0's edge from 1 to 2 against an edge from
          // 5 to 4 at the same places gives an opposite distance of 0, so 1 joins 4 and 2 joins 5.
          if (adjacency[g * 3 + k] != f || c >= nv || d >= nv) continue;
          if (const float opposite = dist(a, d) + dist(b, c); opposite < best)
            best = opposite, pa = d, pb = c;
          if (const float same = dist(a, c) + dist(b, d); same < best) best = same, pa = c, pb = d;
        }
        // The neighbour does not name this face back, so there is no edge to pair up.
        if (best == INFINITY) continue;
        join(a, pa);
        join(b, pb);
      }
  // Flattens the forest, so that callers can use rep[v] directly without searching.
  for (DWORD i = 0; i < nv; ++i) rep[i] = find(i);
  return rep;
}

}  // namespace

HRESULT D3DXComputeNormals(ID3DXMesh* mesh, const DWORD* adjacency) {
  if (!mesh) return D3DERR_INVALIDCALL;
  const gfx::FvfLayout l(mesh->GetFVF());
  if (!l.normal) return D3DERR_INVALIDCALL;
  const DWORD nv = mesh->GetNumVertices(), nf = mesh->GetNumFaces();
  uint8_t* v = nullptr;
  void* ib = nullptr;
  if (FAILED(mesh->LockIndexBuffer(D3DLOCK_READONLY, &ib))) return D3DERR_INVALIDCALL;
  std::vector<DWORD> idx(nf * 3);
  // The width comes from the options, which the mesh keeps true to its real index size.
  const bool wide = (mesh->GetOptions() & D3DXMESH_32BIT) != 0;
  for (DWORD i = 0; i < nf * 3; ++i)
    idx[i] = wide ? static_cast<uint32_t*>(ib)[i] : static_cast<uint16_t*>(ib)[i];
  mesh->UnlockIndexBuffer();
  // A writable lock, so the unlock at the end sends the new normals to the device buffer.
  // Positions are read through the same pointer, and only the normal bytes are changed.
  HRESULT hr = mesh->LockVertexBuffer(0, reinterpret_cast<void**>(&v));
  if (FAILED(hr)) return hr;
  auto pos = [&](DWORD i) {
    D3DXVECTOR3 p;
    std::memcpy(&p, v + (size_t)i * l.stride, 12);
    return p;
  };
  const std::vector<DWORD> rep = JoinedCopies(idx, adjacency, nv, nf, pos);
  std::vector<D3DXVECTOR3> sum(nv);
  for (DWORD f = 0; f < nf; ++f) {
    const DWORD a = idx[f * 3], b = idx[f * 3 + 1], c = idx[f * 3 + 2];
    if (a >= nv || b >= nv || c >= nv) continue;
    D3DXVECTOR3 e1 = pos(b) - pos(a), e2 = pos(c) - pos(a), n;
    // The length of the cross product is twice the face's area, so it is left unnormalized to
    // weight the sum: a right triangle with sides 2 and 1 adds a vector of length 2. A face
    // without area adds nothing.
    D3DXVec3Cross(&n, &e1, &e2);
    for (DWORD k : {a, b, c}) sum[rep[k]] = sum[rep[k]] + n;
  }
  for (DWORD i = 0; i < nv; ++i) {
    D3DXVECTOR3 n;
    // Every copy of a joined point reads the sum of its representative, so all of them get the
    // same normal. A vertex without faces gets a zero normal.
    D3DXVec3Normalize(&n, &sum[rep[i]]);
    std::memcpy(v + (size_t)i * l.stride + l.normal, &n, 12);
  }
  return mesh->UnlockVertexBuffer();
}

HRESULT D3DXCreateSkinInfoFVF(DWORD numVertices, DWORD fvf, DWORD numBones, ID3DXSkinInfo** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = new gfx::SkinImpl(numVertices, fvf, numBones);
  return S_OK;
}

HRESULT D3DXComputeBoundingBox(const D3DXVECTOR3* first, DWORD count, DWORD stride, D3DXVECTOR3* min,
                               D3DXVECTOR3* max) {
  // The stride is in bytes and must cover at least the three floats read from each vertex. A count
  // of 0 succeeds but leaves min above max, which a caller can use to recognise an empty box.
  if (!first || !min || !max || stride < 12) return D3DERR_INVALIDCALL;
  *min = D3DXVECTOR3(3.4028235e38f, 3.4028235e38f, 3.4028235e38f);
  *max = D3DXVECTOR3(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f);
  auto p = reinterpret_cast<const uint8_t*>(first);
  for (DWORD i = 0; i < count; ++i) {
    D3DXVECTOR3 v;
    std::memcpy(&v, p + (size_t)i * stride, 12);
    min->x = std::min(min->x, v.x), min->y = std::min(min->y, v.y), min->z = std::min(min->z, v.z);
    max->x = std::max(max->x, v.x), max->y = std::max(max->y, v.y), max->z = std::max(max->z, v.z);
  }
  return S_OK;
}

HRESULT D3DXComputeBoundingSphere(const D3DXVECTOR3* first, DWORD count, DWORD stride, D3DXVECTOR3* centre,
                                  float* radius) {
  // An empty set is refused, since the average below divides by the count.
  if (!first || !centre || !radius || stride < 12 || count == 0) return D3DERR_INVALIDCALL;
  auto p = reinterpret_cast<const uint8_t*>(first);
  D3DXVECTOR3 sum;
  for (DWORD i = 0; i < count; ++i) {
    D3DXVECTOR3 v;
    std::memcpy(&v, p + (size_t)i * stride, 12);
    sum = sum + v;
  }
  *centre = sum * (1.0f / count);
  float r = 0;
  for (DWORD i = 0; i < count; ++i) {
    D3DXVECTOR3 v;
    std::memcpy(&v, p + (size_t)i * stride, 12);
    D3DXVECTOR3 d = v - *centre;
    r = std::max(r, D3DXVec3Length(&d));
  }
  *radius = r;
  return S_OK;
}

// Undoes a scale followed by a rotation and a translation. With row vectors each of the first
// three rows is then a rotated axis times its scale, so the row's length is the scale. When a row
// is zero the call fails, after translation has already been written.
HRESULT D3DXMatrixDecompose(D3DXVECTOR3* scale, D3DXQUATERNION* rotation, D3DXVECTOR3* translation,
                            const D3DXMATRIX* m) {
  if (!scale || !rotation || !translation || !m) return D3DERR_INVALIDCALL;
  *translation = D3DXVECTOR3(m->_41, m->_42, m->_43);
  D3DXVECTOR3 rows[3] = {{m->_11, m->_12, m->_13}, {m->_21, m->_22, m->_23}, {m->_31, m->_32, m->_33}};
  float s[3];
  for (int i = 0; i < 3; ++i) {
    s[i] = D3DXVec3Length(&rows[i]);
    if (s[i] == 0) return D3DERR_INVALIDCALL;
    rows[i] = rows[i] * (1.0f / s[i]);
  }
  D3DXVECTOR3 c;
  D3DXVec3Cross(&c, &rows[0], &rows[1]);
  // A quaternion cannot express a mirror, so the sign goes into one scale. The diagonal (1, 1, -1)
  // becomes scale (-1, 1, 1) with a half turn about y, and their product is the original matrix
  // again.
  if (D3DXVec3Dot(&c, &rows[2]) < 0) {  // a mirror: put it into the x scale
    s[0] = -s[0];
    rows[0] = rows[0] * -1.0f;
  }
  *scale = D3DXVECTOR3(s[0], s[1], s[2]);
  // Rotation matrix (row vectors) to quaternion.
  const float r00 = rows[0].x, r01 = rows[0].y, r02 = rows[0].z;
  const float r10 = rows[1].x, r11 = rows[1].y, r12 = rows[1].z;
  const float r20 = rows[2].x, r21 = rows[2].y, r22 = rows[2].z;
  // Each branch computes the largest usable component first and divides by four times its value,
  // which keeps the divisor away from zero. The identity has trace 3, so k is 4 and w is 1. A half
  // turn about y has trace -1 and takes the third branch, giving (0, 1, 0, 0).
  const float trace = r00 + r11 + r22;
  D3DXQUATERNION q;
  if (trace > 0) {
    float k = std::sqrt(trace + 1.0f) * 2;
    q = D3DXQUATERNION((r12 - r21) / k, (r20 - r02) / k, (r01 - r10) / k, 0.25f * k);
  } else if (r00 > r11 && r00 > r22) {
    float k = std::sqrt(1.0f + r00 - r11 - r22) * 2;
    q = D3DXQUATERNION(0.25f * k, (r01 + r10) / k, (r20 + r02) / k, (r12 - r21) / k);
  } else if (r11 > r22) {
    float k = std::sqrt(1.0f + r11 - r00 - r22) * 2;
    q = D3DXQUATERNION((r01 + r10) / k, 0.25f * k, (r12 + r21) / k, (r20 - r02) / k);
  } else {
    float k = std::sqrt(1.0f + r22 - r00 - r11) * 2;
    q = D3DXQUATERNION((r20 + r02) / k, (r12 + r21) / k, 0.25f * k, (r01 - r10) / k);
  }
  // Removes the small length error left by rounding.
  D3DXQuaternionNormalize(rotation, &q);
  return S_OK;
}
