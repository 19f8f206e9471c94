// Sprite files: the script compiler's command words and lengths, numbers, points of every
// layout, cell transforms, and the data shared between instances of one file.
#include <cmath>
#include <cstring>

#include "framework/ui/SpriteFixture.h"

namespace {

// The tests turn text descriptions into sprite file bytes and check what the loader makes of them.
// Structure parses the description, writes the image in memory and loads it, and the caller owes
// the result one Release. The later tests store the file in the sprite folder and go through
// ISprite, so that textures and sounds are opened too and references can be counted. The fixture's
// TearDown then expects the data list to be empty.
class SpriteDataTest : public SpriteFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    SetUpSprites(gfx::Backend::Recording);
    WriteTexture("t.png", 16, 16, [](UINT, UINT) { return 0xFFFFFFFFu; });
  }
  // The structure of a file written from a description (textures and sounds by name only).
  SpriteData* Structure(const std::string& description) {
    SpriteSource source;
    std::string error, image;
    EXPECT_TRUE(SpriteParseDescription(description, &source, &error)) << error;
    EXPECT_TRUE(SpriteWriteImage(source, &image, &error)) << error;
    return SpriteLoadStructure(reinterpret_cast<const uint8_t*>(image.data()), image.size(), "sprite\\x.spr");
  }
};

// Operands follow their word: a time in ms after D, a letter counted from a = 0 after L, a sound
// slot after S, x and y after M. F opens a list of frame numbers that runs to E, and L and S may
// stand inside it.
constexpr uint16_t D = SPRITE_DURATION, F = SPRITE_FRAMES, E = SPRITE_END_LIST, L = SPRITE_LABEL,
                   S = SPRITE_SOUND, M = SPRITE_MOVE, X = SPRITE_END;

struct ScriptCase {
  const char* script;
  std::vector<uint16_t> words;
  uint32_t totalMs;
};

TEST_F(SpriteDataTest, ScriptsCompileToTheirCommandWordsAndLengths) {
  // Frames last 20 ms until an s command changes that, so s40p1-4 takes 4 x 40 = 160 ms. A range
  // without a start begins at 1, and one that runs downwards keeps just its first number, so p5-3
  // 4 gives 5, 4. A character the compiler does not know empties the whole script, even the part
  // before it, as p1n2 shows.
  const ScriptCase cases[] = {
      {"s40p1-4m8,0", {D, 40, F, 1, 2, 3, 4, E, M, 8, 0, X}, 160},
      {"p-3", {F, 1, 2, 3, E, X}, 60},
      {"p1,2(se010)3", {F, 1, 2, S, 0, 3, E, X}, 60},
      {"p1a2", {F, 1, L, 0, 2, E, X}, 40},
      {"p1 q2", {F, 1, L, 16, 2, E, X}, 40},
      {"p1 ?", {X}, 0},
      {"P1A2", {F, 1, L, 0, 2, E, X}, 40},
      {"p3-5", {F, 3, 4, 5, E, X}, 60},
      {"p5-3 4", {F, 5, 4, E, X}, 40},
      {"p5-3-4", {F, 5, 4, E, X}, 40},
      {"p--2-1", {F, 0, 1, E, X}, 40},
      {"p1n2", {X}, 0},
      {"s10 p1, s30 p2", {D, 10, F, 1, E, D, 30, F, 2, E, X}, 40},
      {"p1 m-3,4", {F, 1, E, M, uint16_t(-3), 4, X}, 20},
      {"p1.7", {F, 1, E, X}, 20},
      {"p", {F, E, X}, 0},
      {"", {X}, 0},
      {"s0p1,2", {D, 0, F, 1, 2, E, X}, 0},
  };
  for (const ScriptCase& c : cases) {
    SpriteData* d = Structure(std::string("texture t.png\ncell 1 0 0 0 4 4 0 0\nanimation a ") + c.script);
    ASSERT_NE(d, nullptr) << c.script;
    EXPECT_EQ(Words(d, "a"), c.words) << c.script;
    EXPECT_EQ(d->animationLengths["a"], c.totalMs) << c.script;
    d->Release();
  }
}

