// Dialogs built from templates, their controls, and message boxes.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/win/WinInternal.h"

namespace win {
// Runs dialogs, their controls and message boxes on top of the current backend, keeping each
// window's state in a WindowObject reached through Lookup. CreateFromTemplate builds a dialog and
// its controls; their messages then go to DialogWndProc or ControlWndProc, which update the object
// and report changes to the backend. The User functions turn an input on a control into a state
// change plus the notification its parent expects. DialogBoxParamA loops until EndDialog sets a
// flag on the dialog, while CreateDialogParamA returns at once. A dialog procedure may destroy
// windows while it handles a message, so code that still needs an object after a send looks its
// handle up again.
HWND NewWindow(const std::string& className, WNDPROC proc, const char* title, DWORD style,
               DWORD exStyle, RECT rect, HWND parent);
LRESULT ControlWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DialogWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
}  // namespace win

using win::Lookup;

namespace {

// Null means nobody is listening. ModalSpan loads it once on entry, so replacing the observer
// affects only spans that begin later.
std::atomic<void (*)(bool)> g_modalObserver{nullptr};

void StateChanged(HWND h) { win::CurrentBackend().WindowChanged(h, win::kChangeState); }

// Packs the control id into the low word and the code into the high word: id 5 with EN_CHANGE
// (0x0300) arrives as 0x03000005. The parent's procedure runs before this returns and may destroy
// the control, so callers must not use an earlier WindowObject pointer afterwards.
void NotifyParent(HWND control, WORD code) {
  WindowObject* c = Lookup(control);
  if (!c || !c->parent) return;
  SendMessageA(c->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(c->id), code), reinterpret_cast<LPARAM>(control));
}

// The button-like kinds share one class name, so the class alone cannot tell a check box from a
// group box; CreateFromTemplate stores the kind on the object for that.
const char* ControlClass(ControlKind k) {
  switch (k) {
    case ControlKind::Button: case ControlKind::DefButton: case ControlKind::Check:
    case ControlKind::Group: return "button";
    case ControlKind::Static: return "static";
    case ControlKind::Edit: return "edit";
    case ControlKind::Combo: return "combobox";
    case ControlKind::List: return "listbox";
    case ControlKind::Trackbar: return "msctls_trackbar32";
    case ControlKind::Tab: return "systabcontrol32";
    case ControlKind::Progress: return "msctls_progress32";
    case ControlKind::ListView: return "syslistview32";
    case ControlKind::WebView: return "webview";
    case ControlKind::Tooltip: return "tooltips_class32";
    default: return "";
  }
}

