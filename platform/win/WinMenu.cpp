// Menus and accelerator tables.
#include <map>
#include <memory>

#include "platform/win/WinInternal.h"

namespace win {
HMENU BuildMenuFromTemplate(int id);
const std::vector<AccelEntry>* FindAccelTemplate(int id);
}  // namespace win

namespace {

// Owns the menus. A handle is the object's own address and serves as the key, so a handle is
// checked by searching the map, without reading through a pointer that may be stale.
std::map<MenuObject*, std::unique_ptr<MenuObject>> g_menus;
std::map<AccelTable*, std::unique_ptr<AccelTable>> g_accels;

// With MF_BYPOSITION the item is an index into this menu alone; otherwise it is a command id,
// searched for in the sub-menus too. `owner` receives the menu that directly holds the item, which
// may be a sub-menu of `menu`. The result points into that menu's vector, so it must not be kept
// across an append or a destroy.
MenuItemData* FindItem(HMENU menu, UINT item, UINT flags, HMENU* owner) {
  MenuObject* m = win::LookupMenu(menu);
  if (!m) return nullptr;
  if (flags & MF_BYPOSITION) {
    if (item >= m->items.size()) return nullptr;
    if (owner) *owner = menu;
    return &m->items[item];
  }
  int pos = -1;
  MenuObject* holder = win::FindMenuCommand(menu, item, &pos);
  if (!holder) return nullptr;
  if (owner) *owner = holder;
  return &holder->items[static_cast<size_t>(pos)];
}

void Changed(HMENU menu) { win::CurrentBackend().MenuChanged(menu); }

}  // namespace

namespace win {

MenuObject* LookupMenu(HMENU menu) {
  if (!menu) return nullptr;
  auto it = g_menus.find(menu);
  return it == g_menus.end() ? nullptr : it->second.get();
}

// The menu's own items are tried before its sub-menus, so a direct item wins over a nested one
// with the same id. Separators and pop-ups don't match, even if their id is equal. `pos` is an
// index into the returned menu, not into `root`, and is left as it was when nothing is found.
MenuObject* FindMenuCommand(HMENU root, UINT id, int* pos) {
  MenuObject* m = LookupMenu(root);
  if (!m) return nullptr;
  for (size_t i = 0; i < m->items.size(); ++i) {
    const auto& it = m->items[i];
    if (!(it.state & (MF_POPUP | MF_SEPARATOR)) && it.id == id) {
      if (pos) *pos = static_cast<int>(i);
      return m;
    }
  }
  for (auto& it : m->items)
    if (it.sub)
      if (MenuObject* r = FindMenuCommand(it.sub, id, pos)) return r;
  return nullptr;
}

HMENU NewMenu(bool popup) {
  auto m = std::make_unique<MenuObject>();
  m->popup = popup;
  // Taken before the move below, which leaves `m` empty.
  HMENU h = m.get();
  g_menus[h] = std::move(m);
  return h;
}

// Looks through the loaded tables, whatever window they serve. The modifiers must match exactly:
// an entry for Alt+Enter is not matched while Ctrl is held as well.
bool IsAcceleratorKey(int vk) {
  const bool shift = GetKeyState(VK_SHIFT) & 0x8000;
  const bool ctrl = GetKeyState(VK_CONTROL) & 0x8000;
  const bool alt = GetKeyState(VK_MENU) & 0x8000;
  for (const auto& [handle, table] : g_accels)
    for (const AccelEntry& e : table->entries)
      if ((e.fVirt & FVIRTKEY) && e.key == vk && ((e.fVirt & FSHIFT) != 0) == shift &&
          ((e.fVirt & FCONTROL) != 0) == ctrl && ((e.fVirt & FALT) != 0) == alt)
        return true;
  return false;
}

void DestroyAllMenusForTest() {
  g_menus.clear();
  g_accels.clear();
}

void NotifyMenuPopup(HWND hwnd, HMENU popup, int pos) {
  // The low word carries the position of the pop-up in its parent; the zero high word says that it
  // is not the system menu.
  SendMessageA(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), MAKELPARAM(static_cast<WORD>(pos), 0));
}

}  // namespace win

HMENU LoadMenuA(HINSTANCE, const char* name) { return win::BuildMenuFromTemplate(win::ResourceId(name)); }
HMENU CreateMenu() { return win::NewMenu(false); }
HMENU CreatePopupMenu() { return win::NewMenu(true); }

