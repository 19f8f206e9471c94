// Replays the corpus of good and hostile sound files through the entry point the fuzzer
// uses: ok-* inputs must decode, bad-* inputs be refused or cut to what they say they hold,
// with a log line; none may crash, hang or leak.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "SoundFixture.h"
#include "framework/sound/SoundFuzzEntry.h"
#include "framework/sound/SoundStream.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

fs::path CorpusDir() { return fs::path(vgtest::FixturePath("sound/corpus")); }

std::vector<fs::path> Corpus() {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(CorpusDir()))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

int Decode(const std::string& bytes) {
  return SoundFuzzDecode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

using SoundHostileTest = BaseFixture;

TEST_F(SoundHostileTest, CorpusIsAcceptedOrRefusedCleanly) {
  const auto files = Corpus();
  ASSERT_GE(files.size(), 10u);
  for (const fs::path& f : files) {
    const std::string name = f.filename().string();
    const bool ok = name.rfind("ok-", 0) == 0;
    ASSERT_TRUE(ok || name.rfind("bad-", 0) == 0) << name;
    Debug().clear();
    const std::string bytes = vgtest::ReadFile(f.string());
    const bool counted = soundtest::HeapRise::Available();
    soundtest::HeapRise::Reset();
    const int decoded = Decode(bytes);
    // A made file costs what a sound may: no bomb's hundreds of megabytes.
    if (counted) {
      EXPECT_LT(soundtest::HeapRise::Peak(), int64_t{64} << 20) << name;
    }
    if (ok) {
      EXPECT_EQ(decoded, 1) << name;
    } else if (decoded) {
      // A file that says less than it holds plays only that (the decoder's entry checks it).
      EXPECT_NE(Debug().find("what it says plays."), std::string::npos) << name << ": " << Debug();
    } else {
      EXPECT_NE(Debug().find("dslib:"), std::string::npos) << name << ": " << Debug();
    }
  }
}

TEST_F(SoundHostileTest, EveryCutOfAGoodFileIsSafe) {
  struct Case {
    const char* name;
    size_t step;
  };
  const Case cases[] = {{"ok-pcm8-list-chunk.wav", 1}, {"ok-sine-mono.ogg", 5}, {"ok-tone-id3.mp3", 7}};
  for (const Case& c : cases) {
    const std::string good = vgtest::ReadFile((CorpusDir() / c.name).string());
    ASSERT_FALSE(good.empty()) << c.name;
    for (size_t n = 0; n < good.size(); n += c.step) Decode(good.substr(0, n));
    // Short of its header a WAVE file is refused.
    if (c.step == 1) {
      EXPECT_EQ(Decode(good.substr(0, 43)), 0);
    }
  }
}

// Bits of a Vorbis header, least significant first.
class BitWriter {
 public:
  void Put(uint32_t value, int count) {
    for (int i = 0; i < count; ++i, ++m_bits) {
      if (m_bits % 8 == 0) m_bytes.push_back(0);
      m_bytes.back() = static_cast<char>(m_bytes.back() | ((value >> i) & 1) << (m_bits % 8));
    }
  }
  std::string Bytes() const { return m_bytes; }

 private:
  std::string m_bytes;
  uint64_t m_bits = 0;
};

// A setup header: `vectorBooks` legal books of four 2-dimensional entries with a lookup table
// of type 1 or 2 (their values 4 bits wide), then `hugeBooks` books of 8,388,607 entries each
// stored in length order (13 bytes a book; libvorbis sets aside 8 MB for each one's lengths),
// then a time-domain transform of a type that does not exist.
std::string SetupHeader(int vectorBooks, uint32_t lookup, int hugeBooks) {
  BitWriter w;
  for (char c : std::string("\x05vorbis")) w.Put(static_cast<uint8_t>(c), 8);
  w.Put(static_cast<uint32_t>(vectorBooks + hugeBooks - 1), 8);
  for (int b = 0; b < vectorBooks; ++b) {
    w.Put(0x564342, 24);
    w.Put(2, 16);                             // dimensions
    w.Put(4, 24);                             // entries
    w.Put(0, 1);                              // not in length order
    w.Put(0, 1);                              // not sparse
    for (int e = 0; e < 4; ++e) w.Put(1, 5);  // each 2 bits long: a whole tree
    w.Put(lookup, 4);
    w.Put(0x60000000, 32);                       // minimum
    w.Put(0x60000000, 32);                       // delta
    w.Put(3, 4);                                 // values of 4 bits
    w.Put(0, 1);                                 // not a sequence
    const int values = lookup == 1 ? 2 : 4 * 2;  // a lattice of 2 x 2, or every entry's own
    for (int v = 0; v < values; ++v) w.Put(static_cast<uint32_t>(v), 4);
  }
  for (int b = 0; b < hugeBooks; ++b) {
    w.Put(0x564342, 24);
    w.Put(1, 16);
    w.Put(8388607, 24);
    w.Put(1, 1);         // in length order
    w.Put(0, 5);         // from length 1
    w.Put(8388607, 23);  // all of them that long
    w.Put(0, 4);         // no lookup table
  }
  w.Put(0, 6);        // one time-domain transform
  w.Put(0xFFFF, 16);  // of no type there is
  return w.Bytes();
}

// `ogg`'s identification and comment headers with `setup` after them, as a stream of `serial`.
std::string WithSetup(const std::string& ogg, const std::string& setup, int serial) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(ogg.size()));
  std::memcpy(buffer, ogg.data(), ogg.size());
  ogg_sync_wrote(&sync, static_cast<long>(ogg.size()));
  ogg_stream_state in, out;
  ogg_stream_init(&out, serial);
  bool began = false;
  std::vector<std::string> packets;
  ogg_page page;
  while (packets.size() < 2 && ogg_sync_pageout(&sync, &page) == 1) {
    if (!began) ogg_stream_init(&in, ogg_page_serialno(&page));
    began = true;
    ogg_stream_pagein(&in, &page);
    ogg_packet op;
    while (packets.size() < 2 && ogg_stream_packetout(&in, &op) == 1)
      packets.emplace_back(reinterpret_cast<const char*>(op.packet), static_cast<size_t>(op.bytes));
  }
  packets.push_back(setup);
  std::string file;
  for (size_t i = 0; i < packets.size(); ++i) {
    ogg_packet op{reinterpret_cast<unsigned char*>(packets[i].data()),
                  static_cast<long>(packets[i].size()),
                  i == 0,
                  i + 1 == packets.size(),
                  0,
                  static_cast<ogg_int64_t>(i)};
    ogg_stream_packetin(&out, &op);
    while (ogg_stream_flush(&out, &page)) {
      file.append(reinterpret_cast<const char*>(page.header), static_cast<size_t>(page.header_len));
      file.append(reinterpret_cast<const char*>(page.body), static_cast<size_t>(page.body_len));
    }
  }
  if (began) ogg_stream_clear(&in);
  ogg_stream_clear(&out);
  ogg_sync_clear(&sync);
  return file;
}