HWND CreateFromTemplate(const win::DialogTemplate& t, HWND parent, DLGPROC proc, LPARAM param) {
  // A child template whose parent handle is no longer alive falls back to a centred pop-up.
  const bool child = t.child && Lookup(parent);
  RECT r{0, 0, win::DluToPixelsX(t.w), win::DluToPixelsY(t.h)};
  if (child) {
    r.left += win::DluToPixelsX(t.x);
    r.right += win::DluToPixelsX(t.x);
    r.top += win::DluToPixelsY(t.y);
    r.bottom += win::DluToPixelsY(t.y);
  } else {
    // Centred over the owner, or on the screen.
    RECT o{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (Lookup(parent)) GetWindowRect(parent, &o);
    const int w = r.right, h = r.bottom;
    // An owner spanning 100 to 500 and a dialog 200 wide give 100 + (400 - 200) / 2 = 200. A
    // dialog wider than its owner gets a negative offset and overhangs equally on both sides.
    r.left = o.left + ((o.right - o.left) - w) / 2;
    r.top = o.top + ((o.bottom - o.top) - h) / 2;
    r.right = r.left + w;
    r.bottom = r.top + h;
  }
  const DWORD style = child ? WS_CHILD : (WS_POPUP | WS_CAPTION | WS_SYSMENU);
  HWND dlg = win::NewWindow("#32770", &win::DialogWndProc, t.caption.c_str(), style, 0, r, parent);
  WindowObject* d = Lookup(dlg);
  // DialogWndProc reads dlgProc on each message, so these fields must be in place before
  // WM_INITDIALOG is sent below.
  d->isDialog = true;
  d->dlgProc = proc;
  d->templateId = t.id;
  HWND first = nullptr;
  for (const auto& c : t.controls) {
    // The right and bottom edges are converted from the sum, not by adding two rounded sizes, so
    // controls that touch in the template also touch in pixels. With a base unit of 7, x = 5 and w
    // = 5 end at 70 / 4 = 17, where 8 + 8 would give 16.
    RECT cr{win::DluToPixelsX(c.x), win::DluToPixelsY(c.y), win::DluToPixelsX(c.x + c.w), win::DluToPixelsY(c.y + c.h)};
    HWND h = win::NewWindow(ControlClass(c.kind), &win::ControlWndProc, c.text.c_str(), WS_CHILD, 0, cr, dlg);
    WindowObject* o = Lookup(h);
    o->kind = c.kind;
    o->id = c.id;
    o->visible = !c.hidden;
    o->enabled = !c.disabled;
    o->password = c.password;
    o->multiline = c.multiline;
    o->readOnly = c.readOnly;
    if (c.kind == ControlKind::Trackbar) o->rangeMax = 100;
    // The initial focus goes to the first control in template order that is visible, enabled and
    // more than a label or frame. It is also the wParam of WM_INITDIALOG, and stays null if no
    // control qualifies.
    if (!first && o->visible && o->enabled && c.kind != ControlKind::Static && c.kind != ControlKind::Group) first = h;
  }
  if (t.menuId && !child) d->menu = LoadMenuA(nullptr, MAKEINTRESOURCEA(t.menuId));
  if (t.sizable) d->style |= WS_THICKFRAME;
  if (t.noActivate) d->exStyle |= WS_EX_NOACTIVATE;
  d->visible = true;
  // The backend learns of the dialog before WM_INITDIALOG, because the procedure usually fills
  // controls there and each change is reported through WindowChanged.
  win::CurrentBackend().WindowCreated(dlg);
  // The procedure may set the focus itself and return FALSE.
  if (SendMessageA(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && first && Lookup(first)) SetFocus(first);
  // The procedure may have destroyed the dialog during WM_INITDIALOG. The backend is then not told
  // it is ready and the caller gets null, which DialogBoxParamA turns into -1.
  if (Lookup(dlg)) win::CurrentBackend().DialogReady(dlg);
  return Lookup(dlg) ? dlg : nullptr;
}

// A report-style list view: columns and rows of cell texts; item 0 of a row is its first
// column. Texts are copied in and out (CP932).
LRESULT ListViewMessage(HWND hwnd, WindowObject* w, UINT msg, WPARAM wParam, LPARAM lParam, bool* handled) {
  *handled = true;
  // Rows can hold fewer cells than there are columns; a cell beyond the end of its row counts as
  // empty.
  auto& rows = w->rows;
  const long rowCount = static_cast<long>(rows.size());
  switch (msg) {
    case LVM_GETITEMCOUNT: return rowCount;
    case LVM_DELETEALLITEMS:
      rows.clear();
      StateChanged(hwnd);
      return TRUE;
    case LVM_INSERTCOLUMNA: {
      const auto* col = reinterpret_cast<const LVCOLUMNA*>(lParam);
      if (!col) return -1;
      const long count = static_cast<long>(w->columns.size());
      // WPARAM is unsigned; going through intptr_t restores a negative index such as -1 so the
      // range test can see it.
      const long idx = static_cast<long>(static_cast<intptr_t>(wParam));
      // A negative or too large index appends: with 3 columns, index 7 becomes 3. The index really
      // used is returned.
      const long at = idx < 0 || idx > count ? count : idx;
      ControlItem c{(col->mask & LVCF_TEXT) && col->pszText ? col->pszText : "",
                    (col->mask & LVCF_WIDTH) ? col->cx : 0};
      w->columns.insert(w->columns.begin() + at, c);
      // Shifts existing cells so they stay under their own column: a row "a", "b" becomes "a", "",
      // "b" when the column goes in at 1. At 2 the row is left at two cells, and LVM_SETITEMTEXTA
      // extends it when needed.
      for (auto& r : rows)
        if (static_cast<long>(r.size()) > at) r.insert(r.begin() + at, std::string());
      StateChanged(hwnd);
      return at;
    }
    case LVM_GETCOLUMNWIDTH: {
      const long idx = static_cast<long>(static_cast<intptr_t>(wParam));
      return idx < 0 || idx >= static_cast<long>(w->columns.size())
                 ? 0
                 : w->columns[static_cast<size_t>(idx)].data;
    }
    case LVM_INSERTITEMA: {
      const auto* item = reinterpret_cast<const LVITEMA*>(lParam);
      // A row is created through its first column only; other cells are filled afterwards with
      // LVM_SETITEMTEXTA, using the row index returned here.
      if (!item || item->iSubItem != 0) return -1;
      const long at = item->iItem < 0 || item->iItem > rowCount ? rowCount : item->iItem;
      // At least one cell even before any column exists, because the item text is written to
      // row[0].
      std::vector<std::string> row(std::max<size_t>(1, w->columns.size()));
      if ((item->mask & LVIF_TEXT) && item->pszText) row[0] = item->pszText;
      rows.insert(rows.begin() + at, std::move(row));
      StateChanged(hwnd);
      return at;
    }
    case LVM_SETITEMTEXTA: {
      const auto* item = reinterpret_cast<const LVITEMA*>(lParam);
      const long idx = static_cast<long>(static_cast<intptr_t>(wParam));
      // The column bound is the column count or 1, whichever is larger, which matches the single
      // cell a row has when no columns are defined.
      if (!item || idx < 0 || idx >= rowCount || item->iSubItem < 0 ||
          item->iSubItem >= static_cast<int>(std::max<size_t>(1, w->columns.size())))
        return FALSE;
      auto& row = rows[static_cast<size_t>(idx)];
      if (row.size() <= static_cast<size_t>(item->iSubItem))
        row.resize(static_cast<size_t>(item->iSubItem) + 1);
      row[static_cast<size_t>(item->iSubItem)] = item->pszText ? item->pszText : "";
      StateChanged(hwnd);
      return TRUE;
    }
    case LVM_GETITEMTEXTA: {
      auto* item = reinterpret_cast<LVITEMA*>(lParam);
      const long idx = static_cast<long>(static_cast<intptr_t>(wParam));
      if (!item || !item->pszText || item->cchTextMax <= 0) return 0;
      // Terminating the buffer first means a bad row or column leaves the caller an empty string,
      // not old contents.
      item->pszText[0] = '\0';
      if (idx < 0 || idx >= rowCount || item->iSubItem < 0) return 0;
      const auto& row = rows[static_cast<size_t>(idx)];
      if (static_cast<size_t>(item->iSubItem) >= row.size()) return 0;
      return static_cast<LRESULT>(win::CopyTextOut(row[static_cast<size_t>(item->iSubItem)], item->pszText,
                                                   static_cast<size_t>(item->cchTextMax)));
    }
    default: *handled = false; return 0;
  }
}

// A tip window: one tool, its text, its delays (a negative time asks for the default) and its
// widest line.
LRESULT TooltipMessage(HWND hwnd, WindowObject* w, UINT msg, WPARAM wParam, LPARAM lParam, bool* handled) {
  *handled = true;
  switch (msg) {
    case TTM_ADDTOOLA: {
      const auto* ti = reinterpret_cast<const TOOLINFOA*>(lParam);
      if (!ti) return FALSE;
      // With TTF_IDISHWND the tool is the window whose handle is carried in uId; otherwise it is
      // the hwnd member. Only one tool is kept, so a second add replaces the first.
      w->tipTool = (ti->uFlags & TTF_IDISHWND) ? reinterpret_cast<HWND>(ti->uId) : ti->hwnd;
      w->text = ti->lpszText ? ti->lpszText : "";
      StateChanged(hwnd);
      return TRUE;
    }
    // Looks the tool up each time, so the count drops to 0 once the tool's window is gone.
    case TTM_GETTOOLCOUNT: return Lookup(w->tipTool) ? 1 : 0;
    case TTM_SETDELAYTIME: {
      // The delay is the signed low word of lParam: 0xFFFF reads as -1 and so selects the default.
      const int ms = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam)));
      const bool dflt = ms < 0;
      switch (wParam) {
        case TTDT_INITIAL: w->tipInitialMs = dflt ? 500 : ms; break;
        case TTDT_AUTOPOP: w->tipAutoPopMs = dflt ? 5000 : ms; break;
        // One value sets both times, with the display time ten times the initial delay: 300 gives
        // 300 and 3000 ms. A negative value gives 500 and 5000.
        case TTDT_AUTOMATIC:
          w->tipInitialMs = dflt ? 500 : ms;
          w->tipAutoPopMs = dflt ? 5000 : ms * 10;
          break;
        default: break;
      }
      StateChanged(hwnd);
      return 0;
    }
    case TTM_GETDELAYTIME:
      return wParam == TTDT_AUTOPOP                               ? w->tipAutoPopMs
             : wParam == TTDT_INITIAL || wParam == TTDT_AUTOMATIC ? w->tipInitialMs
                                                                  : 0;
    case TTM_SETMAXTIPWIDTH: {
      const int old = w->tipMaxWidth;
      w->tipMaxWidth = static_cast<int>(lParam);
      StateChanged(hwnd);
      return old;
    }
    case TTM_GETMAXTIPWIDTH: return w->tipMaxWidth;
    default: *handled = false; return 0;
  }
}

