// D3DTexture on the recording device: sharing, format fallbacks, sizes, drawing corners,
// fills, backups and the faults guarded against.
#include "framework/base/Log.h"
#include "framework/d3d/D3DFixture.h"

namespace {

// Fixture for textures on a recording device, with picture functions for the PNG helpers and a
// view of the vertices a draw sent.
class D3DTex : public D3DFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpDevice(gfx::Backend::Recording);
  }
  // Gives each texel its own colour, with x * 3 in red and y * 5 in blue, so a shifted or scaled
  // image shows up: (3, 2) is 0xFF09000A. That holds up to x = 85 and y = 51. In larger pictures
  // the products spill into the neighbouring bytes, but alpha stays 0xFF because its bits are
  // already set.
  static uint32_t Opaque(UINT x, UINT y) { return 0xFF000000u | (x * 3) << 16 | (y * 5); }
  // Half transparent white, for pictures that need a format with alpha.
  static uint32_t Translucent(UINT, UINT) { return 0x80FFFFFFu; }
  // Has to match the recorded vertex bytes field for field, because Drawn only reinterprets them.
  struct V {
    float x, y, z, rhw;
    D3DCOLOR c;
    float u, v;
  };
  // Call it again after each draw: a pointer kept from before may refer to storage the recorder
  // has since replaced.
  const V* Drawn() { return reinterpret_cast<const V*>(gfx::RecordedVertices().data()); }
};

// Follows one file through sharing: an equal request hands out the same object with one more
// reference, while a 1 as third argument forces a separate texture.
TEST_F(D3DTex, TheSameFileIsSharedUnlessAskedNotTo) {
  std::string path = WritePng("tmp/a.png", 20, 10, Opaque);
  D3DTexture *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(D3D_CreateTextureFromFile(path.c_str(), &a, 0, 0, 0, D3DPOOL_MANAGED, D3DX_FILTER_NONE, 0), S_OK);
  ASSERT_EQ(D3D_CreateTextureFromFile(path.c_str(), &b, 0, 0, 0, D3DPOOL_MANAGED, D3DX_FILTER_NONE, 0), S_OK);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->refCount, 2u);
  EXPECT_STREQ(a->name, "a.png");
  ASSERT_EQ(D3D_CreateTextureFromFile(path.c_str(), &c, 1, 0, 0, D3DPOOL_MANAGED, D3DX_FILTER_NONE, 0), S_OK);
  EXPECT_NE(c, a);
  // Case does not matter; a filter other than NONE must match the texture's own.
  std::string upper = path;
  // Replaces just the last five characters, "a.png", so the directory part keeps its case.
  upper.replace(upper.size() - 5, 5, "A.PNG");
  // Both a and c come from this file with the same settings; the search answers with a, the
  // earlier one. A format of 0 accepts whatever format the texture has, while a stated one must
  // match.
  EXPECT_EQ(D3D_FindTexture(upper.c_str(), 1, 0, D3DX_FILTER_NONE), a);
  EXPECT_EQ(D3D_FindTexture(path.c_str(), 1, 0, D3DX_FILTER_LINEAR), nullptr);
  EXPECT_EQ(D3D_FindTexture(path.c_str(), 1, D3DFMT_R5G6B5, D3DX_FILTER_NONE), nullptr);
  a->Release();
  // a and b are one object with two references, so both releases are needed.
  b->Release();
  c->Release();
  // The list holds no reference of its own: with the last Release a texture leaves it and can no
  // longer be found.
  EXPECT_EQ(D3D_FindTexture(path.c_str(), 0, 0, D3DX_FILTER_NONE), nullptr);
  EXPECT_TRUE(g_TextureList.empty());
}