TEST_F(SpriteDataTest, ExtendedMovesAreThreeFloats) {
  SpriteData* d = Structure("format SPX4\ntexture t.png\nanimation a p1m1.5,-2,0.25");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->extendedMoves, 1);
  const std::vector<uint16_t> w = Words(d, "a");
  // F 1 E M are 4 words, three floats take 6 and X is the last, 11 in all; the copy below reads
  // words 4 to 9.
  ASSERT_EQ(w.size(), 11u);
  EXPECT_EQ(w[3], M);
  float v[3];
  std::memcpy(v, &w[4], sizeof v);
  EXPECT_EQ(v[0], 1.5f);
  EXPECT_EQ(v[1], -2.0f);
  EXPECT_EQ(v[2], 0.25f);
  d->Release();
}

TEST_F(SpriteDataTest, RecordsPadNamesToAnEvenLength) {
  SpriteData* d = Structure("texture t.png\nanimation abcde p1\nanimation abcdef p1");
  ASSERT_NE(d, nullptr);
  // Length, name, FFFD 1 FF01 FFFF.
  ASSERT_GE(d->animations.size(), 8u);
  EXPECT_EQ(d->animations[0], 2 + 6 + 8);
  // The length is in bytes and counts itself. With its terminator abcdef needs 7 bytes, padded to
  // 8, so the record has 18; abcde fits in 6, which makes 16 bytes and puts this record at word 8.
  EXPECT_EQ(d->animations[8], 2 + 8 + 8);
  EXPECT_NE(d->FindAnimation("ABCDEF"), nullptr);
  EXPECT_EQ(d->FindAnimation("abcd"), nullptr);
  d->Release();
}

struct NumberCase {
  const char* text;
  size_t limit;  // 0: up to the terminator
  float value;
  size_t consumed;
};

TEST_F(SpriteDataTest, NumbersAreReadWithinTheirText) {
  const NumberCase cases[] = {
      {"12.5", 0, 12.5f, 4}, {"-3", 0, -3.0f, 2}, {"7", 0, 7.0f, 1},    {"12.55x", 0, 12.55f, 5},
      {"1.2.3", 0, 1.2f, 3}, {"", 0, 0.0f, 0},    {"123", 2, 12.0f, 2}, {"4.", 2, 4.0f, 2},
      {"x1", 0, 0.0f, 0},    {"-", 0, 0.0f, 1},   {".5", 0, 0.5f, 2},
  };
  for (const NumberCase& c : cases) {
    const char* p = c.text;
    // A limit cuts the number short, so 123 with limit 2 reads 12. p is moved past what was read,
    // even past a lone minus sign that gives 0.
    const float v = ParseSpriteNumber(&p, c.limit ? c.text + c.limit : nullptr);
    EXPECT_FLOAT_EQ(v, c.value) << c.text;
    EXPECT_EQ(size_t(p - c.text), c.consumed) << c.text;
  }
}

TEST_F(SpriteDataTest, PointSetsOfEveryLayout) {
  for (const char* format : {"SPX3", "SPA4", "SPA5"}) {
    SpriteData* d = Structure(std::string("format ") + format +
                              "\ntexture t.png\npoints 1 10,20\npoints 2 -5,7 300,-300\n");
    ASSERT_NE(d, nullptr) << format;
    // Sets are indexed by frame number, so the highest frame, 2, makes three of them and frame 0
    // gets an empty one.
    ASSERT_EQ(d->pointSets.size(), 3u) << format;
    EXPECT_EQ(d->pointSets[0].count, 0u) << format;
    EXPECT_EQ(d->pointSets[1].count, 1u) << format;
    EXPECT_EQ(d->pointSets[2].count, 2u) << format;
    // x is in the low half and y in the high half: 300 is 0x012C and -300 is 0xFED4, packed as
    // 0xFED4012C.
    EXPECT_EQ(d->pointSets[2].points[1], uint32_t(uint16_t(300)) | uint32_t(uint16_t(-300)) << 16) << format;
    d->Release();
  }
  SpriteData* none = Structure("format SPA2\ntexture t.png\n");
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->pointSets.empty());
  none->Release();
}