BOOL AppendMenuA(HMENU menu, UINT flags, uintptr_t idOrPopup, const char* text) {
  MenuObject* m = win::LookupMenu(menu);
  if (!m) return FALSE;
  MenuItemData item;
  item.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_POPUP);
  item.checkable = (flags & MF_CHECKED) != 0;
  if (flags & MF_POPUP) {
    item.sub = reinterpret_cast<HMENU>(idOrPopup);
    // A dead sub-menu handle is refused before anything is added, so the menu stays unchanged.
    if (!win::LookupMenu(item.sub)) return FALSE;
  } else {
    item.id = static_cast<UINT>(idOrPopup);
  }
  if (text && !(flags & MF_SEPARATOR)) item.text = text;
  m->items.push_back(std::move(item));
  Changed(menu);
  return TRUE;
}

BOOL DestroyMenu(HMENU menu) {
  MenuObject* m = win::LookupMenu(menu);
  if (!m) return FALSE;
  // Sub-menus go with their parent, depth first, so a sub-menu's handle is dead once the menu
  // holding it is destroyed.
  for (auto& it : m->items)
    if (it.sub) DestroyMenu(it.sub);
  // Windows still showing it drop their reference.
  for (HWND h : win::AllWindows()) {
    WindowObject* w = win::Lookup(h);
    if (w && w->menu == menu) {
      w->menu = nullptr;
      win::CurrentBackend().WindowChanged(h, win::kChangeMenu);
    }
  }
  // The backend is told while the object still exists; the erase below frees it, and `m` dangles
  // from there on.
  win::CurrentBackend().MenuChanged(nullptr);
  g_menus.erase(menu);
  return TRUE;
}

BOOL IsMenu(HMENU menu) { return win::LookupMenu(menu) ? TRUE : FALSE; }

HMENU GetSubMenu(HMENU menu, int pos) {
  MenuObject* m = win::LookupMenu(menu);
  if (!m || pos < 0 || static_cast<size_t>(pos) >= m->items.size()) return nullptr;
  return m->items[static_cast<size_t>(pos)].sub;
}

