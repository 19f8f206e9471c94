// The text tokenizer: separators, quotes, comments, push-back, line numbers of errors, code
// page 932 text, loading from disk, loaders splitting at the same time, and the replayed
// corpus of good and hostile texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/base/BaseFixture.h"
#include "framework/base/FilePath.h"
#include "scene3d/TextLoaderFuzzEntry.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Collects every token; optionally reports an error at the n-th token.
class TokenList : public CTextLoader {
 public:
  // The name given to the base comes back as the prefix of each reported error, as in "TokenList:
  // error: ...".
  TokenList() : CTextLoader("TokenList") {}
  // Parse hands over the first token and the loop fetches the rest until NextToken gives null. The
  // check at the top of the loop also copes with a null first token.
  bool OnParse(const char* token) override {
    for (; token; token = NextToken()) {
      tokens.push_back(token);
      // Counts from 1: the size is at least 1 here, so the default 0 asks for no error.
      if ((int)tokens.size() == errorAt) {
        // Two arguments of different types, so the expected texts also prove the formatting: token
        // "c" gives "unexpected 'c' (7)".
        ReportError("unexpected '%s' (%d)", token, 7);
        return false;
      }
    }
    return true;
  }
  // Keeps the complete line with its prefix, file and line number, so tests can compare it as a
  // whole.
  void OnError(const char* text) override { errors.push_back(text); }
  std::vector<std::string> tokens, errors;
  int errorAt = 0;
};

// Uses EXPECT_TRUE because the fatal ASSERT macros need a function returning void; after a refused
// parse the tokens read so far are still returned.
std::vector<std::string> Tokens(const std::string& text) {
  TokenList l;
  EXPECT_TRUE(l.Parse(text.data(), text.size()));
  return l.tokens;
}

using V = std::vector<std::string>;

TEST(TextLoaderTest, SplitsQuotesAndComments) {
  // A run of separators counts as one: the comma and blank after "a" give no empty token between
  // "a" and "b". An empty token comes from empty quotes, as the "empty quotes" row shows.
  struct Case {
    const char* what;
    std::string text;
    V tokens;
  } cases[] = {
      {"separators, quotes and a comment", "a, b\t\"c d\", // x y\r\ne", {"a", "b", "c d", "e"}},
      {"a quote inside a token is kept", "a\"b c", {"a\"b", "c"}},
      {"last line a comment", "a b\n// the end", {"a", "b"}},
      {"comment lines in a row", "// one\n// two\r// three\r\nx", {"x"}},
      {"comment at the start of a token only", "a//b c", {"a//b", "c"}},
      {"comment glued to its line end", "a //\nb", {"a", "b"}},
      {"unclosed quote", "x \"abc", {"x", "abc"}},
      {"empty quotes", "\"\" y", {"", "y"}},
      {"only separators", " ,\t\r\n", {}},
      {"empty text", "", {}},
      {"comment then nothing", "a\n//x\n", {"a"}},
      {"double-byte words", "\x83\x5c\x83\x74\x83\x67,\x95\x5c", {"\x83\x5c\x83\x74\x83\x67", "\x95\x5c"}},
  };
  for (const Case& k : cases) EXPECT_EQ(Tokens(k.text), k.tokens) << k.what;
}

TEST(TextLoaderTest, DoubleByteTrailBytesNeverSplitAToken) {
  // With '\\' as a separator, the trail byte 0x5C of "ソ" must not split the word.
  class Backslashes : public TokenList {
    // Replaces the default set as a whole, so the backslash is the one separator of this loader.
    const char* GetDelimiters() override { return "\\"; }
  } l;
  // The bytes are a, 5C, 83 5C, 83 74, 5C, b. The first and last 5C separate; the middle one
  // follows the lead byte 83 and belongs to the word. A byte-wise search would cut there and leave
  // a lone 83.
  const std::string text = "a\\\x83\x5c\x83\x74\\b";
  ASSERT_TRUE(l.Parse(text.data(), text.size()));
  EXPECT_EQ(l.tokens, (V{"a", "\x83\x5c\x83\x74", "b"}));
}

