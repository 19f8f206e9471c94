// Resource scripts: menus, accelerator tables and dialog templates as text.
//
//   MENU 102                      ACCELERATORS 104            DIALOG 238 0 0 134 58 "caption"
//   BEGIN                         BEGIN                       FONT 8 "MS Shell Dlg"
//     POPUP "File(&F)"              F1 41001                  CHILD            (a page)
//     BEGIN                         SHIFT I 40091             BEGIN
//       ITEM 40001 "Quit"           ALT RETURN 40100            BUTTON 6 13 37 50 14 "Yes"
//       SEPARATOR                 END                           CHECK 1001 ... "x" HIDDEN
//     END                                                     END
//   END
//
// Control kinds: BUTTON DEFBUTTON CHECK STATIC GROUP EDIT COMBO LIST TRACKBAR TAB PROGRESS
// LISTVIEW WEBVIEW, each "KIND id x y w h" with an optional text and flags HIDDEN DISABLED PASSWORD
// MULTILINE READONLY. A web view's text is the address it loads.
// A dialog may say CHILD (a page inside another window), SIZABLE, NOACTIVATE (a tool window
// that leaves the focus where it is and its owner usable), and MENU id (its menu bar).
// Strings take \" \\ \n \r \t escapes. ';' starts a comment to the end of the line.
// The scripts are trusted build products; a malformed one is logged and parsing stops.
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>

#include "platform/text/Cp932.h"
#include "platform/win/WinInternal.h"

namespace win {
// Parses the text scripts into templates keyed by id, then answers lookups and builds live menus
// from them. RegisterResourceScript runs one Lexer over the text and, by the keyword it meets,
// passes it to the menu, accelerator or dialog parser, each of which reads up to the END of its
// body. A result enters its map after its whole body was read, so a failed resource leaves no
// partial entry. The three maps are the shared state: scripts must be registered before the build
// and find functions can see them, and a repeated id replaces the earlier template.
HMENU NewMenu(bool popup);
}

namespace {

// The text is empty for a separator, children are filled for a popup, and id stays 0 for both,
// since the script gives an id to an ITEM alone.
struct MenuNode {
  enum Kind { Item, Separator, Popup } kind = Item;
  UINT id = 0;
  std::string text;
  std::vector<MenuNode> children;
};

// A std::map keeps its entries in place when others are added, so the pointers handed out by the
// find functions survive the registration of further ids.
std::map<int, std::vector<MenuNode>> g_menuTemplates;
std::map<int, std::vector<AccelEntry>> g_accelTemplates;
std::map<int, win::DialogTemplate> g_dialogTemplates;

// isString keeps a quoted "END" apart from the keyword END, which have the same text.
struct Token {
  bool isString = false;
  std::string text;
};

// Reads the caller's text in place without a copy: it must end in NUL and outlive the lexer. The
// position is the whole state, which is what makes Peek cheap.
class Lexer {
 public:
  explicit Lexer(const char* s) : p_(s) {}
  // Returns false at the end of the text. A bare word ends at a blank, a quote or a semicolon, so
  // 5"Quit" yields the word 5 and then a string.
  bool Next(Token* t) {
    for (;;) {
      while (*p_ && std::isspace(static_cast<unsigned char>(*p_))) ++p_;
      if (*p_ == ';') {
        while (*p_ && *p_ != '\n') ++p_;
        // Blanks and further comments may follow the one just skipped, so both tests start again.
        continue;
      }
      break;
    }
    if (!*p_) return false;
    t->text.clear();
    if (*p_ == '"') {
      t->isString = true;
      ++p_;
      while (*p_ && *p_ != '"') {
        unsigned char c = static_cast<unsigned char>(*p_);
        // A double-byte character is taken whole, so a trail byte never ends the string.
        if (text::IsLeadByte(c)) {
          // In code page 932 a trail byte can be 0x5C, the backslash. Read singly, the pair 0x95
          // 0x5C would start an escape and swallow the byte after it. The second test keeps the
          // position from passing the NUL when a lead byte comes last.
          t->text += *p_++;
          if (*p_) t->text += *p_++;
          continue;
        }
        // A backslash directly before the NUL has nothing to escape and is kept as an ordinary
        // character.
        if (c == '\\' && p_[1]) {
          ++p_;
          switch (*p_) {
            case 'n': t->text += '\n'; break;
            case 'r': t->text += '\r'; break;
            case 't': t->text += '\t'; break;
            default: t->text += *p_; break;
          }
          ++p_;
          continue;
        }
        t->text += *p_++;
      }
      if (*p_ == '"') ++p_;
      return true;
    }
    t->isString = false;
    while (*p_ && !std::isspace(static_cast<unsigned char>(*p_)) && *p_ != '"' && *p_ != ';') t->text += *p_++;
    return true;
  }
  // Restoring the position makes the following Next return the same token again.
  bool Peek(Token* t) {
    const char* save = p_;
    bool r = Next(t);
    p_ = save;
    return r;
  }