TEST_F(D3DTex, ASharedTextureHasTheColourKeyAskedFor) {
  std::string path = WritePng("tmp/k.png", 4, 4, Opaque);
  // The colour of a texel that is in the picture, 0xFF030005, so that keying really changes the
  // result.
  const D3DCOLOR key = Opaque(1, 1);
  D3DTexture *plain = nullptr, *keyed = nullptr, *again = nullptr;
  ASSERT_EQ(D3D_CreateTextureFromFile(path.c_str(), &plain, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE, 0), S_OK);
  // Texels of the key are transparent in a keyed texture only: the plain one cannot serve.
  ASSERT_EQ(D3D_CreateTextureFromFile(path.c_str(), &keyed, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE, key), S_OK);
  EXPECT_NE(keyed, plain);
  EXPECT_EQ(keyed->colorKey, key);
  // The plain texture was not handed out for the keyed request, so it still has one reference.
  EXPECT_EQ(plain->refCount, 1u);
  // The same file with the same key can be shared again.
  ASSERT_EQ(D3D_CreateTextureFromFile(path.c_str(), &again, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE, key), S_OK);
  EXPECT_EQ(again, keyed);
  EXPECT_EQ(keyed->refCount, 2u);
  again->Release();
  keyed->Release();
  plain->Release();
}

TEST_F(D3DTex, ABlankTextureNeverMatchesAPathSearch) {
  D3DTexture* t = nullptr;
  ASSERT_EQ(D3D_CreateTexture(&t, 8, 8, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED), S_OK);
  // The path is set by hand on a texture that was not loaded from a file, which makes it look like
  // one that was.
  t->path = D3D_StrDup("bmp\\same.png");
  t->SetName("same.png");
  // With 1 as second argument the blank texture is passed over despite its equal path; with 0 the
  // path is enough. The search by name ignores case.
  EXPECT_EQ(D3D_FindTexture("bmp\\same.png", 1, 0, D3DX_FILTER_NONE), nullptr);
  EXPECT_EQ(D3D_FindTexture("bmp\\same.png", 0, 0, D3DX_FILTER_NONE), t);
  EXPECT_EQ(D3D_FindTextureByName("SAME.PNG", 0, 0, D3DX_FILTER_NONE), t);
  t->Release();
}

// The formats the device turns down, and the format that creation must then settle on.
struct ChainCase {
  std::vector<D3DFORMAT> rejected;
  D3DFORMAT want;  // 0 = creation fails
};

