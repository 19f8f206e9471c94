#include <cstdarg>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BaseFixture.h"

namespace {

// A caller with its own variable arguments, as the staff roll's and the key helpers' error
// lines are.
void WrappedLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WrappedLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogPrintfV(format, args);
  va_end(args);
}

}  // namespace

// The shell creates the empty log (and so the documents folder) before the first line.
class LogTest : public BaseFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    ASSERT_TRUE(SaveFile(GetFilePath(5, "velmor_g.log"), nullptr, 0));
  }
};

TEST_F(LogTest, FirstWriteTruncatesLaterWritesAppend) {
  ASSERT_TRUE(vgtest::WriteFile(LogFile(), "old run\r\n"));
  LogPrintf("%s: %s", "D3DApplication::Present", "D3DERR_DEVICELOST");
  EXPECT_EQ(vgtest::ReadFile(LogFile()), "D3DApplication::Present: D3DERR_DEVICELOST\r\n");
  LogString("abc");
  EXPECT_EQ(vgtest::ReadFile(LogFile()), "D3DApplication::Present: D3DERR_DEVICELOST\r\nabc");
  EXPECT_EQ(Debug(), "D3DApplication::Present: D3DERR_DEVICELOST\r\nabc");
}

TEST_F(LogTest, LongLineIsCutAt4091Characters) {
  std::string big(5000, 'x');
  LogPrintf("%s", big.c_str());
  EXPECT_EQ(vgtest::ReadFile(LogFile()), std::string(4091, 'x') + "\r\n");
  ResetLogForTest();
  LogPrintfNoCrlf("%s", big.c_str());
  EXPECT_EQ(vgtest::ReadFile(LogFile()), std::string(4095, 'x'));
}

TEST_F(LogTest, VaListLineIsFormattedAndCutLikeLogPrintf) {
  WrappedLine("%s(%d)", "font pos err", 7);
  EXPECT_EQ(vgtest::ReadFile(LogFile()), "font pos err(7)\r\n");
  ResetLogForTest();
  const std::string a = "\x82\xa0";
  WrappedLine("%s%s", std::string(4090, 'x').c_str(), a.c_str());
  EXPECT_EQ(vgtest::ReadFile(LogFile()), std::string(4090, 'x') + "\r\n");
  Debug().clear();
  SetLogEnable(0);
  WrappedLine("off");
  EXPECT_EQ(Debug(), "") << "a disabled log takes nothing";
}

TEST_F(LogTest, CutNeverSplitsADoubleByteCharacter) {
  const std::string a = "\x82\xa0";  // one double-byte character
  // The character would straddle the limit: it goes whole, no lone lead byte before CR LF.
  LogPrintf("%s%s%s", std::string(4090, 'x').c_str(), a.c_str(), "tail");
  EXPECT_EQ(vgtest::ReadFile(LogFile()), std::string(4090, 'x') + "\r\n");
  ResetLogForTest();
  LogPrintfNoCrlf("%s%s", std::string(4094, 'x').c_str(), a.c_str());
  EXPECT_EQ(vgtest::ReadFile(LogFile()), std::string(4094, 'x'));
  // Ending exactly at the limit it stays.
  ResetLogForTest();
  LogPrintf("%s%s%s", std::string(4089, 'x').c_str(), a.c_str(), "tail");
  EXPECT_EQ(vgtest::ReadFile(LogFile()), std::string(4089, 'x') + a + "\r\n");
}

TEST_F(LogTest, DisabledLogWritesNothingButWriteLogStillDoes) {
  SetLogEnable(0);
  EXPECT_EQ(GetLogEnable(), 0);
  LogPrintf("one %d", 1);
  LogPrintfNoCrlf("two");
  LogString("three");
  EXPECT_EQ(vgtest::ReadFile(LogFile()), "");
  EXPECT_EQ(Debug(), "");
  WriteLog("direct");
  EXPECT_EQ(vgtest::ReadFile(LogFile()), "direct");
}

TEST_F(LogTest, FailedFirstOpenStillTruncatesOnceTheFileCanBeOpened) {
  // The documents folder is a file: the log cannot be opened.
  std::filesystem::remove_all(dir / "docs");
  ASSERT_TRUE(vgtest::WriteFile(dir / "docs", "not a folder"));
  LogPrintf("lost");
  EXPECT_EQ(Debug(), "lost\r\n");
  // Make the folder usable with a stale log in it: the next write must truncate it.
  std::remove((dir / "docs").c_str());
  ASSERT_TRUE(vgtest::WriteFile(LogFile(), "previous run\r\n"));
  LogPrintf("first");
  LogPrintf("second");
  EXPECT_EQ(vgtest::ReadFile(LogFile()), "first\r\nsecond\r\n");
}

TEST_F(LogTest, LinesFromThreadsNeverInterleave) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      std::string line(200, static_cast<char>('a' + t));
      for (int i = 0; i < 50; ++i) LogPrintf("%s", line.c_str());
    });
  for (auto& th : threads) th.join();
  std::string log = vgtest::ReadFile(LogFile());
  ASSERT_EQ(log.size(), 4u * 50u * 202u);
  for (size_t off = 0; off < log.size(); off += 202) {
    std::string line = log.substr(off, 202);
    EXPECT_EQ(line, std::string(200, line[0]) + "\r\n");
  }
}
