// The helper-library subset the game uses: row-vector left-handed math, image loading from
// memory (PNG through libpng, JPEG through libjpeg, BMP/TGA through stb_image) and effects
// in our own text format (EffectFile.h describes it).
#pragma once
#include <cmath>

#include "platform/gfx/D3D9.h"

// ---- math ----
struct D3DXVECTOR2 {
  float x = 0, y = 0;
  D3DXVECTOR2() = default;
  D3DXVECTOR2(float x_, float y_) : x(x_), y(y_) {}
};
// Derives from D3DVECTOR, so it can be passed wherever the plain device struct is expected. The
// constructors assign in their bodies because a derived class can't name inherited members in its
// initialiser list.
struct D3DXVECTOR3 : public D3DVECTOR {
  D3DXVECTOR3() { x = y = z = 0; }
  D3DXVECTOR3(float x_, float y_, float z_) { x = x_, y = y_, z = z_; }
  D3DXVECTOR3 operator+(const D3DXVECTOR3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  D3DXVECTOR3 operator-(const D3DXVECTOR3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  D3DXVECTOR3 operator*(float s) const { return {x * s, y * s, z * s}; }
  // Exact comparison with no tolerance, so two results that differ by rounding are unequal.
  bool operator==(const D3DXVECTOR3& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct D3DXVECTOR4 {
  float x = 0, y = 0, z = 0, w = 0;
  D3DXVECTOR4() = default;
  D3DXVECTOR4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
};
struct D3DXQUATERNION {
  // The default is the identity rotation (w = 1), not all zeros. Animation code relies on this for
  // a channel without rotation keys.
  float x = 0, y = 0, z = 0, w = 1;
  D3DXQUATERNION() = default;
  D3DXQUATERNION(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
};
struct D3DXPLANE {
  float a = 0, b = 0, c = 0, d = 0;
};
struct D3DXMATRIX : public D3DMATRIX {
  // Starts as all zeros, not identity. Call D3DXMatrixIdentity where a neutral matrix is needed.
  D3DXMATRIX() { std::memset(m, 0, sizeof m); }
  D3DXMATRIX(const D3DMATRIX& o) : D3DMATRIX(o) {}
  // Elements come row by row. With row vectors the fourth row (a41, a42, a43) holds the
  // translation.
  D3DXMATRIX(float a11, float a12, float a13, float a14, float a21, float a22, float a23, float a24, float a31,
             float a32, float a33, float a34, float a41, float a42, float a43, float a44);
  float& operator()(int r, int c) { return m[r][c]; }
  float operator()(int r, int c) const { return m[r][c]; }
  // With row vectors the left operand acts first: v * (a * b) equals (v * a) * b, so scale *
  // rotation * translation scales, then turns, then moves.
  D3DXMATRIX operator*(const D3DXMATRIX& o) const;
  // Compares bytes, not numbers: 0.0 and -0.0 count as different here, although the vector
  // comparison above treats them as equal.
  bool operator==(const D3DXMATRIX& o) const { return std::memcmp(m, o.m, sizeof m) == 0; }
};

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out);
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b);
D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z);
D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, float x, float y, float z);
D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* out, float angle);
D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* out, float angle);
D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* out, float angle);
D3DXMATRIX* D3DXMatrixRotationAxis(D3DXMATRIX* out, const D3DXVECTOR3* axis, float angle);
D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q);
// The angles come in the order yaw, pitch, roll, that is about y, x and z, not in x, y, z order.
D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* out, float yaw, float pitch, float roll);
D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m);
// null when the matrix is singular; the determinant is stored when asked.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m);
D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                               const D3DXVECTOR3* up);
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovY, float aspect, float zn, float zf);
D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, float l, float r, float b, float t, float zn, float zf);
D3DXMATRIX* D3DXMatrixTransformation(D3DXMATRIX* out, const D3DXVECTOR3* scalingCenter,
                                     const D3DXQUATERNION* scalingRotation, const D3DXVECTOR3* scaling,
                                     const D3DXVECTOR3* rotationCenter, const D3DXQUATERNION* rotation,
                                     const D3DXVECTOR3* translation);