TEST_F(D3DTex, UnsupportedFormatsWalkTheFallbackChain) {
  // Each row rejects one format more than the row before, which spells out the order: A8R8G8B8,
  // A4R4G4B4, X8R8G8B8, R5G6B5, then failure. The formats with alpha come first, as the picture is
  // translucent.
  const ChainCase cases[] = {
      {{}, D3DFMT_A8R8G8B8},
      {{D3DFMT_A8R8G8B8}, D3DFMT_A4R4G4B4},
      {{D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}, D3DFMT_X8R8G8B8},
      {{D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_X8R8G8B8}, D3DFMT_R5G6B5},
      {{D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5}, 0},
  };
  std::string bytes = PngBytes(8, 8, Translucent);
  for (const ChainCase& c : cases) {
    // The recorder keeps its list between rows, so it is emptied before this row's formats go in.
    gfx::Recording().rejectedFormats.clear();
    for (D3DFORMAT f : c.rejected) gfx::Recording().rejectedFormats.push_back({f, D3DRTYPE_TEXTURE});
    Debug().clear();
    D3DTexture* t = nullptr;
    HRESULT hr = D3D_CreateTextureFromMemory(bytes.data(), (uint32_t)bytes.size(), &t, 0, 0, 0, D3DPOOL_MANAGED,
                                             D3DX_FILTER_NONE, 0);
    if (c.want == 0) {
      EXPECT_EQ(hr, D3DERR_NOTAVAILABLE);
      EXPECT_EQ(t, nullptr);
      EXPECT_TRUE(Logged("D3DTexture::Create(memory): D3DERR_NOTAVAILABLE"));
      // Nothing was created, so there is nothing to describe or release.
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(t->format, c.want);
    // Asks the Direct3D texture itself, to prove that the format field tells the truth about it.
    D3DSURFACE_DESC d;
    t->pTexture->GetLevelDesc(0, &d);
    EXPECT_EQ(d.Format, c.want);
    t->Release();
  }
}

TEST_F(D3DTex, TheDivisorShrinksTheRequestAndForcesALinearFilter) {
  // The divisor applies to the textures created after this call, so both pictures below are
  // halved.
  D3D_SetTextureDivisor(2);
  std::string bytes = PngBytes(80, 60, Opaque);
  D3DTexture* t = nullptr;
  ASSERT_EQ(D3D_CreateTextureFromMemory(bytes.data(), (uint32_t)bytes.size(), &t, 0, 0, 0, D3DPOOL_MANAGED,
                                        D3DX_FILTER_NONE, 0),
            S_OK);
  EXPECT_EQ(t->texWidth, 40u);
  EXPECT_EQ(t->texHeight, 30u);
  // NONE was asked for, but an 80 x 60 picture has to be scaled to fit 40 x 30, so the filter is
  // changed to a linear one.
  EXPECT_EQ(t->filter, (uint32_t)D3DX_FILTER_LINEAR);
  EXPECT_EQ(t->srcWidth, 80u);
  // With the numbers of this case: min(40, max(80, 40)) = 40. srcWidth still tells the size of the
  // picture itself.
  EXPECT_EQ(t->imageWidth, 40u);  // min(texture, max(image, request))
  t->Release();
  // A one-pixel image divided by two still asks for one texel.
  std::string tiny = PngBytes(1, 1, Opaque);
  ASSERT_EQ(D3D_CreateTextureFromMemory(tiny.data(), (uint32_t)tiny.size(), &t, 0, 0, 0, D3DPOOL_MANAGED,
                                        D3DX_FILTER_NONE, 0),
            S_OK);
  EXPECT_EQ(t->texWidth, 1u);
  t->Release();
}

TEST_F(D3DTex, PowerOfTwoDevicesEnlargeTheTextureButNotTheImageArea) {
  gfx::Recording().pow2Only = true;
  // The device was made before pow2Only was set, so the capabilities have to be read again for the
  // limit to be noticed.
  g_pD3DApp->GetDeviceCaps(0, D3DDEVTYPE_HAL);
  std::string path = WritePng("tmp/odd.png", 300, 200, Opaque);
  D3DTexture* t = nullptr;
  ASSERT_EQ(D3D_CreateTextureFromFile(path.c_str(), &t, 0, 0, 0, D3DPOOL_MANAGED, D3DX_FILTER_NONE, 0), S_OK);
  // Each side goes up to the next power of two, 300 to 512 and 200 to 256, while the image keeps
  // its size in the corner of the texture.
  EXPECT_EQ(t->texWidth, 512u);
  EXPECT_EQ(t->texHeight, 256u);
  EXPECT_EQ(t->imageWidth, 300u);
  EXPECT_EQ(t->imageHeight, 200u);
  // A null source draws the image area, not the empty rest of the texture.
  RECT dest{10, 20, 310, 220};
  ASSERT_EQ(t->DrawRect(&dest, nullptr, 0xFFFFFFFFu), S_OK);
  const V* v = Drawn();
  // Corners are moved by half a pixel, which in Direct3D 9 lines texels up with pixels: 10 becomes
  // 9.5 and 310 becomes 309.5.
  EXPECT_EQ(v[0].x, 9.5f);
  EXPECT_EQ(v[0].y, 19.5f);
  EXPECT_EQ(v[3].x, 309.5f);
  EXPECT_EQ(v[3].y, 219.5f);
  // The picture ends at 300 of 512 texels, so u stops at about 0.586; a u of 1 would draw the
  // empty part as well.
  EXPECT_FLOAT_EQ(v[3].u, 300.0f / 512.0f);
  EXPECT_FLOAT_EQ(v[3].v, 200.0f / 256.0f);
  ASSERT_EQ(t->DrawAt(5, 6, nullptr, 0x80FFFFFFu), S_OK);
  // DrawAt takes its size from the image area: 5 + 300 - 0.5 = 304.5, not 5 + 512 - 0.5.
  EXPECT_EQ(Drawn()[3].x, 304.5f);
  EXPECT_EQ(Drawn()[1].c, 0x80FFFFFFu);
  t->Release();
}

TEST_F(D3DTex, ColorFillClipsItsRectangleToTheTexture) {
  D3DTexture* t = nullptr;
  ASSERT_EQ(D3D_CreateTexture(&t, 16, 8, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT), S_OK);
  // Reaches past all four edges; what is left after clipping is (0, 0, 16, 8).
  RECT huge{-5, -5, 10000, 10000};
  ASSERT_EQ(t->ColorFill(&huge, 0xFF0000FFu), S_OK);
  IDirect3DTexture9* copy = nullptr;
  // A render target texture in the default pool cannot be locked, so the texels are read from a
  // backup copy. The copy belongs to the caller, who releases it below.
  ASSERT_EQ(t->Backup(&copy), S_OK);
  D3DLOCKED_RECT lr;
  copy->LockRect(0, &lr, nullptr, D3DLOCK_READONLY);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x], 0xFF0000FFu);
  copy->UnlockRect(0);
  copy->Release();
  t->Release();
}