// std::clamp needs its lower bound not to exceed the upper one. The range can be reversed for a
// while when minimum and maximum are set one at a time, so the upper bound is raised to the
// minimum: with 50 and 10, every position becomes 50.
int ClampPos(const WindowObject* w, long v) {
  return static_cast<int>(std::clamp<long>(v, w->rangeMin, std::max(w->rangeMin, w->rangeMax)));
}

}  // namespace

namespace win {

// Horizontal dialog units are quarters of the base width: 7 units at a base of 8 are 14 pixels.
// The division drops any fraction.
int DluToPixelsX(int x) {
  int bx = 0, by = 0;
  CurrentBackend().DialogBaseUnits(&bx, &by);
  return x * bx / 4;
}
// Vertical units are eighths of the base height, so 7 units at a base of 16 are 14 pixels.
int DluToPixelsY(int y) {
  int bx = 0, by = 0;
  CurrentBackend().DialogBaseUnits(&bx, &by);
  return y * by / 8;
}

// The dialog's own procedure goes first. A nonzero answer means it handled the message, and zero
// leads to the default handling below. Without a procedure WM_INITDIALOG answers 1, so
// CreateFromTemplate sets the focus itself.
LRESULT DialogWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WindowObject* w = Lookup(hwnd);
  if (!w) return 0;
  DLGPROC proc = w->dlgProc;
  INT_PTR r = proc ? proc(hwnd, msg, wParam, lParam) : 0;
  if (r) {
    // For these two messages the return value is the answer itself: whether to set the focus, and
    // a brush. For others it only says "handled" and the answer is in msgResult.
    if (msg == WM_INITDIALOG || msg == WM_CTLCOLORSTATIC) return r;
    // The procedure may have destroyed its own dialog, so the pointer taken on entry can be stale
    // here.
    WindowObject* still = Lookup(hwnd);
    return still ? still->msgResult : r;
  }
  switch (msg) {
    case WM_CLOSE:
      // As on Windows: closing a dialog is a Cancel command, which the procedure may ignore.
      SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDCANCEL)));
      return 0;
    // A procedure that answers FALSE has set the focus itself.
    case WM_INITDIALOG: return proc ? 0 : 1;
    default: return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

