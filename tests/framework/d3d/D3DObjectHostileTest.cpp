// Replays the corpus of good and hostile .x files through the entry point the object fuzzer
// uses: ok-* files must load as objects, bad-* files be refused; none may crash, hang or leak.

#include <algorithm>
#include <filesystem>

#include "D3DFixture.h"
#include "framework/d3d/D3DObject.h"
#include "framework/d3d/D3DObjectFuzzEntry.h"

namespace fs = std::filesystem;

namespace {

fs::path CorpusDir() {
  return fs::path(__FILE__).parent_path().parent_path().parent_path() / "fixtures/d3d/corpus/object";
}

class ObjectHostileTest : public D3DFixture {
 protected:
  void SetUp() override {
    D3DFixture::SetUp();
    SetUpDevice(gfx::Backend::Recording);
  }
  void TearDown() override {
    D3D_ReleaseAllObjects();
    D3DFixture::TearDown();
  }
};

TEST_F(ObjectHostileTest, CorpusIsLoadedOrRefusedCleanly) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(CorpusDir()))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 2u);
  for (const fs::path& f : files) {
    const std::string name = f.filename().string();
    const bool ok = name.rfind("ok-", 0) == 0;
    ASSERT_TRUE(ok || name.rfind("bad-", 0) == 0) << name;
    const std::string bytes = vgtest::ReadFile(f.string());
    ASSERT_FALSE(bytes.empty()) << name;
    EXPECT_EQ(D3DObjectFuzzFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), ok ? 1 : 0)
        << name << "\n"
        << Debug();
    // Nothing is left behind: neither the object nor its input file.
    EXPECT_TRUE(g_ObjectList.empty()) << name;
    size_t left = 0;
    for (const auto& e : fs::directory_iterator(dir / "tmp")) left += e.path().extension() == ".x";
    EXPECT_EQ(left, 0u) << name;
  }
}

}  // namespace