TEST_F(D3DTex, AZeroSizedTextureIsRefusedWithALogLine) {
  D3DTexture* t = nullptr;
  EXPECT_EQ(D3D_CreateTexture(&t, 0, 16, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED), D3DERR_INVALIDCALL);
  // A failed creation hands out no object and leaves none behind in g_TextureList.
  EXPECT_EQ(t, nullptr);
  EXPECT_TRUE(Logged("D3DTexture::Create: D3DERR_INVALIDCALL"));
  EXPECT_TRUE(g_TextureList.empty());
}

TEST_F(D3DTex, CreatingFromMemoryAgainLetsTheOldTextureGo) {
  std::string bytes = PngBytes(4, 4, Opaque);
  D3DTexture* t = nullptr;
  ASSERT_EQ(D3D_CreateTextureFromMemory(bytes.data(), (uint32_t)bytes.size(), &t, 0, 0, 0, D3DPOOL_MANAGED,
                                        D3DX_FILTER_NONE, 0),
            S_OK);
  IDirect3DTexture9* first = t->pTexture;
  // This extra reference keeps the old texture alive through the second Create. Its address
  // therefore cannot be reused, which makes the comparison of pointers meaningful, and the count
  // returned by Release can be checked.
  first->AddRef();
  ASSERT_EQ(t->Create(bytes.data(), (uint32_t)bytes.size(), 0, 0, D3DPOOL_MANAGED, D3DX_FILTER_NONE, 0), S_OK);
  EXPECT_NE(t->pTexture, first);
  EXPECT_EQ(first->Release(), 0u);  // ours was the last reference
  t->Release();
}