TEST(TextLoaderTest, UngetTokenGivesTheTokenOnceMore) {
  class Ungetter : public CTextLoader {
   public:
    Ungetter() : CTextLoader("Ungetter") {}
    // Trace: "one" is given back and read again, then "two" is read. Two ungets in a row step back
    // once, so "two" and then "three" follow. An unget that went two deep would bring "one" here.
    bool OnParse(const char* first) override {
      seen.push_back(first);
      EXPECT_TRUE(UngetToken());
      seen.push_back(NextToken());
      seen.push_back(NextToken());
      UngetToken();
      UngetToken();  // one token deep
      seen.push_back(NextToken());
      seen.push_back(NextToken());
      // True just when the text is used up, so a token left over makes Parse fail in the check
      // below.
      return NextToken() == nullptr;
    }
    V seen;
  } l;
  const std::string text = "one two three";
  EXPECT_TRUE(l.Parse(text.data(), text.size()));
  EXPECT_EQ(l.seen, (V{"one", "one", "two", "two", "three"}));
}

TEST(TextLoaderTest, ErrorsCarryNameFileAndLine) {
  struct Case {
    std::string text;
    int errorAt;
    int line;
  } cases[] = {
      {"a\r\nb\r\nc d", 3, 3},      {"a\nb\nc", 3, 3}, {"a\rb\rc", 2, 2}, {"a\r\n\r\n\nb", 2, 4},
      {"a // c\n//d\r\n  e", 2, 3}, {"x", 1, 1},
  };
  for (const Case& k : cases) {
    TokenList l;
    l.errorAt = k.errorAt;
    EXPECT_FALSE(l.Parse(k.text.data(), k.text.size()));
    // Fatal, because the next check indexes errors[0].
    ASSERT_EQ(l.errors.size(), 1u);
    EXPECT_EQ(l.errors[0], "TokenList: error: file(*): line(" + std::to_string(k.line) + "): unexpected '" +
                               l.tokens.back() + "' (7)");
  }
}

TEST(TextLoaderTest, TheLastLineIsReportedWithoutAToken) {
  class AtEnd : public TokenList {
    // Reads to the end before reporting, so no current token is left when ReportError runs. The
    // line must still be 3, that of "c". The error lands in the list inherited from TokenList.
    bool OnParse(const char* token) override {
      while (token) token = NextToken();
      ReportError("ran out");
      return false;
    }
  } l;
  const std::string text = "a\nb\nc";
  EXPECT_FALSE(l.Parse(text.data(), text.size()));
  ASSERT_EQ(l.errors.size(), 1u);
  EXPECT_EQ(l.errors[0], "TokenList: error: file(*): line(3): ran out");
}

TEST(TextLoaderTest, ClassifiesTokens) {
  TokenList l;
  EXPECT_TRUE(l.IsComment("//x"));
  EXPECT_FALSE(l.IsComment("/x"));
  EXPECT_TRUE(l.IsDirective("@mesh"));
  EXPECT_FALSE(l.IsDirective("mesh@"));
  // A sign counts when a digit follows. A leading point does not start a number, although
  // IsNumberChar accepts it within one; the empty string must be refused too.
  for (const char* s : {"0", "9", "+1", "-2"}) EXPECT_TRUE(l.IsNumberStart(s)) << s;
  for (const char* s : {".5", "a", ""}) EXPECT_FALSE(l.IsNumberStart(s)) << s;
  EXPECT_TRUE(l.IsNumberChar(".5"));
  EXPECT_FALSE(l.IsNumberChar("e"));
  EXPECT_STREQ(l.GetDelimiters(), ", \t\r\n");
}

TEST(TextLoaderTest, LoadersSplitIndependently) {
  // A parse that runs a second loader in the middle of its own text keeps its place.
  class Outer : public TokenList {
    bool OnParse(const char* token) override {
      for (; token; token = NextToken()) {
        tokens.push_back(token);
        // Runs after "b" was stored and before the outer loader asks for "c". If the two loaders
        // shared a read position, the outer one would go on in the wrong text and miss "c" and
        // "d".
        if (tokens.size() == 2) inner = Tokens("x, y // z\n w");
      }
      return true;
    }

   public:
    V inner;
  } l;
  const std::string text = "a b c d";
  EXPECT_TRUE(l.Parse(text.data(), text.size()));
  EXPECT_EQ(l.tokens, (V{"a", "b", "c", "d"}));
  EXPECT_EQ(l.inner, (V{"x", "y", "w"}));
}

