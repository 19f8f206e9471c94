// CTextLoader: the base of a line-oriented text-file reader. It loads a whole file, splits it
// into tokens separated by commas and white space, keeps double-quoted tokens whole, skips
// "//" comments to the end of the line, lets the derived parse pull tokens one at a time and
// push one back, and reports errors with the file name and line number. Each loader keeps its
// own read position, so loaders may split texts at the same time (even nested).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// One token of text at cursor, which it advances. A non-null text restarts there. end is the
// end of the text (a zero byte ends it earlier). Tokens are separated by bytes of delimiters;
// a token opening with a double quote runs to the next double quote (delimiters inside stay
// in it, no escapes) or to the end. The byte ending a token is overwritten with zero. Double-
// byte characters (code page 932) are stepped over whole, so a trail byte never ends a token.
char* TextLoaderStrtok(char*& cursor, char* text, const char* end, const char* delimiters);

class CTextLoader {
 public:
  explicit CTextLoader(const char* name);
  virtual ~CTextLoader() = default;
  CTextLoader(const CTextLoader&) = delete;
  CTextLoader& operator=(const CTextLoader&) = delete;

  // One line of the program log.
  virtual void OnError(const char* text);
  // ", \t\r\n"
  virtual const char* GetDelimiters();
  // The token begins with "//".
  virtual bool IsComment(const char* token);
  // The token begins with '@'.
  virtual bool IsDirective(const char* token);
  // The first character is a decimal digit, '+' or '-'.
  virtual bool IsNumberStart(const char* token);
  // IsNumberStart, or the first character is '.'.
  virtual bool IsNumberChar(const char* text);
  // The derived parse: given the first token (null for a text without any), pulls the rest
  // with NextToken and returns whether the text was good.
  virtual bool OnParse(const char* firstToken) = 0;
  // Reads the whole file (disk or packs) and parses it; false when it cannot be read, is
  // empty or the parse refuses it.
  virtual bool Load(const char* fileName);

  // Splits a copy of the text and runs OnParse on it.
  bool Parse(const char* text, size_t length);
  // Makes text (length bytes followed by two zero bytes) the working text; the first token.
  const char* SetBuffer(char* text, size_t length);
  // The next token, or the pushed-back one again; null at the end.
  const char* NextToken();
  // The next NextToken returns the current token again (one token deep); true.
  bool UngetToken();
  // Skips comment lines from the current token on; the token that follows them.
  const char* SkipComments();
  // "<name>: error: file(<file>): line(<n>): " and the caller's text, to OnError.
  void ReportError(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const std::string& GetName() const { return m_name; }
  const std::string& GetFileName() const { return m_fileName; }
  // The line of the current token (1-based; the last line when there is none).
  int CurrentLine() const;

 private:
  std::string m_name;
  std::string m_fileName = "*";
  std::vector<char> m_lineCopy;  // untouched text and two zero bytes, for counting lines
  char* m_text = nullptr;        // working text, split in place
  size_t m_length = 0;
  char* m_token = nullptr;
  bool m_pushedBack = false;
  char* m_cursor = nullptr;
};