TEST_F(D3DTex, UndecodableOrMissingFilesFailWithoutAnObject) {
  // The PNG signature is genuine and what follows is not, so the failure comes from decoding and
  // not from an unknown file type.
  vgtest::WriteFile(dir / "tmp/bad.png", "\x89PNG\r\n\x1a\nthis is not a picture");
  // Starts from a value that is not null, to show that a failing creation writes null to the
  // pointer itself.
  D3DTexture* t = reinterpret_cast<D3DTexture*>(1);
  std::string bad = dir / "tmp/bad.png";
  EXPECT_EQ(D3D_CreateTextureFromFile(bad.c_str(), &t, 0, 0, 0, D3DPOOL_MANAGED, D3DX_FILTER_NONE, 0),
            D3DXERR_INVALIDDATA);
  EXPECT_EQ(t, nullptr);
  // Two layers report: the memory load gives the error code, and the file load around it adds the
  // path, which the memory load does not know.
  EXPECT_TRUE(Logged("D3DTexture::Create(memory): D3DXERR_INVALIDDATA"));
  EXPECT_TRUE(Logged("D3DTexture::Create(file): " + bad));
  std::string missing = dir / "tmp/missing.png";
  EXPECT_EQ(D3D_CreateTextureFromFile(missing.c_str(), &t, 0, 0, 0, D3DPOOL_MANAGED, D3DX_FILTER_NONE, 0), E_FAIL);
  EXPECT_TRUE(Logged("D3DTexture::Create(file): E_FAIL"));
  EXPECT_TRUE(Logged("D3DTexture::Create(file): " + missing));
  EXPECT_TRUE(g_TextureList.empty());
}

// The picture layer's lines about a file it read name that file, whichever way it was loaded.
TEST_F(D3DTex, ThePictureLayersLinesNameTheFile) {
  // The unary plus turns the lambda into the plain function pointer the setter takes. Passing the
  // line through "%s" keeps a percent sign in a path from being read as a format.
  const gfx::LogFunction before = gfx::SetLogFunction(+[](const char* line) { LogPrintf("%s", line); });
  // Puts the former log function back when the test's scope ends, since the setting is global and
  // would reach later tests.
  struct Restore {
    gfx::LogFunction fn;
    ~Restore() { gfx::SetLogFunction(fn); }
  } restore{before};
  // A 2 x 1 8-bit BMP of one palette colour whose second pixel names colour 5.
  std::string bmp(54 + 4 + 4, '\0');
  // Writes the value low byte first, as BMP files store it, whatever the byte order of the
  // machine.
  const auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>(v >> (8 * i));
  };
  bmp[0] = 'B', bmp[1] = 'M';
  // In order: pixel data at 58 (54 bytes of headers and one 4-byte palette entry), info header of
  // 40 bytes, width 2, height 1, one plane with 8 bits per pixel packed into a single write, and
  // one palette colour used.
  put32(10, 58), put32(14, 40), put32(18, 2), put32(22, 1), put32(26, 1 | 8 << 16), put32(46, 1);
  // The palette entry, then the two pixel indices. The row is padded to four bytes, which is why
  // the file is 62 bytes long.
  bmp[54] = 0x30, bmp[58] = 0, bmp[59] = 5;
  const std::string path = dir / "tmp/odd.bmp";
  vgtest::WriteFile(path, bmp);
  const std::string line = "BMP \"" + path + "\": uncompressed pixels name colours past the 1 of the palette";
  // One way of loading a file. Each function releases what it made, so no texture or plane is
  // carried over to the next way.
  struct Way {
    const char* name;
    HRESULT (*load)(const char* file);
  };
  const Way ways[] = {
      {"a texture made from the file",
       [](const char* file) {
         D3DTexture* t = nullptr;
         const HRESULT hr = D3D_CreateTextureFromFile(file, &t, 1, 0, 0, D3DPOOL_MANAGED, D3DX_FILTER_NONE, 0);
         if (t) t->Release();
         return hr;
       }},
      {"the file placed into a texture",
       [](const char* file) {
         D3DTexture* t = nullptr;
         HRESULT hr = D3D_CreateTexture(&t, 8, 8, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED);
         if (SUCCEEDED(hr)) hr = t->LoadAt(file, 1, 1);
         if (t) t->Release();
         return hr;
       }},
      {"a plane's surface",
       [](const char* file) {
         D3DPlane* p = nullptr;
         const HRESULT hr = D3D_CreatePlaneFromFile(file, &p, FALSE, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
         if (p) p->Release();
         return hr;
       }},
  };
  for (const Way& w : ways) {
    // Empties the log, so that the line found below was written by this way of loading.
    Debug().clear();
    // The index past the palette is reported but does not make the load fail.
    EXPECT_EQ(w.load(path.c_str()), S_OK) << w.name;
    EXPECT_NE(Debug().find(line), std::string::npos) << w.name << ": " << Debug();
  }
}