 private:
  const char* p_;
};

// Accepts decimal digits with an optional minus; a lone "-", "+5" and "0x10" are refused, as is a
// quoted number.
bool IsNumber(const Token& t) {
  if (t.isString || t.text.empty()) return false;
  size_t i = t.text[0] == '-' ? 1 : 0;
  if (i >= t.text.size()) return false;
  for (; i < t.text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(t.text[i]))) return false;
  return true;
}

// Numbers are ids (up to 0xFFFF) or dialog units (signed 16-bit), as in a compiled resource;
// anything beyond fails the resource, so no size arithmetic later can overflow.
bool ReadInt(Lexer& lx, int* out) {
  Token t;
  // The length limit comes before atoi so the value fits an int: seven characters give at most
  // 9999999. On failure the caller's variable keeps its value.
  if (!lx.Next(&t) || !IsNumber(t) || t.text.size() > 7) return false;
  const int v = std::atoi(t.text.c_str());
  if (v < -32768 || v > 0xFFFF) return false;
  *out = v;
  return true;
}

// The token is consumed even when it does not match, so a caller cannot try another word after a
// false result.
bool Expect(Lexer& lx, const char* word) {
  Token t;
  return lx.Next(&t) && !t.isString && t.text == word;
}

// Calls itself for each popup. The script's own body is depth 0 and the deepest accepted one is
// depth 8, which bounds the recursion here and in BuildMenuItems. After a false result the output
// may hold some items, and the caller drops them.
bool ParseMenuBody(Lexer& lx, std::vector<MenuNode>* out, int depth) {
  if (depth > 8 || !Expect(lx, "BEGIN")) return false;
  Token t;
  while (lx.Next(&t)) {
    if (t.text == "END" && !t.isString) return true;
    MenuNode n;
    if (t.text == "SEPARATOR") {
      n.kind = MenuNode::Separator;
    } else if (t.text == "ITEM") {
      int id;
      Token s;
      if (!ReadInt(lx, &id) || !lx.Next(&s) || !s.isString) return false;
      n.id = static_cast<UINT>(id);
      n.text = s.text;
    } else if (t.text == "POPUP") {
      Token s;
      if (!lx.Next(&s) || !s.isString) return false;
      n.kind = MenuNode::Popup;
      n.text = s.text;
      // The nested call consumes the popup's own END, so this loop goes on with the next sibling.
      if (!ParseMenuBody(lx, &n.children, depth + 1)) return false;
    } else {
      return false;
    }
    out->push_back(std::move(n));
  }
  // Reached when the text ends before END.
  return false;
}

// Tries the named keys, then F1 to F24, then a single capital letter or digit, whose ASCII code is
// also its virtual-key code. Returns -1 for other names, including lowercase letters.
int KeyCode(const std::string& name) {
  static const std::map<std::string, int> kNames = {
      {"RETURN", VK_RETURN}, {"ESCAPE", VK_ESCAPE}, {"SPACE", VK_SPACE}, {"TAB", VK_TAB},
      {"BACK", VK_BACK},     {"DELETE", VK_DELETE}, {"INSERT", VK_INSERT}, {"PAUSE", VK_PAUSE},
      {"SNAPSHOT", VK_SNAPSHOT}};
  auto it = kNames.find(name);
  if (it != kNames.end()) return it->second;
  if (name.size() >= 2 && name[0] == 'F' && std::isdigit(static_cast<unsigned char>(name[1]))) {
    int n = std::atoi(name.c_str() + 1);
    // F5 gives 0x70 + 5 - 1 = 0x74, which is VK_F5. F25 falls through to -1.
    if (n >= 1 && n <= 24) return VK_F1 + n - 1;
  }
  if (name.size() == 1 && (std::isupper(static_cast<unsigned char>(name[0])) || std::isdigit(static_cast<unsigned char>(name[0]))))
    return name[0];
  return -1;
}