// Serves every control kind. The messages in the first switch are handled whatever the kind; the
// rest are tried only for the matching kind, because control messages share numbers: on Windows
// TBM_GETRANGEMIN and PBM_SETRANGE are both WM_USER + 1.
LRESULT ControlWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WindowObject* w = Lookup(hwnd);
  if (!w) return 0;
  auto& items = w->items;
  // Taken before any change, so where an item is added, count is the index of the new one.
  const long count = static_cast<long>(items.size());
  const long idx = static_cast<long>(static_cast<intptr_t>(wParam));
  switch (msg) {
    case WM_SETTEXT: {
      w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
      w->utf8Exact = false;
      // Old selection offsets could lie beyond the end of the new text.
      w->selStart = w->selEnd = 0;
      CurrentBackend().WindowChanged(hwnd, kChangeText);
      // Edits notify even when the program sets the text. A handler that sends WM_SETTEXT to the
      // same edit from EN_CHANGE comes back in here, so it needs its own guard against endless
      // recursion.
      if (w->kind == ControlKind::Edit) {
        NotifyParent(hwnd, EN_UPDATE);
        NotifyParent(hwnd, EN_CHANGE);
      }
      return TRUE;
    }
    case BM_GETCHECK: return w->check;
    case BM_SETCHECK:
      // Only BST_CHECKED sets the mark; any other value clears it. Unlike a click, this sends no
      // BN_CLICKED.
      w->check = wParam == BST_CHECKED ? 1 : 0;
      StateChanged(hwnd);
      return 0;
    // Goes the same way as a real click, so a disabled or hidden button ignores it.
    case BM_CLICK: UserClick(hwnd); return 0;
    case EM_SETSEL: {
      const long n = static_cast<long>(w->text.size());
      long a = static_cast<long>(static_cast<intptr_t>(wParam)), b = static_cast<long>(lParam);
      // A negative start drops the selection and a negative end means the end of the text. For a
      // text of 5 bytes, (0, -1) selects 0 to 5, (3, 99) selects 3 to 5 and (4, 1) is put in order
      // as 1 to 4.
      if (a < 0) { a = b = 0; } else {
        if (b < 0) b = n;
        a = std::min(a, n);
        b = std::min(b, n);
      }
      w->selStart = static_cast<int>(std::min(a, b));
      w->selEnd = static_cast<int>(std::max(a, b));
      return 0;
    }
    case EM_SCROLLCARET: case EM_LIMITTEXT: return 0;
    case WM_CLEAR:
      // Deletes the selected bytes and leaves the caret where they began: "abcdef" with 2 to 4
      // selected becomes "abef" with both offsets at 2. An empty selection changes nothing and
      // sends no notification.
      if (w->kind == ControlKind::Edit && w->selEnd > w->selStart) {
        w->text.erase(static_cast<size_t>(w->selStart), static_cast<size_t>(w->selEnd - w->selStart));
        w->utf8Exact = false;
        w->selEnd = w->selStart;
        CurrentBackend().WindowChanged(hwnd, kChangeText);
        NotifyParent(hwnd, EN_UPDATE);
        NotifyParent(hwnd, EN_CHANGE);
      }
      return 0;
    // Combo boxes and list boxes share their item model.
    case CB_ADDSTRING: case LB_ADDSTRING:
      items.push_back(ControlItem{lParam ? reinterpret_cast<const char*>(lParam) : "", 0});
      StateChanged(hwnd);
      return count;
    case CB_INSERTSTRING: {
      long at = idx < 0 || idx > count ? count : idx;
      items.insert(items.begin() + at, ControlItem{lParam ? reinterpret_cast<const char*>(lParam) : "", 0});
      StateChanged(hwnd);
      return at;
    }
    case CB_DELETESTRING:
      if (idx < 0 || idx >= count) return CB_ERR;
      items.erase(items.begin() + idx);
      if (w->curSel >= static_cast<int>(items.size())) w->curSel = -1;
      StateChanged(hwnd);
      return static_cast<LRESULT>(items.size());
    case CB_RESETCONTENT: case LB_RESETCONTENT:
      items.clear();
      w->curSel = -1;
      StateChanged(hwnd);
      return 0;
    case CB_GETCOUNT: case LB_GETCOUNT: return count;
    case CB_GETCURSEL: case LB_GETCURSEL: return w->curSel;
    case CB_SETCURSEL: case LB_SETCURSEL:
      // An index outside the list, usually -1, is the way to clear the selection, and CB_ERR is
      // returned even then. The parent is not notified; only UserSelectItem does that.
      if (idx < 0 || idx >= count) {
        w->curSel = -1;
        StateChanged(hwnd);
        return CB_ERR;
      }
      w->curSel = static_cast<int>(idx);
      StateChanged(hwnd);
      return idx;
    case CB_GETITEMDATA: case LB_GETITEMDATA:
      // An item whose stored data is -1 cannot be told from a bad index by the result alone.
      return idx < 0 || idx >= count ? CB_ERR : items[static_cast<size_t>(idx)].data;
    case CB_SETITEMDATA: case LB_SETITEMDATA:
      if (idx < 0 || idx >= count) return CB_ERR;
      items[static_cast<size_t>(idx)].data = lParam;
      return TRUE;
    case CB_GETLBTEXTLEN: case LB_GETTEXTLEN:
      return idx < 0 || idx >= count ? CB_ERR : static_cast<LRESULT>(items[static_cast<size_t>(idx)].text.size());
    case CB_GETLBTEXT: case LB_GETTEXT: {
      // The message carries no buffer size. The caller must provide room for the length reported
      // by CB_GETLBTEXTLEN or LB_GETTEXTLEN plus the terminator.
      if (idx < 0 || idx >= count || !lParam) return CB_ERR;
      const std::string& s = items[static_cast<size_t>(idx)].text;
      std::memcpy(reinterpret_cast<char*>(lParam), s.c_str(), s.size() + 1);
      return static_cast<LRESULT>(s.size());
    }
    default: break;
  }
  // Zero is a valid answer to many of these messages, so a separate flag tells "answered 0" from
  // "not mine"; the latter goes on to DefWindowProcA.
  if (w->kind == ControlKind::Tooltip) {
    bool handled = false;
    const LRESULT r = TooltipMessage(hwnd, w, msg, wParam, lParam, &handled);
    if (handled) return r;
  }
  if (w->kind == ControlKind::ListView) {
    bool handled = false;
    const LRESULT r = ListViewMessage(hwnd, w, msg, wParam, lParam, &handled);
    if (handled) return r;
  }
  if (w->kind == ControlKind::Trackbar) {
    switch (msg) {
      case TBM_GETPOS: return w->pos;
      case TBM_GETRANGEMIN: return w->rangeMin;
      case TBM_GETRANGEMAX: return w->rangeMax;
      case TBM_SETPOS: w->pos = ClampPos(w, lParam); StateChanged(hwnd); return 0;
      case TBM_SETRANGE:
        // Both limits are packed into lParam as signed words, minimum in the low one: 0xFFF6 there
        // means -10.
        w->rangeMin = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam)));
        w->rangeMax = static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lParam)));
        // Keeps the position inside the new limits: position 80 becomes 50 when the range shrinks
        // to 0 to 50.
        w->pos = ClampPos(w, w->pos);
        StateChanged(hwnd);
        return 0;
      case TBM_SETRANGEMIN: w->rangeMin = static_cast<int>(lParam); w->pos = ClampPos(w, w->pos); StateChanged(hwnd); return 0;
      case TBM_SETRANGEMAX: w->rangeMax = static_cast<int>(lParam); w->pos = ClampPos(w, w->pos); StateChanged(hwnd); return 0;
      case TBM_SETTICFREQ: case TBM_SETPAGESIZE: return 0;
      default: break;
    }
  }
  if (w->kind == ControlKind::Progress) {
    switch (msg) {
      case PBM_SETRANGE:
        // Unlike the trackbar's, these words are unsigned, so an upper limit of 40000 stays
        // positive.
        w->rangeMin = LOWORD(static_cast<uintptr_t>(lParam));
        w->rangeMax = HIWORD(static_cast<uintptr_t>(lParam));
        StateChanged(hwnd);
        return 0;
      case PBM_SETRANGE32: w->rangeMin = static_cast<int>(wParam); w->rangeMax = static_cast<int>(lParam); StateChanged(hwnd); return 0;
      case PBM_SETPOS: {
        // The message answers with the previous position, so it is saved before being overwritten.
        int old = w->pos;
        w->pos = ClampPos(w, static_cast<long>(static_cast<intptr_t>(wParam)));
        StateChanged(hwnd);
        return old;
      }
      case PBM_GETPOS: return w->pos;
      default: break;
    }
  }
  if (w->kind == ControlKind::Tab) {
    switch (msg) {
      case TCM_GETITEMCOUNT: return count;
      case TCM_GETCURSEL: return w->curSel;
      case TCM_SETCURSEL: {
        int old = w->curSel;
        // A bad index leaves the current tab selected, whereas the list messages above clear their
        // selection.
        if (idx < 0 || idx >= count) return -1;
        w->curSel = static_cast<int>(idx);
        StateChanged(hwnd);
        return old;
      }
      case TCM_INSERTITEMA: {
        const TCITEMA* item = reinterpret_cast<const TCITEMA*>(lParam);
        if (!item) return -1;
        long at = idx < 0 || idx > count ? count : idx;
        items.insert(items.begin() + at, ControlItem{(item->mask & TCIF_TEXT) && item->pszText ? item->pszText : "", item->lParam});
        // The first tab inserted becomes the selected one, so a tab control with pages has a
        // current page.
        if (w->curSel < 0) w->curSel = 0;
        StateChanged(hwnd);
        return at;
      }
      case TCM_DELETEALLITEMS: items.clear(); w->curSel = -1; StateChanged(hwnd); return TRUE;
      default: break;
    }
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void UserClick(HWND control) {
  WindowObject* c = Lookup(control);
  if (!c || !c->enabled || !IsWindowVisible(control)) return;
  if (c->kind == ControlKind::Check) {
    // The mark flips before the parent hears of the click, so a handler asking for BM_GETCHECK
    // sees the new state.
    c->check = c->check ? 0 : 1;
    StateChanged(control);
  }
  NotifyParent(control, BN_CLICKED);
}

// Works through UserClick so the parent is notified as for a real click. A box already in the
// wanted state is left alone, and a disabled or hidden one does not change.
void UserSetCheck(HWND control, bool checked) {
  WindowObject* c = Lookup(control);
  if (!c || c->kind != ControlKind::Check) return;
  if ((c->check != 0) != checked) UserClick(control);
}

// Sends the selection notification that CB_SETCURSEL and LB_SETCURSEL leave out, even when the
// same item is chosen again.
void UserSelectItem(HWND control, int index) {
  WindowObject* c = Lookup(control);
  if (!c || !c->enabled || index < 0 || index >= static_cast<int>(c->items.size())) return;
  c->curSel = index;
  StateChanged(control);
  NotifyParent(control, c->kind == ControlKind::List ? LBN_SELCHANGE : CBN_SELCHANGE);
}

// One step of a drag, or a complete move when dragging is false. Each call sends TB_THUMBTRACK;
// TB_ENDTRACK follows at once only for a complete move, since a drag is finished by
// UserEndTrackbarDrag.
void UserSetTrackbar(HWND control, int pos, bool dragging) {
  WindowObject* c = Lookup(control);
  if (!c || !c->enabled || c->kind != ControlKind::Trackbar) return;
  c->pos = ClampPos(c, pos);
  c->dragging = dragging;
  StateChanged(control);
  // Copied out because the handler of the first message may destroy the control and its object.
  // The position travels as a 16-bit word, so -10 arrives as 65526 unless the handler reads it as
  // signed.
  HWND parent = c->parent;
  const int p = c->pos;
  SendMessageA(parent, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, static_cast<WORD>(p)), reinterpret_cast<LPARAM>(control));
  if (!dragging && Lookup(control))
    SendMessageA(parent, WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(control));
}