TEST_F(D3DTex, LoadAtPlacesTheWholeImageUnscaled) {
  D3DTexture* t = nullptr;
  ASSERT_EQ(D3D_CreateTexture(&t, 32, 32, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED), S_OK);
  std::string path = WritePng("tmp/small.png", 4, 3, Opaque);
  ASSERT_EQ(t->LoadAt(path.c_str(), 10, 20), S_OK);
  D3DLOCKED_RECT lr;
  t->pTexture->LockRect(0, &lr, nullptr, D3DLOCK_READONLY);
  // Reads one texel by its position, and is valid only while the texture is locked.
  auto at = [&](int x, int y) { return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x]; };
  // The 4 x 3 picture covers x from 10 to 13 and y from 20 to 22. Its first and last texels are
  // checked, then the ones just outside it to the right and left, which must still be blank.
  EXPECT_EQ(at(10, 20), Opaque(0, 0));
  EXPECT_EQ(at(13, 22), Opaque(3, 2));
  EXPECT_EQ(at(14, 22), 0u);
  EXPECT_EQ(at(9, 20), 0u);
  t->pTexture->UnlockRect(0);
  EXPECT_EQ(t->LoadAt((dir / "tmp/none.png").c_str(), 0, 0), E_FAIL);
  t->Release();
}

TEST_F(D3DTex, APlaceWhoseFarEdgePassesTheIntRangeIsRefused) {
  D3DTexture* t = nullptr;
  ASSERT_EQ(D3D_CreateTexture(&t, 32, 32, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED), S_OK);
  std::string path = WritePng("tmp/small.png", 4, 3, Opaque);
  struct Row {
    int x, y;
  };
  // The right or bottom edge (x + 4, y + 3) does not fit in an int.
  for (Row r : {Row{INT32_MAX - 1, 0}, Row{0, INT32_MAX - 2}, Row{INT32_MAX, INT32_MAX}}) {
    EXPECT_EQ(t->LoadAt(path.c_str(), r.x, r.y), D3DERR_INVALIDCALL) << r.x << ", " << r.y;
    EXPECT_TRUE(Logged("D3DTexture::Load: D3DERR_INVALIDCALL"));
  }
  t->Release();
}

TEST_F(D3DTex, ABackupFailureNamesTheTexture) {
  D3DTexture* t = nullptr;
  ASSERT_EQ(D3D_CreateTexture(&t, 8, 8, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT), S_OK);
  t->SetName("MSG");
  // Set after the texture exists, because its own creation uses the same format and would fail
  // too.
  gfx::Recording().failCreateFormats = {D3DFMT_A8R8G8B8};
  EXPECT_EQ(t->Backup(nullptr), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_TRUE(Logged("D3DTexture::Backup: D3DERR_OUTOFVIDEOMEMORY"));
  // The name is logged with the error, so that the log tells which texture could not be backed up.
  EXPECT_TRUE(Logged("MSG"));
  t->Release();
}

TEST_F(D3DTex, NamesAreCopiesAndANullNameClears) {
  D3DTexture* t = nullptr;
  ASSERT_EQ(D3D_CreateTexture(&t, 8, 8, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED), S_OK);
  char buf[32] = {};
  EXPECT_EQ(t->GetName(buf), nullptr);
  EXPECT_EQ(t->SetName("abc"), S_OK);
  EXPECT_STREQ(t->GetName(buf), "abc");
  EXPECT_STREQ(buf, "abc");
  // As with planes, a null name returns an error and still clears the name.
  EXPECT_EQ(t->SetName(nullptr), E_OUTOFMEMORY);
  EXPECT_EQ(t->name, nullptr);
  t->Release();
}

}  // namespace
