// Entry point that feeds arbitrary bytes to the information server's reply parser. The
// libFuzzer target calls it and the tests replay a corpus of good and hostile replies through
// it. It may not crash, hang or leak whatever the input.
#pragma once
#include <cstddef>
#include <cstdint>

// Parses the input as a reply and aborts when the result breaks the parser's promises: the
// code is what it returned; no text means -1 with nothing else; a message or value holds no
// line end, a key no "="; at most kMaxInfoPairs pairs; a first token of digits alone gives a
// code that is not negative; a second parse gives the same. Returns 1 when the reply has a
// code a caller takes (not -1), 0 otherwise.
int AppFuzzInfoReply(const uint8_t* data, size_t size);