int GetMenuItemCount(HMENU menu) {
  MenuObject* m = win::LookupMenu(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

// A pop-up gives -1, as a bad position does, because it has no command id; a separator gives 0.
UINT GetMenuItemID(HMENU menu, int pos) {
  MenuObject* m = win::LookupMenu(menu);
  if (!m || pos < 0 || static_cast<size_t>(pos) >= m->items.size()) return static_cast<UINT>(-1);
  const auto& it = m->items[static_cast<size_t>(pos)];
  if (it.state & MF_POPUP) return static_cast<UINT>(-1);
  return it.state & MF_SEPARATOR ? 0 : it.id;
}

int EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  HMENU owner = nullptr;
  MenuItemData* it = FindItem(menu, item, flags, &owner);
  if (!it) return -1;
  const int old = static_cast<int>(it->state & (MF_GRAYED | MF_DISABLED));
  // Both bits are replaced together, so flags with neither of them enable the item. The other
  // state bits are kept.
  it->state = (it->state & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  if (old != static_cast<int>(it->state & (MF_GRAYED | MF_DISABLED))) Changed(owner);
  return old;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  HMENU owner = nullptr;
  MenuItemData* it = FindItem(menu, item, flags, &owner);
  if (!it) return static_cast<DWORD>(-1);
  const DWORD old = it->state & MF_CHECKED;
  const bool wasCheckable = it->checkable;
  it->state = (it->state & ~MF_CHECKED) | (flags & MF_CHECKED);
  it->checkable = true;
  // The first call makes the item checkable, which alters how it is shown even if the check does
  // not change. Unchecking an item that was never checked therefore reports a change once; the
  // same call again reports none.
  if (old != (it->state & MF_CHECKED) || !wasCheckable) Changed(owner);
  return old;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  MenuItemData* it = FindItem(menu, item, flags, nullptr);
  if (!it) return static_cast<UINT>(-1);
  UINT s = it->state;
  // For a pop-up the number of its items goes above the low byte: three items add 0x300 to the
  // state bits.
  if (it->sub) s |= static_cast<UINT>(GetMenuItemCount(it->sub)) << 8;
  return s;
}

BOOL ModifyMenuA(HMENU menu, UINT item, UINT flags, uintptr_t newId, const char* text) {
  HMENU owner = nullptr;
  MenuItemData* it = FindItem(menu, item, flags, &owner);
  if (!it) return FALSE;
  HMENU oldSub = it->sub;
  if (flags & MF_POPUP) {
    // Checked before the item is touched, so a failed call leaves it as it was.
    if (!win::LookupMenu(reinterpret_cast<HMENU>(newId))) return FALSE;
    it->sub = reinterpret_cast<HMENU>(newId);
    it->id = 0;
  } else {
    it->sub = nullptr;
    it->id = static_cast<UINT>(newId);
  }
  it->state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_POPUP);
  // Set here but not cleared: an item that was once checkable keeps its check box when modified
  // without MF_CHECKED.
  if (flags & MF_CHECKED) it->checkable = true;
  // A replaced sub-menu is destroyed with the item, as on Windows.
  if (oldSub && oldSub != it->sub) DestroyMenu(oldSub);
  it->text = (flags & MF_SEPARATOR) || !text ? std::string() : std::string(text);
  Changed(owner);
  return TRUE;
}

int GetMenuStringA(HMENU menu, UINT item, char* buffer, int size, UINT flags) {
  MenuItemData* it = FindItem(menu, item, flags, nullptr);
  if (!it) return 0;
  // Without a usable buffer the result is the text's length in bytes, not counting the terminating
  // zero.
  if (!buffer || size <= 0) return static_cast<int>(it->text.size());
  return static_cast<int>(win::CopyTextOut(it->text, buffer, static_cast<size_t>(size)));
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
  WindowObject* w = win::Lookup(hwnd);
  // A child window cannot have a menu bar.
  if (!w || w->parent) return FALSE;
  if (menu && !win::LookupMenu(menu)) return FALSE;
  if (w->menu == menu) return TRUE;
  // The menu replaced here is not destroyed; it lives on until DestroyMenu is called for it.
  w->menu = menu;
  win::CurrentBackend().WindowChanged(hwnd, win::kChangeMenu);
  return TRUE;
}

HMENU GetMenu(HWND hwnd) {
  WindowObject* w = win::Lookup(hwnd);
  return w && win::LookupMenu(w->menu) ? w->menu : nullptr;
}

BOOL DrawMenuBar(HWND hwnd) {
  WindowObject* w = win::Lookup(hwnd);
  if (!w) return FALSE;
  if (w->menu) win::CurrentBackend().MenuChanged(w->menu);
  return TRUE;
}

HACCEL LoadAcceleratorsA(HINSTANCE, const char* name) {
  const std::vector<AccelEntry>* t = win::FindAccelTemplate(win::ResourceId(name));
  if (!t) return nullptr;
  auto a = std::make_unique<AccelTable>();
  // Each load gets its own copy of the template, so destroying one table leaves the others usable.
  a->entries = *t;
  HACCEL h = a.get();
  g_accels[h] = std::move(a);
  return h;
}

BOOL DestroyAcceleratorTable(HACCEL table) { return g_accels.erase(table) ? TRUE : FALSE; }

// Returns 1 when the key press belongs to the table, even if no command is sent, so that the
// caller does not process the key further; 0 leaves the message to the caller.
int TranslateAcceleratorA(HWND hwnd, HACCEL table, const MSG* msg) {
  auto at = g_accels.find(table);
  if (at == g_accels.end() || !msg || !win::Lookup(hwnd)) return 0;
  if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) return 0;
  const bool shift = GetKeyState(VK_SHIFT) & 0x8000;
  const bool ctrl = GetKeyState(VK_CONTROL) & 0x8000;
  const bool alt = GetKeyState(VK_MENU) & 0x8000;
  for (const AccelEntry& e : at->second->entries) {
    // Character entries, those without FVIRTKEY, are skipped.
    if (!(e.fVirt & FVIRTKEY) || e.key != msg->wParam) continue;
    if (((e.fVirt & FSHIFT) != 0) != shift || ((e.fVirt & FCONTROL) != 0) != ctrl ||
        ((e.fVirt & FALT) != 0) != alt)
      continue;
    // A held key's repeats are still the accelerator's, but its command runs once per press:
    // Alt+Enter held switches the screen once.
    if (msg->lParam & (1L << 30)) return 1;
    // A command that is an item of the window's menu is refused while the item is greyed;
    // the menu is brought up to date first, as when it opens.
    HMENU bar = GetMenu(hwnd);
    int pos = -1;
    if (MenuObject* holder = win::FindMenuCommand(bar, e.cmd, &pos)) {
      // Find the top-level pop-up that holds it, so its WM_INITMENUPOPUP runs.
      MenuObject* barObj = win::LookupMenu(bar);
      // `i` is the position in the bar, which the window's procedure receives with the message. A
      // command placed directly in the bar has no pop-up, so no message is sent for it.
      for (size_t i = 0; barObj && i < barObj->items.size(); ++i) {
        HMENU sub = barObj->items[i].sub;
        if (sub && win::FindMenuCommand(sub, e.cmd, nullptr)) {
          win::NotifyMenuPopup(hwnd, sub, static_cast<int>(i));
          break;
        }
      }
      // Searched again because the procedure has just run and may have greyed, moved or removed
      // the item, or destroyed the menu `holder` pointed to. If the item is gone by now, the
      // command is still sent.
      holder = win::FindMenuCommand(bar, e.cmd, &pos);
      if (holder && (holder->items[static_cast<size_t>(pos)].state & (MF_GRAYED | MF_DISABLED))) return 1;
    }
    // The 1 in the high word marks the command as coming from an accelerator; a menu choice has 0
    // there.
    SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(e.cmd, 1), 0);
    return 1;
  }
  return 0;
}
