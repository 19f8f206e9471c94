// The boss key's notepad memo: "memo.txt" in the documents folder, read into the editor when
// it opens and written back when it goes away, unless nothing was typed (then the file is
// left as it was). A memo that is there but cannot be read now (no permission, an I/O error)
// leaves the editor empty and read-only, and the file is not written over; the next editor
// reads it again. The file is CP932 with CR LF line ends; text that CP932 cannot hold is
// written as UTF-8 with a byte-order mark. Files marked as UTF-16 (either order) or UTF-8 are
// read too, and so is UTF-8 without a mark (as Linux editors write it), which stays UTF-8.
#pragma once
#include <string>
#include <string_view>

#include "platform/win/WinTypes.h"

inline constexpr int IDC_NOTEPAD_EDIT = 1318;

// A memo file's text as the editor gets it: UTF-8 when the file carried a Unicode byte-order
// mark or, without one, is valid UTF-8 holding at least one multi-byte sequence (plainUtf8);
// else the CP932 bytes as they are. Either ends at the first zero character.
struct DecodedMemo {
  bool unicode = false;
  std::string text;
  bool plainUtf8 = false;
};
DecodedMemo DecodeMemo(std::string_view bytes);

// The file bytes for the editor's text, given as CP932 and as its exact UTF-8 form: UTF-8
// without a mark when the file was (plainUtf8), else CP932 when it can hold the text, else
// UTF-8 after a byte-order mark; every line end (CR LF, lone CR, lone LF) becomes CR LF.
std::string EncodeMemo(std::string_view cp932, std::string_view utf8, bool plainUtf8 = false);

struct NotepadMemo {
  // `text` holds file bytes that are not yet in the file (the last write failed).
  bool pending = false;
  std::string text;
  // Writes `text` to "memo.txt"; on success empties it and clears `pending`.
  bool NotepadWriteMemo();
};

extern NotepadMemo g_NotepadMemo;
// The memo has been put into the current editor; an editor that never got it saves nothing.
extern bool g_NotepadMemoLoaded;

// Puts the memo (a pending one first) into the dialog's edit control, once per editor.
void NotepadLoadMemo(HWND dialog);
// Takes the edit control's text as the memo and writes it; a failed write stays pending.
void NotepadSaveMemo(HWND dialog);
// At program exit: one more try for a memo whose write failed.
void NotepadFlushMemoAtExit();

void ResetNotepadMemoForTest();