// Modifier words add up until a key name arrives, so they must stand before their key.
bool ParseAccelBody(Lexer& lx, std::vector<AccelEntry>* out) {
  if (!Expect(lx, "BEGIN")) return false;
  Token t;
  BYTE mods = 0;
  while (lx.Next(&t)) {
    if (t.text == "END") return true;
    if (t.text == "SHIFT") mods |= FSHIFT;
    else if (t.text == "CONTROL") mods |= FCONTROL;
    else if (t.text == "ALT") mods |= FALT;
    else {
      int vk = KeyCode(t.text);
      int cmd;
      if (vk < 0 || !ReadInt(lx, &cmd)) return false;
      // "SHIFT I 40091" becomes flags 0x01 | 0x04 = 0x05, key 0x49 and command 40091.
      out->push_back(AccelEntry{static_cast<BYTE>(FVIRTKEY | mods), static_cast<WORD>(vk), static_cast<WORD>(cmd)});
      // Without this reset the next key would inherit the modifiers.
      mods = 0;
    }
  }
  return false;
}

// The match is case-sensitive, and the output is written on success alone.
bool ControlKindOf(const std::string& word, ControlKind* kind) {
  static const std::map<std::string, ControlKind> kKinds = {
      {"BUTTON", ControlKind::Button},     {"DEFBUTTON", ControlKind::DefButton},
      {"CHECK", ControlKind::Check},       {"STATIC", ControlKind::Static},
      {"GROUP", ControlKind::Group},       {"EDIT", ControlKind::Edit},
      {"COMBO", ControlKind::Combo},       {"LIST", ControlKind::List},
      {"TRACKBAR", ControlKind::Trackbar}, {"TAB", ControlKind::Tab},
      {"PROGRESS", ControlKind::Progress}, {"LISTVIEW", ControlKind::ListView},
      {"WEBVIEW", ControlKind::WebView}};
  auto it = kKinds.find(word);
  if (it == kKinds.end()) return false;
  *kind = it->second;
  return true;
}

// Reads position and size, an optional caption, options in any order up to BEGIN, then controls up
// to END.
bool ParseDialog(Lexer& lx, win::DialogTemplate* d) {
  Token t;
  if (!ReadInt(lx, &d->x) || !ReadInt(lx, &d->y) || !ReadInt(lx, &d->w) || !ReadInt(lx, &d->h)) return false;
  // Peek leaves a word that is not a caption for the option loop.
  if (lx.Peek(&t) && t.isString) {
    lx.Next(&t);
    d->caption = t.text;
  }
  while (lx.Next(&t)) {
    if (t.text == "FONT") {
      Token f;
      if (!ReadInt(lx, &d->fontSize) || !lx.Next(&f) || !f.isString) return false;
      d->fontName = f.text;
    } else if (t.text == "CHILD") {
      d->child = true;
    } else if (t.text == "SIZABLE") {
      d->sizable = true;
    } else if (t.text == "NOACTIVATE") {
      d->noActivate = true;
    } else if (t.text == "MENU") {
      if (!ReadInt(lx, &d->menuId)) return false;
    } else if (t.text == "BEGIN") {
      // Leaves the option loop. If the text ends without BEGIN, the control loop finds no token
      // either and the parse fails.
      break;
    } else {
      return false;
    }
  }
  while (lx.Next(&t)) {
    if (t.text == "END") return true;
    win::ControlTemplate c{};
    if (!ControlKindOf(t.text, &c.kind)) return false;
    if (!ReadInt(lx, &c.id) || !ReadInt(lx, &c.x) || !ReadInt(lx, &c.y) || !ReadInt(lx, &c.w) || !ReadInt(lx, &c.h))
      return false;
    Token n;
    // Text and flags may come in any order. The first other word, the next control's kind or END,
    // is left unread for the outer loop; a second string replaces the first.
    while (lx.Peek(&n)) {
      if (n.isString) {
        lx.Next(&n);
        c.text = n.text;
      } else if (n.text == "HIDDEN") {
        lx.Next(&n);
        c.hidden = true;
      } else if (n.text == "DISABLED") {
        lx.Next(&n);
        c.disabled = true;
      } else if (n.text == "PASSWORD") {
        lx.Next(&n);
        c.password = true;
      } else if (n.text == "MULTILINE") {
        lx.Next(&n);
        c.multiline = true;
      } else if (n.text == "READONLY") {
        lx.Next(&n);
        c.readOnly = true;
      } else {
        break;
      }
    }
    d->controls.push_back(std::move(c));
  }
  return false;
}

