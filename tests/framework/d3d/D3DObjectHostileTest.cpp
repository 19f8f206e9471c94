// Replays the corpus of good and hostile .x files through the entry point the object fuzzer
// uses: ok-* files must load as objects, bad-* files be refused; none may crash, hang or leak.
#include <pthread.h>

#include <algorithm>
#include <filesystem>

#include "D3DFixture.h"
#include "framework/d3d/D3DObject.h"
#include "framework/d3d/D3DObjectFuzzEntry.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

fs::path CorpusDir() { return fs::path(vgtest::FixturePath("d3d/corpus/object")); }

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
  ASSERT_GE(files.size(), 5u);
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

// The dump walks a long chain of siblings without a stack frame per sibling: run on a small
// stack, a recursion over the chain would overflow it.
TEST_F(ObjectHostileTest, FrameTreeDumpOfALongSiblingChain) {
  constexpr int kSiblings = 20000;
  std::vector<D3DFrame> frames(kSiblings);
  for (int i = 0; i + 1 < kSiblings; ++i) frames[i].pFrameSibling = &frames[i + 1];
  D3DFrame child;
  frames[1].pFrameFirstChild = &child;
  struct Run {
    D3DFrame* root;
    std::string prefix = "  ";
  } run{frames.data()};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* r = static_cast<Run*>(p);
                  D3D_DumpFrameTree(&r->prefix, r->root);
                  return nullptr;
                },
                &run),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), kSiblings + 1u);
  EXPECT_EQ(lines[0], "  |-(no name)");
  EXPECT_EQ(lines[2], "  | |-(no name)");  // the child of the second, below a sibling line
  EXPECT_EQ(lines.back(), "  |-(no name)");
  EXPECT_EQ(run.prefix, "  ");
  for (auto& f : frames) f.pFrameSibling = f.pFrameFirstChild = nullptr;
}

}  // namespace