void UserEndTrackbarDrag(HWND control) {
  WindowObject* c = Lookup(control);
  if (!c || c->kind != ControlKind::Trackbar || !c->dragging) return;
  // Cleared before anything is sent, so a second call, even one made from the handler, returns
  // early and the drag ends once.
  c->dragging = false;
  HWND parent = c->parent;
  SendMessageA(parent, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, static_cast<WORD>(c->pos)),
               reinterpret_cast<LPARAM>(control));
  if (Lookup(control)) SendMessageA(parent, WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(control));
}

HWND CreateCommonControl(const std::string& classKey, DWORD exStyle, const char* title, DWORD style,
                         RECT rect, HWND parent) {
  if (classKey != "tooltips_class32") return nullptr;
  // A pop-up owned by its tool; hidden until its delay has passed.
  HWND h = NewWindow(classKey, &ControlWndProc, title, style & ~WS_CHILD, exStyle, rect, parent);
  WindowObject* o = Lookup(h);
  // ControlWndProc recognises tooltip messages by this kind. It and the hidden state are set
  // before the backend is told of the window.
  o->kind = ControlKind::Tooltip;
  o->visible = false;
  CurrentBackend().WindowCreated(h);
  return h;
}

// Finds the control under a point given in the dialog's client coordinates, or null. Disabled
// controls are returned too; the User functions decide whether to act on them.
HWND ControlFromPoint(HWND dialog, POINT client) {
  WindowObject* d = Lookup(dialog);
  if (!d || !d->visible) return nullptr;
  const auto& kids = d->children;
  // Searched from last to first, so where controls overlap the later one in the list wins.
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    WindowObject* c = Lookup(*it);
    if (!c || !c->visible) continue;
    const RECT& r = c->rect;
    // The right and bottom edges lie outside: a control from 10 to 20 contains x = 10 but not x =
    // 20.
    if (client.x < r.left || client.x >= r.right || client.y < r.top || client.y >= r.bottom) continue;
    // A page may sit on a tab control or on the dialog itself.
    if (!c->children.empty())
      if (HWND inner = ControlFromPoint(*it, POINT{client.x - r.left, client.y - r.top})) return inner;
    // A page's own background is not a hit, so the search continues with the siblings, such as a
    // tab control lying beneath the page.
    if (c->isDialog) continue;
    if (c->kind == ControlKind::Static || c->kind == ControlKind::Group || c->kind == ControlKind::None)
      continue;
    return *it;
  }
  return nullptr;
}

