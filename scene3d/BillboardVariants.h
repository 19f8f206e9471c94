// Billboards that place their geometry differently from the screen-facing quad: a world-space
// triangle projected on the processor, a world-space quad handed to the device untransformed
// (optionally turned about an axis or towards the eye), a quad of fixed pixel size, and
// emitters that spawn copies of themselves at a fixed interval; plus the cloning functions.
// All of them write four vertices, so the vertex batches take them beside plain billboards.
#pragma once
#include <cstdint>

#include "scene3d/Billboard.h"

class CTriangle : public CBillboard {
 public:
  // A null axis stands for +y.
  CTriangle(const BillboardDesc* desc, double life, uint32_t managerId, bool normalMode,
            const D3DXVECTOR3* axis);
  bool Draw() override;
  // The three corners, then the third again (a degenerate second triangle in a quad batch);
  // 0 when a corner lies behind the camera.
  uint32_t WriteVertices(void* out) override;

  // Written by whoever makes the triangle; there are no setters.
  D3DXVECTOR3 m_local[3] = {};  // relative to the billboard's position
  float m_uvOffset[3][2] = {};  // added to the top-left of the texture rectangle
  D3DCOLOR m_colors[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  bool m_normalMode;
  D3DXVECTOR3 m_axis;
};

// One vertex of a primitive: untransformed position, diffuse, specular (always 0), one
// texture pair.
struct PrimitiveVertex {
  float x, y, z;
  D3DCOLOR diffuse, specular;
  float u, v;
};
static_assert(sizeof(PrimitiveVertex) == 28);

class CPrimitive : public CBillboard {
 public:
  static constexpr uint32_t kFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;
  static_assert(kFvf == 0x1C2);

  // A null axis stands for +y. In normal mode the axis is the quad's normal; facing the
  // camera, the quad stands along the axis and turns about it towards the eye.
  CPrimitive(const BillboardDesc* desc, double life, uint32_t managerId, bool normalMode,
             const D3DXVECTOR3* axis, bool faceCamera);
  bool Draw() override;
  // Four world-space corners (top-left, top-right, bottom-left, bottom-right) of a quad in the
  // local x-z plane; no fog.
  uint32_t WriteVertices(void* out) override;
  uint32_t GetFVF() const override { return kFvf; }
  uint32_t GetVertexSize() const override { return sizeof(PrimitiveVertex); }

  D3DXVECTOR3 m_axis;
  bool m_normalMode;
  bool m_faceCamera;
};

// A quad whose size is in pixels: at the position taken as screen pixels (z the depth), or,
// when projecting, at the screen point of the world position.
class CScreenBillboard : public CBillboard {
 public:
  CScreenBillboard(const BillboardDesc* desc, double life, uint32_t managerId, bool project)
      : CBillboard(desc, life, managerId), m_project(project) {}
  uint32_t WriteVertices(void* out) override;

  bool m_project;
};

// The emitters' timing: the interval in seconds (0 never emits) and the life of each child.
struct EmitTiming {
  // Stores both; an interval that is negative or not a number, or a child life that is not
  // positive, is logged under the caller's name. A bad interval becomes 0.
  void Set(const char* owner, double interval, double childLife);
  // Whether an age that has just grown by dt crossed a multiple of the interval (once, however
  // many it crossed).
  bool Crossed(double age, double dt) const;

  double interval = 0;
  double childLife = 0;
};

// Emits a copy of itself, living the child life and held where it was emitted, whenever its
// age crosses a multiple of the interval.
class CBillboardEmitter : public CBillboard {
 public:
  CBillboardEmitter(const BillboardDesc* desc, double life, uint32_t managerId, double interval,
                    double childLife);
  bool Update(double dt) override;
  virtual bool Emit();

  EmitTiming m_emit;
};

// The same for primitives; a child replays the emitter's motion from its start.
class CPrimitiveEmitter : public CPrimitive {
 public:
  CPrimitiveEmitter(const BillboardDesc* desc, double life, uint32_t managerId, bool normalMode,
                    const D3DXVECTOR3* axis, bool faceCamera, double interval, double childLife);
  bool Update(double dt) override;
  virtual bool Emit();

  EmitTiming m_emit;
};

// A plain copy of the prototype (the derived class's extra fields are not copied) that is not
// registered with any batch manager, at the given age. It holds its own reference to the
// prototype's texture, or, when a name is given, the effect texture of that name instead.
// Null for a null prototype or when no memory is left.
CBillboard* CloneBillboard(const CBillboard* prototype, double age, const char* textureName);
// The same for primitives, their axis and flags copied too.
CPrimitive* ClonePrimitive(const CPrimitive* prototype, double age, const char* textureName);
