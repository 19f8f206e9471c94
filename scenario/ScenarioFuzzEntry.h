// Entry point that feeds arbitrary bytes to the reader of the script variables' "SCR "
// block (the part of a save file that holds them). The libFuzzer target calls it, and the
// tests replay a corpus of hostile blocks through it, so both exercise the same code. It
// may not crash, hang or leak whatever the input.
#pragma once
#include <cstddef>
#include <cstdint>

// Reads the input as a block of that many bytes. When it is accepted, also checks that
// overwriting the block's values from what was read leaves it readable with the same result,
// and that writing the variables out as a new block and reading that gives them back.
// Returns 1 when the block was accepted, 0 when it was refused; aborts on an inconsistency.
int ScenarioFuzzScriptBlock(const uint8_t* data, size_t size);

// Reads the input as a read-flags file. Writing out the entries it kept (all of them, or
// those a damaged file still held) and reading that gives them back. Returns 1 when the
// file was whole, 0 when damaged; aborts on an inconsistency.
int ScenarioFuzzReadFlags(const uint8_t* data, size_t size);