float D3DXVec3Length(const D3DXVECTOR3* v);
float D3DXVec3Dot(const D3DXVECTOR3* a, const D3DXVECTOR3* b);
D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b);
D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v);
D3DXVECTOR4* D3DXVec2Transform(D3DXVECTOR4* out, const D3DXVECTOR2* v, const D3DXMATRIX* m);
// The result keeps w, so after a projection the caller still has to divide x, y and z by it.
D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
// Treats v as a point: w is taken as 1, translation applies, and the result is divided by the
// transformed w.
D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
// Treats v as a direction: w is taken as 0, so the translation row has no effect. Normals under
// non-uniform scaling need the inverse transpose matrix.
D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
D3DXVECTOR4* D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4* v, const D3DXMATRIX* m);
D3DXVECTOR3* D3DXVec3Project(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DVIEWPORT9* viewport,
                             const D3DXMATRIX* projection, const D3DXMATRIX* view, const D3DXMATRIX* world);
D3DXQUATERNION* D3DXQuaternionRotationAxis(D3DXQUATERNION* out, const D3DXVECTOR3* axis, float angle);
D3DXQUATERNION* D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* out, float yaw, float pitch, float roll);
D3DXQUATERNION* D3DXQuaternionMultiply(D3DXQUATERNION* out, const D3DXQUATERNION* a, const D3DXQUATERNION* b);
D3DXQUATERNION* D3DXQuaternionNormalize(D3DXQUATERNION* out, const D3DXQUATERNION* q);
// Goes from a at t = 0 to b at t = 1. The animation blend passes the same object as out and a, so
// an implementation must finish reading a before it writes out.
D3DXQUATERNION* D3DXQuaternionSlerp(D3DXQUATERNION* out, const D3DXQUATERNION* a, const D3DXQUATERNION* b,
                                    float t);

// ---- images ----
constexpr UINT D3DX_DEFAULT = 0xFFFFFFFFu;
// These are consecutive numbers, not bits, and can't be combined: NONE | POINT is 1 | 2 = 3, which
// is LINEAR.
enum : DWORD {
  D3DX_FILTER_NONE = 1,
  D3DX_FILTER_POINT = 2,
  D3DX_FILTER_LINEAR = 3,
  D3DX_FILTER_TRIANGLE = 4,
  D3DX_FILTER_BOX = 5,
};
using D3DXIMAGE_FILEFORMAT = uint32_t;
// The format type is a plain uint32_t alias, so the compiler accepts any integer for it, and a
// zeroed value reads as BMP.
enum : D3DXIMAGE_FILEFORMAT { D3DXIFF_BMP = 0, D3DXIFF_JPG = 1, D3DXIFF_TGA = 2, D3DXIFF_PNG = 3 };
// The fields have no initialisers, so a local one holds indeterminate values until a call has
// filled it.
struct D3DXIMAGE_INFO {
  UINT Width, Height, Depth, MipLevels;
  D3DFORMAT Format;
  D3DRESOURCETYPE ResourceType;
  D3DXIMAGE_FILEFORMAT ImageFileFormat;
};

HRESULT D3DXGetImageInfoFromFileInMemory(const void* data, UINT size, D3DXIMAGE_INFO* info);
HRESULT D3DXCreateTexture(IDirect3DDevice9* device, UINT width, UINT height, UINT mipLevels, DWORD usage,
                          D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** out);
HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, UINT size, UINT width,
                                            UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format,
                                            D3DPOOL pool, DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                            D3DXIMAGE_INFO* info, PALETTEENTRY* palette,
                                            IDirect3DTexture9** out);
HRESULT D3DXLoadSurfaceFromFileInMemory(IDirect3DSurface9* dest, const PALETTEENTRY* destPalette,
                                        const RECT* destRect, const void* data, UINT size, const RECT* srcRect,
                                        DWORD filter, D3DCOLOR colorKey, D3DXIMAGE_INFO* info);
HRESULT D3DXLoadSurfaceFromSurface(IDirect3DSurface9* dest, const PALETTEENTRY* destPalette, const RECT* destRect,
                                   IDirect3DSurface9* src, const PALETTEENTRY* srcPalette, const RECT* srcRect,
                                   DWORD filter, D3DCOLOR colorKey);
// Writes a surface as PNG (the only format offered here) to a file on disk.
HRESULT D3DXSaveSurfaceToFileA(const char* path, D3DXIMAGE_FILEFORMAT format, IDirect3DSurface9* src,
                               const PALETTEENTRY* palette, const RECT* srcRect);
// Declared ahead of its definition because the functions below need only pointers to it.
class ID3DXBuffer;
// A surface (or a rectangle of it) as the bytes of a BMP (24 bits, bottom-up rows) or PNG file,
// for the caller to save as it saves its other files.
HRESULT D3DXSaveSurfaceToFileInMemory(ID3DXBuffer** out, D3DXIMAGE_FILEFORMAT format, IDirect3DSurface9* src,
                                      const PALETTEENTRY* palette, const RECT* srcRect);