// A setup header whose codebooks libvorbis would set aside gigabytes for is refused from its
// declarations, whatever legal books stand before them and in whichever part of a chained file
// it stands, before libvorbis reads it.
TEST_F(SoundHostileTest, HugeCodebooksAreRefusedWhereverTheyStand) {
  const std::string good = soundtest::MakeOgg(1, 22050, 2205, 440.0, 1);
  const std::string second = soundtest::MakeOgg(1, 22050, 2205, 440.0, 2);
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"huge books first", WithSetup(good, SetupHeader(0, 1, 16), 1)},
      {"huge books after a legal book with a lattice", WithSetup(good, SetupHeader(1, 1, 16), 1)},
      {"huge books after a legal book with a value for each entry",
       WithSetup(good, SetupHeader(1, 2, 16), 1)},
      {"huge books in a chained file's second part", good + WithSetup(second, SetupHeader(0, 1, 16), 2)},
      {"huge books after a legal one in a chained file's second part",
       good + WithSetup(second, SetupHeader(1, 1, 16), 2)},
      {"huge books in a chained file's third part",
       good + second + WithSetup(good, SetupHeader(1, 2, 16), 3)},
  };
  const std::string line = "a codebook of the setup header is larger than any encoder writes.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Debug().clear();
    const bool counted = soundtest::HeapRise::Available();
    soundtest::HeapRise::Reset();
    EXPECT_EQ(
        DS_OpenPcmSource("made.ogg", reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), true),
        nullptr);
    if (counted) {
      EXPECT_LT(soundtest::HeapRise::Peak(), int64_t{16} << 20);
    }
    EXPECT_EQ(soundtest::Count(Debug(), "dslib:Ogg/Vorbis Error(made.ogg): " + line), 1u) << Debug();
    // Whole, as a sound effect, the same.
    EXPECT_EQ(Decode(c.bytes), 0);
  }
}

}  // namespace