void UserSetText(HWND control, const std::string& cp932) {
  WindowObject* c = Lookup(control);
  if (!c || !c->enabled || c->readOnly) return;  // as on screen: a read-only edit takes no typing
  // Sent as WM_SETTEXT, so typing into an edit produces the same EN_UPDATE and EN_CHANGE as a
  // change made by the program.
  SendMessageA(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(cp932.c_str()));
}

void UserSetTextUtf8(HWND control, const std::string& utf8) {
  WindowObject* c = Lookup(control);
  if (!c || !c->enabled) return;
  SetWindowTextUtf8(control, utf8);
}

// Only tells the parent that the edit was left, for handlers that take over the value at that
// point; the focus is not moved here.
void UserLeaveEdit(HWND control) {
  WindowObject* c = Lookup(control);
  if (!c || c->kind != ControlKind::Edit) return;
  NotifyParent(control, EN_KILLFOCUS);
}

void UserSelectTab(HWND control, int index) {
  WindowObject* c = Lookup(control);
  if (!c || c->kind != ControlKind::Tab || index < 0 || index >= static_cast<int>(c->items.size())) return;
  // The new tab must be stored before the notification, because handlers usually ask for
  // TCM_GETCURSEL to decide which page to show.
  c->curSel = index;
  StateChanged(control);
  // Lives on the stack, so the handler may use it only until the send returns.
  NMHDR hdr{control, static_cast<uintptr_t>(c->id), TCN_SELCHANGE};
  SendMessageA(c->parent, WM_NOTIFY, static_cast<WPARAM>(c->id), reinterpret_cast<LPARAM>(&hdr));
}