void BuildMenuItems(HMENU menu, const std::vector<MenuNode>& nodes) {
  for (const MenuNode& n : nodes) {
    switch (n.kind) {
      case MenuNode::Separator: AppendMenuA(menu, MF_SEPARATOR, 0, nullptr); break;
      case MenuNode::Item: AppendMenuA(menu, MF_STRING, n.id, n.text.c_str()); break;
      case MenuNode::Popup: {
        HMENU sub = win::NewMenu(true);
        BuildMenuItems(sub, n.children);
        // With MF_POPUP the id argument carries the submenu's handle. The submenu is filled before
        // it is attached.
        AppendMenuA(menu, MF_POPUP, reinterpret_cast<uintptr_t>(sub), n.text.c_str());
        break;
      }
    }
  }
}

}  // namespace

namespace win {

// Resources read before a malformed one stay registered.
void RegisterResourceScript(const char* text) {
  if (!text) return;
  Lexer lx(text);
  Token t;
  while (lx.Next(&t)) {
    int id = 0;
    bool ok = false;
    // If the number fails, the later branches fail on their keyword, so ok stays false and the
    // error below is reported.
    if (t.text == "MENU" && ReadInt(lx, &id)) {
      std::vector<MenuNode> nodes;
      ok = ParseMenuBody(lx, &nodes, 0);
      if (ok) g_menuTemplates[id] = std::move(nodes);
    } else if (t.text == "ACCELERATORS" && ReadInt(lx, &id)) {
      std::vector<AccelEntry> entries;
      ok = ParseAccelBody(lx, &entries);
      if (ok) g_accelTemplates[id] = std::move(entries);
    } else if (t.text == "DIALOG" && ReadInt(lx, &id)) {
      DialogTemplate d;
      d.id = id;
      ok = ParseDialog(lx, &d);
      if (ok) g_dialogTemplates[id] = std::move(d);
    }
    if (!ok) {
      // The parsers use tokens of their own, so t still holds the resource's keyword. The id is 0
      // when the keyword or its number was not accepted.
      win::LogLine("Error: resource script: cannot read the resource after \"%.40s\" (id %d)", t.text.c_str(), id);
      return;
    }
  }
}

// Each call builds a new menu, so changes to it leave the template as it was. An unknown id gives
// null.
HMENU BuildMenuFromTemplate(int id) {
  auto it = g_menuTemplates.find(id);
  if (it == g_menuTemplates.end()) return nullptr;
  HMENU m = NewMenu(false);
  BuildMenuItems(m, it->second);
  return m;
}

// Null means an unknown id; a table without entries gives a pointer to an empty vector.
const std::vector<AccelEntry>* FindAccelTemplate(int id) {
  auto it = g_accelTemplates.find(id);
  return it == g_accelTemplates.end() ? nullptr : &it->second;
}

// By the Win32 convention a pointer value up to 0xFFFF is the id itself. Otherwise "#104" and
// "104" both give 104, and text without leading digits gives 0.
int ResourceId(const char* name) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(name);
  if (v <= 0xFFFF) return static_cast<int>(v);
  return std::atoi(name[0] == '#' ? name + 1 : name);
}

const DialogTemplate* FindDialogTemplate(int id) {
  auto it = g_dialogTemplates.find(id);
  return it == g_dialogTemplates.end() ? nullptr : &it->second;
}

bool HasDialogTemplate(int id) { return FindDialogTemplate(id) != nullptr; }

// Pointers obtained earlier from the find functions dangle after this.
void ResetResourcesForTest() {
  g_menuTemplates.clear();
  g_accelTemplates.clear();
  g_dialogTemplates.clear();
}

}  // namespace win