TEST_F(SpriteDataTest, CellTransformsGoToTheCellOfTheirFramePart) {
  // A transform names a frame, a part counted from 0 and six values. Part 1 of frame 2 is the
  // third cell; frame 7 has no cells and its line is ignored.
  SpriteData* d = Structure(
      "texture t.png\ncell 1 0 0 0 4 4 0 0\ncell 2 0 4 0 4 4 0 0\ncell 2 0 8 0 4 4 0 0\n"
      "transform 2 1 1 2 3 4 5 6\ntransform 1 1 9 9 9 9 9 9\ntransform 7 0 9 9 9 9 9 9\n");
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->cells.size(), 3u);
  const float a[3] = {1, 2, 3}, b[3] = {4, 5, 6}, zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
  // Frame 1 has one cell: its part 1 would be a cell of frame 2, so nothing changes.
  EXPECT_EQ(std::memcmp(d->cells[0].transformA, zero, sizeof zero), 0);
  EXPECT_EQ(std::memcmp(d->cells[1].transformB, one, sizeof one), 0);
  EXPECT_EQ(std::memcmp(d->cells[2].transformA, a, sizeof a), 0);
  EXPECT_EQ(std::memcmp(d->cells[2].transformB, b, sizeof b), 0);
  EXPECT_EQ(d->cells[2].source.left, 8);
  EXPECT_EQ(d->cells[2].source.right, 12);
  d->Release();
}

TEST_F(SpriteDataTest, InstancesOfOneFileShareItsData) {
  WriteSprite("Hero", "texture t.png 2\ncell 1 0 0 0 4 4 0 0\nanimation a p1");
  ISprite* one = ISprite::Create("hero");
  ISprite* two = ISprite::Create("HERO");
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(one->data, two->data);
  EXPECT_EQ(one->data->refCount, 2);
  ASSERT_NE(one->data->textures[0], nullptr);
  EXPECT_EQ(one->data->textureBlend[0], 2u);
  D3DTexture* tex = one->data->textures[0];
  // Taken while both sprites live: the texture's count must not move until the last sprite gives
  // up the data.
  const uint32_t texRefs = tex->refCount;
  ISprite::Destroy(one);
  EXPECT_EQ(two->data->refCount, 1);
  EXPECT_EQ(tex->refCount, texRefs);
  ISprite::Destroy(two);
  EXPECT_TRUE(g_SpriteDataList.empty());
  EXPECT_TRUE(std::find(g_TextureList.begin(), g_TextureList.end(), tex) == g_TextureList.end());
}

TEST_F(SpriteDataTest, LoadSetsTheDrawingDefaultsAndFailsWithoutChange) {
  WriteSprite("a", "texture t.png\ncell 1 0 0 0 4 4 0 0\nanimation a p1");
  ISprite s;
  EXPECT_EQ(s.blendMode, 5);
  EXPECT_EQ(s.pixelsPerUnit, 64.0f);
  EXPECT_FALSE(s.Load("missing"));
  EXPECT_FALSE(s.IsLoaded());
  s.group = 3;
  ASSERT_TRUE(s.Load("a"));
  EXPECT_EQ(s.scale[0], 1.0f);
  EXPECT_EQ(s.color, 0xFFFFFFFFu);
  EXPECT_EQ(s.textureFilter, 1u);
  // A successful Load puts the group back to 0, so a caller must choose the group after loading.
  EXPECT_EQ(s.group, 0u);
}

TEST_F(SpriteDataTest, AMissingTextureFailsTheFileAndReleasesWhatWasLoaded) {
  WriteSprite("b", "texture t.png\ntexture gone.png\ncell 1 0 0 0 4 4 0 0\n");
  // t.png loads before gone.png fails, so an unchanged count shows that it was given back.
  const size_t textures = g_TextureList.size();
  EXPECT_EQ(ISprite::Create("b"), nullptr);
  EXPECT_EQ(g_TextureList.size(), textures);
  EXPECT_TRUE(g_SpriteDataList.empty());
  EXPECT_NE(Debug().find("cannot load the texture"), std::string::npos) << Debug();
}

TEST_F(SpriteDataTest, ScriptSoundsLoadIntoSlotsAndMissingOnesAreLeftOut) {
  WriteSound("se010.wav");
  WriteSprite("c", "texture t.png\ncell 1 0 0 0 4 4 0 0\nanimation a p1,2(se010)3(nothere)4(SE010)");
  ISprite* s = ISprite::Create("c");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->data->soundCount, 2);
  // The missing sound leaves neither a word nor a slot, while the second mention of se010 takes
  // slot 1 although it names the same file.
  EXPECT_EQ(Words(s->data, "a"), (std::vector<uint16_t>{F, 1, 2, S, 0, 3, 4, S, 1, E, X}));
  ISprite::Destroy(s);
}

}  // namespace