void SetModalObserver(void (*observer)(bool entering)) { g_modalObserver.store(observer); }

// Remembers the observer that was told of the start, and the destructor tells that same one of the
// end. The calls therefore stay paired even if the observer is replaced in between. Spans on other
// threads are not reported.
ModalSpan::ModalSpan() {
  if (!IsMainThread()) return;
  m_told = g_modalObserver.load();
  if (m_told) m_told(true);
}

ModalSpan::~ModalSpan() {
  if (m_told) m_told(false);
}

}  // namespace win

INT_PTR DialogBoxParamA(HINSTANCE, const char* name, HWND owner, DLGPROC proc, LPARAM param) {
  const win::DialogTemplate* t = win::FindDialogTemplate(win::ResourceId(name));
  if (!t) {
    win::LogLine("Error: DialogBoxParam: no dialog template %d", win::ResourceId(name));
    return -1;
  }
  const win::ModalSpan modal;
  // Remembered so that an owner that was already disabled, for instance by an outer modal dialog,
  // is not enabled when this one closes.
  const bool ownerWasEnabled = Lookup(owner) && IsWindowEnabled(owner);
  HWND dlg = CreateFromTemplate(*t, owner, proc, param);
  if (!dlg) return -1;
  // Done only once the dialog exists, so a failed creation never leaves the owner disabled.
  if (ownerWasEnabled) EnableWindow(owner, FALSE);
  // The modal loop keeps every other window's messages and timers flowing.
  while (WindowObject* d = Lookup(dlg)) {
    // EndDialog may already have been called during WM_INITDIALOG; the loop then ends without a
    // single step.
    if (d->dialogEnded) break;
    if (!win::ModalLoopStep(false, [dlg] { return win::CurrentBackend().ModalIdle(dlg); })) {
      // A loop step that returns false ends the dialog with result 0, if the window still exists.
      if (WindowObject* dd = Lookup(dlg)) {
        dd->dialogEnded = true;
        dd->dialogResult = 0;
      }
      break;
    }
  }
  // Stays -1 when the dialog was destroyed without passing through EndDialog.
  INT_PTR result = -1;
  if (WindowObject* d = Lookup(dlg)) {
    result = d->dialogResult;
    // The owner is enabled before the dialog is destroyed; on Windows the reverse order would let
    // activation pass to another program's window.
    if (ownerWasEnabled) EnableWindow(owner, TRUE);
    DestroyWindow(dlg);
  } else if (ownerWasEnabled) {
    EnableWindow(owner, TRUE);
  }
  return result;
}