// A zero-filled buffer of size bytes.
HRESULT D3DXCreateBuffer(DWORD size, ID3DXBuffer** out);

// ---- effects ----
using D3DXHANDLE = const char*;
// Unlike the filter values these are separate bits and may be combined. DONOTSAVESTATE is meant
// for ID3DXEffect::Begin, the others for creating an effect.
enum : DWORD {
  D3DXSHADER_SKIPVALIDATION = 0x2,
  D3DXFX_NOT_CLONEABLE = 0x800,
  D3DXFX_DONOTSAVESTATE = 0x1,
};
struct D3DXEFFECT_DESC {
  const char* Creator;
  UINT Parameters, Techniques, Functions;
};

// A block of bytes with its length, used for saved images and compiler messages. Read no more than
// GetBufferSize() bytes, and keep a reference for as long as the pointer is in use.
class ID3DXBuffer : public IGfxUnknown {
 public:
  virtual void* GetBufferPointer() = 0;
  virtual DWORD GetBufferSize() = 0;
};
// Adds nothing to the base interface; it gives the pool argument of D3DXCreateEffect a type of its
// own.
class ID3DXEffectPool : public IGfxUnknown {};

// Handles are the names of techniques and parameters or the handles returned by the
// Get*ByName calls; both are accepted everywhere.
class ID3DXEffect : public IGfxUnknown {
 public:
  virtual HRESULT GetDesc(D3DXEFFECT_DESC* desc) = 0;
  // A handle is a const char*, so a string literal can stand directly where a handle is wanted,
  // without a lookup first.
  virtual D3DXHANDLE GetTechniqueByName(const char* name) = 0;
  virtual D3DXHANDLE GetTechnique(UINT index) = 0;
  virtual D3DXHANDLE GetParameterByName(D3DXHANDLE parent, const char* name) = 0;
  virtual HRESULT SetTechnique(D3DXHANDLE technique) = 0;
  virtual D3DXHANDLE GetCurrentTechnique() = 0;
  // Drawing follows a fixed order: SetTechnique, Begin, then BeginPass, draw calls and EndPass for
  // each pass, and finally End. The count stored in *passes bounds the index given to BeginPass.
  virtual HRESULT Begin(UINT* passes, DWORD flags) = 0;
  virtual HRESULT BeginPass(UINT pass) = 0;
  // Needed when parameters change between BeginPass and EndPass: call it after the setters and
  // before the next draw, or that draw may still use the old values.
  virtual HRESULT CommitChanges() = 0;
  virtual HRESULT EndPass() = 0;
  virtual HRESULT End() = 0;
  // Call this before resetting a lost device and OnResetDevice after the reset has succeeded, so
  // that device resources are let go and then taken up again.
  virtual HRESULT OnLostDevice() = 0;
  virtual HRESULT OnResetDevice() = 0;
  // The data is untyped, so bytes must match the size of what data points to; the compiler can't
  // check it.
  virtual HRESULT SetValue(D3DXHANDLE parameter, const void* data, UINT bytes) = 0;
  virtual HRESULT GetValue(D3DXHANDLE parameter, void* data, UINT bytes) = 0;
  virtual HRESULT SetBool(D3DXHANDLE parameter, BOOL value) = 0;
  virtual HRESULT SetInt(D3DXHANDLE parameter, int value) = 0;
  virtual HRESULT SetFloat(D3DXHANDLE parameter, float value) = 0;
  virtual HRESULT GetFloat(D3DXHANDLE parameter, float* value) = 0;
  virtual HRESULT SetVector(D3DXHANDLE parameter, const D3DXVECTOR4* value) = 0;
  virtual HRESULT SetMatrix(D3DXHANDLE parameter, const D3DXMATRIX* value) = 0;
  virtual HRESULT SetTexture(D3DXHANDLE parameter, IDirect3DBaseTexture9* texture) = 0;
};

// Compiles an effect written in our effect format (see EffectFile.h). On failure the
// compiler's messages come back in *errors when asked.
HRESULT D3DXCreateEffect(IDirect3DDevice9* device, const void* data, UINT size, const void* defines,
                         const void* include, DWORD flags, ID3DXEffectPool* pool, ID3DXEffect** effect,
                         ID3DXBuffer** errors);