using TextLoaderFileTest = BaseFixture;

TEST_F(TextLoaderFileTest, LoadReadsTheFileAndNamesItInErrors) {
  const std::string path = dir / "tmp/records.txt";
  // The lone point in the third line is the bad number; "x1" before it is a valid word.
  ASSERT_TRUE(vgtest::WriteFile(path, "@light 1, 2.5, \"warm white\"\n@fog -3\n@bad x1 .\n"));
  const std::string file = Program(path);  // as the program spells it
  RecordLoader l;
  EXPECT_FALSE(l.Load(file.c_str()));
  EXPECT_EQ(l.GetFileName(), file);
  ASSERT_EQ(l.errors.size(), 1u);
  EXPECT_EQ(l.errors[0], "RecordLoader: error: file(" + file + "): line(3): bad number '.'");
  // The record that failed is kept with what was read before the error, hence three records and
  // the word "x1" in the last.
  ASSERT_EQ(l.records.size(), 3u);
  EXPECT_EQ(l.records[0].numbers, (std::vector<double>{1, 2.5}));
  EXPECT_EQ(l.records[0].words, (V{"warm white"}));
  EXPECT_EQ(l.records[1].numbers, (std::vector<double>{-3}));
  EXPECT_EQ(l.records[2].words, (V{"x1"}));

  ASSERT_TRUE(vgtest::WriteFile(path, "@light 1\n"));
  // The same loader must work again after a failed load.
  EXPECT_TRUE(l.Load(file.c_str()));
  const std::string empty = dir / "tmp/empty.txt";
  ASSERT_TRUE(vgtest::WriteFile(empty, ""));
  // A new loader, because the first already carries the name of the file it read.
  RecordLoader fresh;
  EXPECT_FALSE(fresh.Load(Program(empty).c_str()));
  EXPECT_FALSE(fresh.Load(Program(dir / "tmp/missing.txt").c_str()));
  EXPECT_EQ(fresh.GetFileName(), "*");  // nothing was read
  // An empty or missing file is told by the return value alone.
  EXPECT_TRUE(fresh.errors.empty());
}

TEST_F(TextLoaderFileTest, ErrorsGoToTheLogByDefault) {
  // Leaves OnError as the base has it, so the report must turn up in the debug output, ended by CR
  // LF.
  class Logged : public CTextLoader {
   public:
    Logged() : CTextLoader("Logged") {}
    bool OnParse(const char*) override {
      ReportError("no %s here", "records");
      return false;
    }
  } l;
  EXPECT_FALSE(l.Parse("q", 1));
  EXPECT_NE(Debug().find("Logged: error: file(*): line(1): no records here\r\n"), std::string::npos)
      << Debug();
}

// The corpus the fuzzer starts from: ok-* texts are accepted, bad-* refused, none may crash.
TEST(TextLoaderHostileTest, CorpusIsAcceptedOrRefusedCleanly) {
  const fs::path dir = fs::path(vgtest::FixturePath("scene3d/corpus/text-loader"));
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  // The directory iterator promises no order; sorting makes runs repeatable.
  std::sort(files.begin(), files.end());
  // Without a minimum, an empty folder would skip the loop and pass.
  ASSERT_GE(files.size(), 5u);
  for (const fs::path& f : files) {
    const std::string bytes = vgtest::ReadFile(f.string());
    const std::string name = f.filename().string();
    // rfind with position 0 looks at the start of the name only, so this is a prefix test.
    const bool ok = name.rfind("ok-", 0) == 0;
    ASSERT_TRUE(ok || name.rfind("bad-", 0) == 0) << name;
    EXPECT_EQ(TextLoaderFuzz(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), ok ? 1 : 0)
        << name;
    // Every prefix is safe too (quotes and comments cut anywhere).
    for (size_t n = 0; n < bytes.size(); ++n)
      TextLoaderFuzz(reinterpret_cast<const uint8_t*>(bytes.data()), n);
  }
}

}  // namespace