HWND CreateDialogParamA(HINSTANCE, const char* name, HWND parent, DLGPROC proc, LPARAM param) {
  const win::DialogTemplate* t = win::FindDialogTemplate(win::ResourceId(name));
  if (!t) {
    win::LogLine("Error: CreateDialogParam: no dialog template %d", win::ResourceId(name));
    return nullptr;
  }
  return CreateFromTemplate(*t, parent, proc, param);
}

// Only records the result and wakes the loop; the window lives on until DialogBoxParamA sees the
// flag and destroys it. The calling procedure can therefore go on using its handle, and a second
// call before then replaces the result.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  WindowObject* d = Lookup(dialog);
  if (!d || !d->isDialog) return FALSE;
  d->dialogEnded = true;
  d->dialogResult = result;
  win::CurrentBackend().Wake();
  return TRUE;
}

// Searches direct children only, so a control on a nested page must be asked for with the page's
// handle. If ids repeat, the first in the list is returned.
HWND GetDlgItem(HWND dialog, int id) {
  WindowObject* d = Lookup(dialog);
  if (!d) return nullptr;
  for (HWND c : d->children) {
    WindowObject* o = Lookup(c);
    if (o && o->id == id) return c;
  }
  return nullptr;
}

int GetDlgCtrlID(HWND control) {
  WindowObject* c = Lookup(control);
  return c ? c->id : 0;
}

BOOL SetDlgItemTextA(HWND dialog, int id, const char* text) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SetWindowTextA(c, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, char* buffer, int size) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) {
    // A missing control still leaves the caller a terminated, empty string.
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextA(c, buffer, size));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  char buf[32];
  // The value 0xFFFFFFFF is written as "-1" when signed and as "4294967295" otherwise.
  if (isSigned) std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
  else std::snprintf(buf, sizeof buf, "%u", value);
  return SetDlgItemTextA(dialog, id, buf);
}

// Accepts spaces, an optional minus when signed, digits and more spaces, and nothing else. " -12 "
// gives 0xFFFFFFF4, while "12a" and an empty field give 0. Only translated tells such a failure
// from a real 0.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  if (translated) *translated = FALSE;
  HWND c = GetDlgItem(dialog, id);
  if (!c) return 0;
  std::string text(static_cast<size_t>(GetWindowTextLengthA(c)) + 1, '\0');
  GetWindowTextA(c, text.data(), static_cast<int>(text.size()));
  const char* p = text.c_str();
  while (*p == ' ') ++p;
  bool neg = false;
  if (isSigned && *p == '-') {
    neg = true;
    ++p;
  }
  if (*p < '0' || *p > '9') return 0;
  unsigned long long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<unsigned>(*p - '0');
    // Checked after each digit, so v cannot overflow however long the text is; "4294967296" is the
    // first number refused.
    if (v > 0xFFFFFFFFull) return 0;
    ++p;
  }
  while (*p == ' ') ++p;
  if (*p) return 0;
  if (translated) *translated = TRUE;
  return neg ? static_cast<UINT>(-static_cast<long long>(v)) : static_cast<UINT>(v);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return FALSE;
  SendMessageA(c, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  return c ? static_cast<UINT>(SendMessageA(c, BM_GETCHECK, 0, 0)) : 0;
}

// A missing control gives 0, which looks the same as a message answered with 0.
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SendMessageA(c, msg, wParam, lParam) : 0;
}

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
  const win::ModalSpan modal;
  // An owner handle that is no longer alive is replaced by null, so the box appears without an
  // owner.
  return win::CurrentBackend().MessageBox(Lookup(owner) ? owner : nullptr, text ? text : "",
                                          caption ? caption : "Error", type);
}
