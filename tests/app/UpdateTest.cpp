// The online update against loopback update servers (https with a certificate of its own, and
// plain http): the reply's reading, the question and its version text, the download of every
// named file behind the progress dialog, the trust that decides whether the installer runs,
// the deadline of each request, cancelling, and the download folder.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "NetworkFixture.h"
#include "app/Update.h"
#include "framework/base/Version.h"
#include "platform/sys/CryptContext.h"
#include "platform/sys/SysPaths.h"
#include "platform/text/Cp932.h"
#include "resources/UiText.h"
#include "support/StalledLookup.h"

namespace apptest {
namespace {

using net::test::Reply;

// The free space of a file system of `capacity` bytes, which the folder's files take up as
// they are written.
void SetFreeSpaceOfAFileSystemOf(uint64_t capacity) {
  SetFreeSpaceProbeForTest([capacity](const std::string& folder, uint64_t* free) {
    uint64_t used = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.is_regular_file()) used += e.file_size();
    *free = capacity > used ? capacity - used : 0;
    return true;
  });
}

std::string Sha256(const std::string& data) {
  sys::CCryptContext ctx(nullptr, sys::PROV_RSA_AES);
  uint8_t d[32];
  uint32_t n = sizeof d;
  EXPECT_EQ(ctx.Hash(sys::CALG_SHA_256, 0, data.data(), static_cast<uint32_t>(data.size()), d, &n), 1);
  std::string hex;
  char b[3];
  for (uint32_t i = 0; i < n; ++i) std::snprintf(b, sizeof b, "%02X", d[i]), hex += b;
  return hex;
}

// An installer that leaves a mark in the folder it runs in.
const std::string kInstaller = "#!/bin/sh\necho installed > installed.txt\n";

struct DriverSeen {
  bool ended = false;
  long finalPos = -1;
  std::string finalLabel, caption;
  bool cancel = false;
  bool cancelInLookUp = false;              // cancel once a name look-up is held
  std::atomic<bool>* quitOnOpen = nullptr;  // set as the dialog opens
};
DriverSeen g_driver;

class UpdateTest : public NetworkTest {
 public:
  using NetworkTest::server;
  void SetUp() override {
    NetworkTest::SetUp();
    s_certs = TestCertificateFolder();
    ASSERT_FALSE(s_certs.empty()) << "the openssl program made no certificate";
    tls = std::make_unique<net::test::LoopbackServer>(s_certs + "/cert.pem", s_certs + "/key.pem");
    net::test::SetTrustedCaFile(s_certs + "/cert.pem");
    g_driver = {};
    const std::string url = tls->Url("/update.cgi");
    SetRegistry(g_RegSectionMain, "UpdateServerUrl", REG_SZ, url.c_str(), 0);
    win::headless::SetDialogDriver([](HWND dialog, int id) {
      if (id != IDD_DOWNLOAD) return;
      char b[512] = {};
      GetWindowTextA(dialog, b, sizeof b);
      g_driver.caption = b;
      if (g_driver.quitOnOpen) *g_driver.quitOnOpen = true;
      if (g_driver.cancelInLookUp)
        EXPECT_TRUE(vgtest::WaitUntil([] { return vgtest::StalledLookups() > 0; }));
      if (g_driver.cancel) win::headless::Click(dialog, IDCANCEL);
      g_driver.ended = win::headless::PumpUntilDialogEnds(dialog, 30000);
      g_driver.finalPos =
          static_cast<long>(SendDlgItemMessageA(dialog, IDC_DOWNLOAD_PROGRESS, PBM_GETPOS, 0, 0));
      GetDlgItemTextA(dialog, IDC_DOWNLOAD_TEXT, b, sizeof b);
      g_driver.finalLabel = text::Cp932ToUtf8(b);
    });
  }
  void TearDown() override {
    win::headless::SetDialogDriver(nullptr);
    ResetDownloadLimitsForTest();
    if (tls) tls->Stop();
    net::test::SetTrustedCaFile("");
    NetworkTest::TearDown();
  }
  std::string Folder() const { return sys::TempDir() + "/velmor_g-" + std::to_string(getuid()); }
  // A table's next row starts with no boxes, no log and nothing installed.
  void NextRow() {
    win::headless::ClearMessageBoxes();
    g_driver = {};
    Debug().clear();
    std::filesystem::remove(Folder() + "/installed.txt");
  }
  // An update offer over https naming files of the https server; the installer's checksum
  // unless another is given.
  void Offer(const std::vector<std::string>& files, const std::string& exec, std::string sha = "") {
    if (sha.empty()) sha = Sha256(kInstaller);
    std::string body = "101\r\nname=Velmor\nmajor=1\nminor=2\nrevision=1\n";
    for (const auto& f : files) body += "file=" + tls->Url("/files/" + f) + "\n";
    body += "exec=" + exec + "\nsha256=" + sha + "\n";
    tls->SetReply("/update.cgi", Reply().WithBody(body));
  }
  void ServeInstaller() { tls->SetReply("/files/setup.sh", Reply().WithBody(kInstaller)); }
  std::vector<std::string> Targets() {
    std::vector<std::string> t;
    for (const auto& r : tls->Requests()) t.push_back(r.target.substr(0, r.target.find('?')));
    return t;
  }
  static std::string Utf8(const std::string& cp932) { return text::Cp932ToUtf8(cp932); }
  bool WaitForFile(const std::string& path) {
    return vgtest::WaitUntil([&] { return vgtest::Exists(path); });
  }

  std::unique_ptr<net::test::LoopbackServer> tls;
  static inline std::string s_certs;
};

TEST(UpdateReplyTest, StatusKeywordsAndValuesAreReadAsTheServerWritesThem) {
  const UpdateReply a =
      ParseUpdateReply("101\r\nNAME=Game\r\nnamex=ignored\nname\nmajor=1\nfile=u1\nfile=u2\nexec=setup");
  EXPECT_TRUE(a.offered);
  EXPECT_EQ(a.values[kUpdName], "Game\r") << "a CR before LF stays part of the value";
  EXPECT_EQ(a.values[kUpdMajor], "1");
  EXPECT_EQ(a.values[kUpdExec], "setup");
  EXPECT_EQ(a.lines.count(kUpdName), 1u) << "\"namex=\" and a bare \"name\" are ignored";
  std::vector<std::string> files;
  for (auto it = a.lines.lower_bound(kUpdFile); it != a.lines.upper_bound(kUpdFile); ++it)
    files.push_back(it->second);
  EXPECT_EQ(files, (std::vector<std::string>{"u1", "u2"}));

  const struct {
    const char* text;
    bool offered;
  } statuses[] = {{"101", true},           {"101 offered\nname=x", true},
                  {"101\nname=x", true},   {"100\nname=x", false},
                  {"1010\n", false},       {" 101\n", true},
                  {"\n101\nname=x", true}, {"\r\n 101 offered\r\nname=x", true},
                  {" \n", false},          {"", false}};
  for (const auto& s : statuses) EXPECT_EQ(ParseUpdateReply(s.text).offered, s.offered) << s.text;
  // After a blank line the keyword lines still count, and the status line is not one of them.
  const UpdateReply late = ParseUpdateReply("\n\n101\nname=Game\nexec=setup");
  EXPECT_EQ(late.values[kUpdName], "Game");
  EXPECT_EQ(late.values[kUpdExec], "setup");
  // Only the first 1023 bytes count.
  EXPECT_EQ(ParseUpdateReply("101\n" + std::string(1013, 'x') + "\nname=late").values[kUpdName], "");
}

TEST(UpdateReplyTest, DownloadNamesArePlainFileNamesOrNothing) {
  const struct {
    const char* url;
    const char* name;
  } cases[] = {{"http://h/dl/setup.sh", "setup.sh"},
               {"http://h/dl/data_1-2.bin?x=1#y", "data_1-2.bin"},
               {"http://h/dl/", ""},
               {"http://h", ""},
               {"http://h/dl/..", ""},
               {"http://h/dl/.hidden", ""},
               {"http://h/dl/a%2f..%2fb", ""},
               {"http://h/dl/名前.bin", ""},
               {"http://h/dl/a b", ""},
               {"setup.exe", "setup.exe"}};
  for (const auto& c : cases) EXPECT_EQ(DownloadFileName(c.url), c.name) << c.url;
}

TEST_F(UpdateTest, TheQuestionShowsTheVersionAndDecliningPointsToTheSettings) {
  const VS_FIXEDFILEINFO* fixed = GetFixedFileInfo();
  ASSERT_NE(fixed, nullptr);
  for (const char* revision : {"1", "0"}) {
    SCOPED_TRACE(revision);
    win::headless::Install();
    tls->SetReply("/update.cgi",
                  Reply().WithBody(std::string("101\nname=Velmor\nmajor=1\nminor=2\nrevision=") + revision +
                                   "\nfile=" + tls->Url("/files/setup.sh") +
                                   "\nexec=setup.sh\nsha256=" + Sha256(kInstaller) + "\n"));
    win::headless::QueueMessageBoxAnswer(IDNO);
    EXPECT_EQ(CheckUpdate(nullptr), 0);
    const auto& boxes = win::headless::MessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(Utf8(boxes[0].text), std::string("Velmor ver.1.02") + (revision[0] == '1' ? "a" : " ") +
                                       " が見つかりました。\nアップデートを行いますか？");
    EXPECT_EQ(Utf8(boxes[0].caption), "確認");
    EXPECT_EQ(boxes[1].text, g_TextUpdateHowToDisable);
  }
  // The query names the product, edition and this program's version; nothing was downloaded.
  const auto requests = tls->Requests();
  ASSERT_EQ(requests.size(), 2u);
  char query[256];
  std::snprintf(query, sizeof query, "/update.cgi?product=velmor_g&type=trial&major=%d&minor=%d&revision=%d",
                int(fixed->dwProductVersionMS >> 16), int(fixed->dwProductVersionMS & 0xFFFF),
                int(fixed->dwProductVersionLS >> 16));
  EXPECT_EQ(requests[0].target, query);
  EXPECT_TRUE(win::headless::DialogsShown().empty());
}

TEST_F(UpdateTest, EveryFileIsDownloadedInReplyOrderAndTheCheckedInstallerRunsInTheFolder) {
  const std::string data(200000, 'd');  // several transfer buffers
  Offer({"data.bin", "setup.sh"}, "setup.sh");
  ServeInstaller();
  tls->SetReply("/files/data.bin", Reply().WithBody(data));
  ASSERT_TRUE(vgtest::WriteFile(Folder() + "/old.bin", "from an earlier check"));
  win::headless::QueueMessageBoxAnswer(IDYES);
  EXPECT_EQ(CheckUpdate(nullptr), 1);
  EXPECT_TRUE(g_driver.ended);
  EXPECT_EQ(Utf8(g_driver.caption), "Velmor ver.1.02a をダウンロードしています...");
  EXPECT_EQ(g_driver.finalPos, 1000);
  const std::string size = std::to_string(kInstaller.size()) + "byte";
  EXPECT_EQ(g_driver.finalLabel,
            "setup.sh をダウンロードしています(" + size + "/" + size + ")\n100.0% 完了しました。");
  // Sizes of both first, then both bodies, in reply order.
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/update.cgi", "/files/data.bin", "/files/setup.sh",
                                                 "/files/data.bin", "/files/setup.sh"}));
  EXPECT_EQ(vgtest::ReadFile(Folder() + "/data.bin"), data);
  EXPECT_FALSE(vgtest::Exists(Folder() + "/old.bin")) << "earlier downloads go before each check";
  ASSERT_TRUE(WaitForFile(Folder() + "/installed.txt")) << "the installer ran in the download folder";
  EXPECT_TRUE(g_UpdateInfo.empty());
  struct stat st {};
  ASSERT_EQ(stat(Folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(UpdateTest, ABodyWithoutLengthStillCompletesItsProgress) {
  Offer({"setup.sh"}, "setup.sh");
  tls->SetReply("/files/setup.sh", Reply().WithBody(kInstaller).WithMode(Reply::Mode::Chunked));
  win::headless::QueueMessageBoxAnswer(IDYES);
  EXPECT_EQ(CheckUpdate(nullptr), 1);
  EXPECT_EQ(g_driver.finalPos, 1000);
  EXPECT_TRUE(WaitForFile(Folder() + "/installed.txt"));
}

// Each of these ends with nothing installed, the program starting as usual.
struct FailureCase {
  const char* name;
  std::function<void(UpdateTest&)> arrange;
  bool asked;           // the question came
  const char* message;  // start of the error shown (UTF-8), or null
};

class UpdateFailureTest : public UpdateTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UpdateFailureTest, NothingIsInstalled) {
  const FailureCase& c = GetParam();
  c.arrange(*this);
  win::headless::QueueMessageBoxAnswer(IDYES);
  EXPECT_EQ(CheckUpdate(nullptr), 0);
  const auto& boxes = win::headless::MessageBoxes();
  EXPECT_EQ(!boxes.empty(), c.asked);
  if (c.message) {
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(Utf8(boxes[1].text).rfind(c.message, 0), 0u) << Utf8(boxes[1].text);
    EXPECT_EQ(boxes[1].caption, g_TextError);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(vgtest::Exists(Folder() + "/installed.txt"));
  EXPECT_TRUE(g_UpdateInfo.empty());
}

const FailureCase kFailures[] = {
    {"NoName",
     [](UpdateTest& t) {
       t.tls->SetReply("/update.cgi",
                       Reply().WithBody("101\nfile=x\nexec=setup.sh\nsha256=" + std::string(64, 'a')));
     },
     false, nullptr},
    {"InstallerNotDownloaded",
     [](UpdateTest& t) {
       t.Offer({"data.bin"}, "setup.sh");
       t.tls->SetReply("/files/data.bin", Reply().WithBody("data"));
     },
     true, nullptr},
    {"MissingFile", [](UpdateTest& t) { t.Offer({"setup.sh"}, "setup.sh"); }, true, "https://"},
    {"ShortBody",
     [](UpdateTest& t) {
       t.Offer({"setup.sh"}, "setup.sh");
       t.tls->SetReply(
           "/files/setup.sh",
           Reply().WithBody(kInstaller).WithMode(Reply::Mode::FalseLength).WithDeclaredLength(500));
     },
     true, "https://"},
    // Chunked, so the library does not hold the body to the announced length: our own size
    // check must refuse it.
    {"ShortChunkedBody",
     [](UpdateTest& t) {
       t.Offer({"setup.sh"}, "setup.sh");
       t.tls->SetReply(
           "/files/setup.sh",
           Reply().WithBody(kInstaller).WithMode(Reply::Mode::Chunked).WithHeader("Content-Length: 500"));
     },
     true, "https://"},
    {"DroppedMidBody",
     [](UpdateTest& t) {
       t.Offer({"setup.sh"}, "setup.sh");
       t.tls->SetReply("/files/setup.sh",
                       Reply().WithBody(std::string(100000, 'x')).WithMode(Reply::Mode::DropMidBody));
     },
     true, "https://"},
    {"UnsafeName",
     [](UpdateTest& t) {
       t.Offer({"..%2fsetup.sh"}, "setup.sh");
       t.tls->SetReply("/files/..%2fsetup.sh", Reply().WithBody(kInstaller));
     },
     true, "https://"},
    {"NoOffer",
     [](UpdateTest& t) { t.tls->SetReply("/update.cgi", Reply().WithBody("100\nname=V\nexec=setup.sh\n")); },
     false, nullptr},
    {"UpdateServer404", [](UpdateTest&) {}, false, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Cases, UpdateFailureTest, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(UpdateTest, CancellingAsksThenDeletesWhatWasFetched) {
  Offer({"data.bin", "setup.sh"}, "setup.sh");
  ServeInstaller();
  tls->SetReply("/files/data.bin", Reply().WithBody("data").WithDelay(300));
  g_driver.cancel = true;
  win::headless::QueueMessageBoxAnswer(IDYES);  // update
  win::headless::QueueMessageBoxAnswer(IDYES);  // cancel it
  EXPECT_EQ(CheckUpdate(nullptr), 0);
  EXPECT_TRUE(g_driver.ended);
  const auto& boxes = win::headless::MessageBoxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[1].text, g_TextAskCancelUpdate);
  EXPECT_EQ(boxes[1].type & MB_DEFBUTTON2, MB_DEFBUTTON2) << "No is the default";
  EXPECT_EQ(boxes[2].text, g_TextUpdateHowToDisable);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(vgtest::Exists(Folder() + "/installed.txt"));
  EXPECT_FALSE(vgtest::Exists(Folder() + "/data.bin"));
  EXPECT_FALSE(vgtest::Exists(Folder() + "/setup.sh"));
}

// Only an offer that came over https all the way is believed (a checksum in a forged reply is
// forged too); from it the installer runs when https brought it all the way or it matches the
// offer's checksum. Anything else: one log line and nothing runs (nothing is even fetched when
// the offer alone decides); of a believed offer the player hears of the version and where it
// is, of one not believed nothing at all (its name and address are the forger's choice).
TEST_F(UpdateTest, OnlyAnOfferOverHttpsRunsAnInstallerThatHttpsOrItsChecksumVouchesFor) {
  enum Hop { kHttp, kHttps, kHttpsToHttp, kHttpToHttps };
  const std::string good = Sha256(kInstaller);
  struct Case {
    const char* name;
    Hop query, file;
    std::string sha;  // "" for no sha256 line
    bool runs;
    bool fetched;  // refused only after the download
  } cases[] = {
      {"http offer with a correct hash", kHttp, kHttp, good, false, false},
      {"http query redirected to https", kHttpToHttps, kHttps, good, false, false},
      {"https offer, http download, matching hash", kHttps, kHttp, good, true, true},
      {"https offer and https download", kHttps, kHttps, "", true, true},
      {"https offer and https download with its hash", kHttps, kHttps, good, true, true},
      {"wrong hash", kHttps, kHttps, std::string(64, 'a'), false, true},
      {"wrong hash over http", kHttps, kHttp, std::string(64, '0'), false, true},
      {"https offer redirected to http", kHttpsToHttp, kHttps, good, false, false},
      {"secure reply, insecure download, no checksum", kHttps, kHttp, "", false, false},
      {"secure reply, download redirected to http, no checksum", kHttps, kHttpsToHttp, "", false, true},
      {"checksum of 63 characters", kHttps, kHttps, good.substr(0, 63), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NextRow();
    // Where each path is asked first, and where it is served in the end.
    auto place = [&](Hop hop, const std::string& path, const Reply& reply) {
      net::test::LoopbackServer& first = hop == kHttp || hop == kHttpToHttps ? server : *tls;
      net::test::LoopbackServer& last = hop == kHttp || hop == kHttpsToHttp ? server : *tls;
      if (&first != &last) {
        first.SetReply(path, Reply().WithStatus(302).WithHeader("Location: " + last.Url(path + ".moved")));
        last.SetReply(path + ".moved", reply);
      } else {
        last.SetReply(path, reply);
      }
      return (hop == kHttp || hop == kHttpToHttps ? server : *tls).Url(path);
    };
    const std::string file = place(c.file, "/files/setup.sh", Reply().WithBody(kInstaller));
    std::string body = "101\nname=Velmor\nmajor=1\nminor=2\nrevision=1\nfile=" + file + "\nexec=setup.sh\n";
    if (!c.sha.empty()) body += "sha256=" + c.sha + "\n";
    const std::string query = place(c.query, "/update.cgi", Reply().WithBody(body));
    SetRegistry(g_RegSectionMain, "UpdateServerUrl", REG_SZ, query.c_str(), 0);
    const size_t requestsBefore = server.Requests().size() + tls->Requests().size();

    win::headless::QueueMessageBoxAnswer(IDYES);
    EXPECT_EQ(CheckUpdate(nullptr), c.runs ? 1 : 0);
    const auto& boxes = win::headless::MessageBoxes();
    if (c.runs) {
      EXPECT_TRUE(WaitForFile(Folder() + "/installed.txt"));
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(Utf8(boxes[0].caption), "確認");
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(vgtest::Exists(Folder() + "/installed.txt"));
    EXPECT_FALSE(vgtest::Exists(Folder() + "/setup.sh")) << "a refused download does not stay";
    // The question comes only when the offer itself is believed, and so does the notice.
    const bool believed = c.query == kHttps;
    if (believed) {
      ASSERT_EQ(boxes.size(), c.fetched ? 2u : 1u);
      EXPECT_EQ(Utf8(boxes.back().text), "Velmor ver.1.02a が公開されています。\n" + file);
      EXPECT_EQ(boxes.back().caption, g_TextNotice);
    } else {
      EXPECT_TRUE(boxes.empty()) << Utf8(boxes.front().text);
    }
    EXPECT_EQ(g_driver.ended, c.fetched);
    const size_t hops = (c.query == kHttp || c.query == kHttps) ? 1 : 2;
    if (!c.fetched) {
      EXPECT_EQ(server.Requests().size() + tls->Requests().size() - requestsBefore, hops)
          << "nothing but the query was asked";
    }
    const std::string line = "Update: Velmor is not installed: ";
    const size_t at = Debug().find(line);
    EXPECT_NE(at, std::string::npos) << Debug();
    EXPECT_EQ(Debug().find(line, at + 1), std::string::npos) << "one line";
  }
  net::test::SetTrustedCaFile("");
  // Without trust in the certificate there is no reply at all.
  SetRegistry(g_RegSectionMain, "UpdateServerUrl", REG_SZ, tls->Url("/update.cgi").c_str(), 0);
  win::headless::ClearMessageBoxes();
  EXPECT_EQ(CheckUpdate(nullptr), 0);
  EXPECT_TRUE(win::headless::MessageBoxes().empty());
}

// The checksum covers the installer alone: every other file of a believed offer must come over
// https all the way, or nothing runs. An http address is refused before anything is fetched, a
// download that left https on the way after it (and it does not stay).
TEST_F(UpdateTest, AFileBesideTheInstallerComesOverHttpsOrNothingRuns) {
  struct Case {
    const char* name;
    bool httpAddress, redirectedToHttp;
    bool runs, fetched;
  } cases[] = {
      {"https", false, false, true, true},
      {"http address", true, false, false, false},
      {"https address redirected to http", false, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NextRow();
    ServeInstaller();
    std::string data = tls->Url("/files/data.bin");
    if (c.httpAddress) {
      data = server.Url("/files/data.bin");
      server.SetReply("/files/data.bin", Reply().WithBody("data"));
    } else if (c.redirectedToHttp) {
      tls->SetReply("/files/data.bin",
                    Reply().WithStatus(302).WithHeader("Location: " + server.Url("/moved.bin")));
      server.SetReply("/moved.bin", Reply().WithBody("data"));
    } else {
      tls->SetReply("/files/data.bin", Reply().WithBody("data"));
    }
    // The installer itself is covered by its checksum and https.
    tls->SetReply("/update.cgi", Reply().WithBody("101\nname=Velmor\nmajor=1\nminor=2\nrevision=1\nfile=" +
                                                  data + "\nfile=" + tls->Url("/files/setup.sh") +
                                                  "\nexec=setup.sh\nsha256=" + Sha256(kInstaller) + "\n"));
    const size_t requestsBefore = server.Requests().size() + tls->Requests().size();
    win::headless::QueueMessageBoxAnswer(IDYES);
    EXPECT_EQ(CheckUpdate(nullptr), c.runs ? 1 : 0);
    EXPECT_EQ(g_driver.ended, c.fetched);
    if (c.runs) {
      EXPECT_TRUE(WaitForFile(Folder() + "/installed.txt"));
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(vgtest::Exists(Folder() + "/installed.txt"));
    EXPECT_FALSE(vgtest::Exists(Folder() + "/data.bin")) << "a refused download does not stay";
    EXPECT_FALSE(vgtest::Exists(Folder() + "/setup.sh"));
    if (!c.fetched)
      EXPECT_EQ(server.Requests().size() + tls->Requests().size() - requestsBefore, 1u) << "only the query";
    const auto& boxes = win::headless::MessageBoxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(Utf8(boxes.back().text).rfind("Velmor ver.1.02a が公開されています。", 0), 0u);
    EXPECT_NE(Debug().find("Update: Velmor is not installed: a file beside the installer"), std::string::npos)
        << Debug();
  }
}

// Behind a proxy (https_proxy) the proxy's own "200 Connection established" is not the
// server's reply: an installer answered 404 and a login answered 500 fail as they do without
// one, and a good reply still comes through.
TEST_F(UpdateTest, BehindAProxyEveryReplyKeepsItsOwnStatus) {
  net::test::LoopbackServer proxy{net::test::LoopbackServer::AsProxy{}};
  const vgtest::ScopedEnv variable("https_proxy", proxy.Url(""));
  // The machine's own exceptions would send the requests past the proxy.
  const vgtest::ScopedEnv noProxy("no_proxy", ""), noProxyUpper("NO_PROXY", "");
  SetRegistry(g_RegSectionMain, "UpdateServerUrl", REG_SZ, tls->ProxiedUrl("/update.cgi").c_str(), 0);
  const std::string installer = tls->ProxiedUrl("/files/setup.sh");
  tls->SetReply("/update.cgi",
                Reply().WithBody("101\nname=Velmor\nmajor=1\nfile=" + installer + "\nexec=setup.sh\n"));
  tls->SetReply("/files/setup.sh", Reply().WithStatus(404).WithBody(kInstaller));
  win::headless::QueueMessageBoxAnswer(IDYES);
  EXPECT_EQ(CheckUpdate(nullptr), 0);
  const auto& boxes = win::headless::MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(Utf8(boxes[1].text).rfind(installer + " のダウンロードでエラーが発生しました。", 0), 0u)
      << Utf8(boxes[1].text);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(vgtest::Exists(Folder() + "/installed.txt"));
  EXPECT_GE(proxy.Requests().size(), 2u) << "the offer and the installer came through the proxy";

  Online();
  SetRegistry(g_RegSectionMain, "InfoServerUrl", REG_SZ, tls->ProxiedUrl("/info/").c_str(), 0);
  struct Case {
    int status;
    const char* body;
    bool fetched;
  } logins[] = {{500, "oops", false}, {200, "100 welcome\nnickname=abc\n", true}};
  for (const auto& c : logins) {
    SCOPED_TRACE(c.status);
    tls->SetReply("/info/login.html", Reply().WithStatus(c.status).WithBody(c.body));
    const size_t tunnels = proxy.Requests().size();
    ASSERT_TRUE(StartLogin(nullptr));
    std::optional<LoginResult> result;
    ASSERT_TRUE(vgtest::WaitUntil([&] { return (result = CollectLogin(0)).has_value(); }));
    EXPECT_EQ(result->fetched, c.fetched);
    EXPECT_EQ(proxy.Requests().size(), tunnels + 1);
  }
  EXPECT_EQ(g_LoginSucceeded, 1);
}

// The download's Cancel ends it at once while its name look-up never answers; so does the
// quit, quietly: no error box, no error in the log.
TEST_F(UpdateTest, CancelAndQuitEndTheDownloadAtOnceAndTheQuitQuietly) {
  const std::string stalled = std::string("https://files") + vgtest::kStalledDomain + "/setup.sh";
  tls->SetReply("/update.cgi",
                Reply().WithBody("101\nname=Velmor\nmajor=1\nfile=" + stalled + "\nexec=setup.sh\n"));
  g_driver.cancel = true;
  g_driver.cancelInLookUp = true;
  win::headless::QueueMessageBoxAnswer(IDYES);  // update
  win::headless::QueueMessageBoxAnswer(IDYES);  // cancel it
  EXPECT_EQ(CheckUpdate(nullptr), 0);
  EXPECT_TRUE(g_driver.ended);
  EXPECT_GT(vgtest::StalledLookups(), 0) << "the dialog waited for the name server";
  vgtest::EndStalledLookups();

  std::atomic<bool> quit{false};
  net::SetQuitFlag(&quit);
  for (const bool stalledLookUp : {false, true}) {
    SCOPED_TRACE(stalledLookUp ? "quit in a name look-up" : "quit in a download");
    quit = false;
    win::headless::ClearMessageBoxes();
    Debug().clear();
    g_driver = {};
    g_driver.quitOnOpen = &quit;
    ASSERT_TRUE(vgtest::WaitUntil([] { return vgtest::StalledLookups() == 0; }));
    const std::string file = stalledLookUp ? stalled : tls->Url("/files/setup.sh");
    tls->SetReply("/update.cgi",
                  Reply().WithBody("101\nname=Velmor\nmajor=1\nfile=" + file + "\nexec=setup.sh\n"));
    tls->SetReply(
        "/files/setup.sh",
        Reply().WithBody(kInstaller).WithMode(Reply::Mode::Trickle).WithChunkSize(1).WithInterval(50));
    win::headless::QueueMessageBoxAnswer(IDYES);
    EXPECT_EQ(CheckUpdate(nullptr), 0);
    EXPECT_TRUE(g_driver.ended);
    ASSERT_EQ(win::headless::MessageBoxes().size(), 1u) << Utf8(win::headless::MessageBoxes().back().text);
    EXPECT_EQ(Debug().find("Connect failed"), std::string::npos) << Debug();
    EXPECT_FALSE(vgtest::Exists(Folder() + "/setup.sh"));
    vgtest::EndStalledLookups();
  }
  net::SetQuitFlag(nullptr);
}

// Each request is opened with the program's own deadline, whatever shorter one a test may
// set: 60 s for the login and the update check (and the size of each file), 60 s plus 1 ms per
// 16 bytes for a download, counted from its length or, without one, as it arrives.
TEST_F(UpdateTest, EachRequestIsOpenedWithItsDeadline) {
  net::test::SetTimeouts({.connectMs = 30000, .stallMs = 30000, .totalMs = 20000});
  const std::string data(200000, 'd');
  Offer({"data.bin", "setup.sh"}, "setup.sh");
  tls->SetReply("/files/data.bin", Reply().WithBody(data));
  tls->SetReply("/files/setup.sh", Reply().WithBody(kInstaller).WithMode(Reply::Mode::Chunked));
  ReplyToLogin("100 ok\nnickname=p\n");
  Online();
  net::test::RecordTransfers(true);
  ASSERT_TRUE(StartLogin(nullptr));
  ASSERT_TRUE(vgtest::WaitUntil([] { return CollectLogin(0).has_value(); }));
  win::headless::QueueMessageBoxAnswer(IDYES);
  EXPECT_EQ(CheckUpdate(nullptr), 1);
  const auto started = net::test::RecordedTransfers();
  net::test::RecordTransfers(false);
  struct Row {
    const char* path;
    int totalMs, bytesPerExtraMs;
  } rows[] = {
      {"/login.html", 60000, 0},
      {"/update.cgi", 60000, 0},
      {"/data.bin", 60000, 0},
      {"/setup.sh", 60000, 0},
      {"/data.bin", 60000 + 200000 / 16, 0},
      {"/setup.sh", 60000, 16},
  };
  ASSERT_EQ(started.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].path);
    const std::string url = started[i].url.substr(0, started[i].url.find('?'));
    EXPECT_EQ(url.substr(url.rfind('/')), rows[i].path);
    EXPECT_EQ(started[i].timeouts.totalMs, rows[i].totalMs);
    EXPECT_EQ(started[i].timeouts.bytesPerExtraMs, rows[i].bytesPerExtraMs);
  }
}

// A server that keeps sending slowly never stalls; the transfer goes on as long as bytes come.
TEST_F(UpdateTest, ADownloadThatKeepsComingIsNotAStall) {
  net::test::SetTimeouts({.connectMs = 5000, .stallMs = 400});
  Offer({"setup.sh"}, "setup.sh");
  tls->SetReply(
      "/files/setup.sh",
      Reply().WithBody(kInstaller).WithMode(Reply::Mode::Trickle).WithChunkSize(8).WithInterval(150));
  win::headless::QueueMessageBoxAnswer(IDYES);
  EXPECT_EQ(CheckUpdate(nullptr), 1);  // about 0.9 s in all, more than twice the stall time-out
  EXPECT_TRUE(WaitForFile(Folder() + "/installed.txt"));
}

// A download brings at most so much of each file and of all of them, no more of a file than
// its announced size and no less, and leaves room in the temporary folder, also for what is
// not announced: a file that goes past a cap, past its size or into that room stops with one
// log line and is deleted, and so is one that ends short; sizes announced past a cap or past
// the room left fetch nothing. The caps and the file system are small here.
TEST_F(UpdateTest, ADownloadStopsAtItsCaps) {
  // Before the caps, an endless body ran until this deadline.
  net::test::SetTimeouts({.connectMs = 30000, .stallMs = 30000, .totalMs = 20000});
  const std::string piece(600 * 1024, 'p');
  struct Case {
    const char* name;
    DownloadLimits limits;
    std::vector<std::string> files;
    Reply data;
    const char* line;  // the one "Update: " line
    bool bodyFetched;  // the data file's body was asked for
    std::optional<Reply> body = {};  // the body's reply when it is not that of the size
    uint64_t capacity = 0;           // the size of a file system holding the folder (0: the real one)
    const char* gone = "";           // a file of the download that must not stay
  } cases[] = {
      {"an endless chunked file",
       {.fileBytes = 1 << 20},
       {"data.bin"},
       Reply().WithBody(std::string(64 * 1024, 'e')).WithMode(Reply::Mode::Endless).WithInterval(10),
       "data.bin went past 1048576 bytes: the download stops",
       true},
      {"chunked files together",
       {.totalBytes = 1 << 20},
       {"data.bin", "more.bin"},
       Reply().WithBody(piece).WithMode(Reply::Mode::Chunked).WithChunkSize(64 * 1024),
       "more.bin went past 1048576 bytes: the download stops",
       true},
      {"an announced length",
       {.fileBytes = 500 * 1024},
       {"data.bin"},
       Reply().WithBody(piece),
       "data.bin would make the download larger than 512000 bytes: nothing is downloaded",
       false},
      {"announced lengths together",
       {.totalBytes = 1 << 20},
       {"data.bin", "more.bin"},
       Reply().WithBody(piece),
       "more.bin would make the download larger than 1048576 bytes: nothing is downloaded",
       false},
      {"too little room",
       {.keepFreeBytes = ~0ull / 2},
       {"data.bin"},
       Reply().WithBody(piece),
       "bytes of download",
       false},
      // The size is asked first: the body that follows may not be the one announced.
      {"an endless body past its announced length",
       {.totalBytes = 4 << 20},
       {"data.bin"},
       Reply().WithBody(piece),
       "data.bin went past its announced 614400 bytes: the download stops",
       true,
       Reply().WithBody(std::string(64 * 1024, 'e')).WithMode(Reply::Mode::Endless).WithInterval(10),
       0,
       "data.bin"},
      {"a body shorter than announced",
       {},
       {"data.bin"},
       Reply().WithBody(piece),
       "data.bin ended after 307200 of 614400 bytes",
       true,
       Reply().WithBody(piece.substr(0, 300 * 1024)),
       0,
       "data.bin"},
      {"an unannounced body past the room left",
       {.totalBytes = 4 << 20, .keepFreeBytes = 1 << 20},
       {"data.bin"},
       Reply().WithBody(piece).WithMode(Reply::Mode::Chunked).WithChunkSize(64 * 1024),
       "bytes free, too few for more of data.bin: the download stops",
       true,
       Reply().WithBody(std::string(64 * 1024, 'e')).WithMode(Reply::Mode::Endless).WithInterval(10),
       (1 << 20) + 300 * 1024,
       "data.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NextRow();
    ResetDownloadLimitsForTest();
    SetDownloadLimitsForTest(c.limits);
    if (c.capacity) SetFreeSpaceOfAFileSystemOf(c.capacity);
    std::vector<std::string> files = c.files;
    files.push_back("setup.sh");
    Offer(files, "setup.sh");
    ServeInstaller();
    for (const auto& f : c.files) {
      if (c.body) tls->SetReplies("/files/" + f, {c.data, *c.body});
      else tls->SetReply("/files/" + f, c.data);
    }
    const size_t requestsBefore = tls->Requests().size();
    win::headless::QueueMessageBoxAnswer(IDYES);
    EXPECT_EQ(CheckUpdate(nullptr), 0);
    EXPECT_TRUE(g_driver.ended);
    EXPECT_EQ(win::headless::MessageBoxes().size(), 2u) << "the question and the error";
    const std::string log = Debug();
    size_t lines = 0;
    for (size_t at = 0; (at = log.find("Update: ", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(log.find("Connect failed"), std::string::npos) << log;
    // Nothing of the file that went past its cap is left (nor of any, when none was fetched).
    for (const auto& f : files)
      if (!c.bodyFetched || c.line == f + " went past 1048576 bytes: the download stops" || f == c.gone)
        EXPECT_FALSE(vgtest::Exists(Folder() + "/" + f)) << f;
    if (c.capacity) {
      // The room was kept: the free space logged, before the write that would have taken
      // from it, still holds it.
      const size_t at = log.find(" bytes free, too few");
      ASSERT_NE(at, std::string::npos) << log;
      const size_t number = log.rfind(' ', at - 1) + 1;
      EXPECT_GE(std::stoull(log.substr(number, at - number)), c.limits.keepFreeBytes) << log;
    }
    EXPECT_FALSE(vgtest::Exists(Folder() + "/installed.txt"));
    // The sizes are asked for first (one request each); a body is asked for after them.
    const size_t requests = tls->Requests().size() - requestsBefore;
    EXPECT_EQ(requests > 1 + files.size(), c.bodyFetched) << requests;
  }
}

// A download that fits the room left comes whole, however much of that room it takes: what is
// already written is gone from the free space, and only what comes next must fit beside the
// room kept. The file system is small here: its files take up what they hold.
TEST_F(UpdateTest, ADownloadThatFitsTheRoomLeftComesWhole) {
  const std::string piece(600 * 1024, 'p');
  constexpr uint64_t kKeep = 1 << 20;
  struct Case {
    const char* name;
    std::vector<std::string> files;  // each of them piece
    bool announced;                  // with its length, or chunked
  } cases[] = {
      {"one file", {"data.bin"}, true},
      {"two files", {"data.bin", "more.bin"}, true},
      {"one file of unannounced length", {"data.bin"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NextRow();
    ResetDownloadLimitsForTest();
    SetDownloadLimitsForTest({.keepFreeBytes = kKeep});
    // Room for the whole download and 4 KiB more, besides what is kept.
    const uint64_t capacity = kKeep + c.files.size() * piece.size() + kInstaller.size() + 4096;
    SetFreeSpaceOfAFileSystemOf(capacity);
    std::vector<std::string> files = c.files;
    files.push_back("setup.sh");
    Offer(files, "setup.sh");
    ServeInstaller();
    for (const auto& f : c.files) {
      Reply data = Reply().WithBody(piece);
      if (!c.announced) data.WithMode(Reply::Mode::Chunked).WithChunkSize(64 * 1024);
      tls->SetReply("/files/" + f, data);
    }
    win::headless::QueueMessageBoxAnswer(IDYES);
    const int started = CheckUpdate(nullptr);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(Debug().find("Update: "), std::string::npos) << Debug();
    for (const auto& f : c.files) EXPECT_TRUE(vgtest::ReadFile(Folder() + "/" + f) == piece) << f;
    if (started == 1) {
      EXPECT_TRUE(WaitForFile(Folder() + "/installed.txt"));
    }
  }
}

// However slowly a server trickles, each exchange ends by its deadline (shortened here).
TEST_F(UpdateTest, ATricklingServerMeetsTheDeadline) {
  net::test::SetTimeouts({.connectMs = 5000, .stallMs = 5000, .totalMs = 800});
  tls->SetReply("/update.cgi", Reply()
                                   .WithBody("101\nname=Velmor\nexec=setup.sh\n" + std::string(1000, '#'))
                                   .WithMode(Reply::Mode::Trickle)
                                   .WithChunkSize(1)
                                   .WithInterval(20));
  EXPECT_EQ(CheckUpdate(nullptr), 0);
  EXPECT_TRUE(win::headless::MessageBoxes().empty());
  EXPECT_NE(Debug().find("Connect failed(-1) : " + tls->Url("/update.cgi") + "\r\n"), std::string::npos)
      << Debug();
  EXPECT_NE(Debug().find("time-out"), std::string::npos) << Debug();
}

TEST_F(UpdateTest, AnUnreachableServerIsOneLogLine) {
  const std::string url = "http://127.0.0.1:" + std::to_string(net::test::UnusedPort()) + "/update.cgi";
  SetRegistry(g_RegSectionMain, "UpdateServerUrl", REG_SZ, url.c_str(), 0);
  EXPECT_EQ(CheckUpdate(nullptr), 0);
  EXPECT_TRUE(win::headless::MessageBoxes().empty());
  EXPECT_NE(Debug().find("Connect failed(-1) : " + url + "\r\n"), std::string::npos) << Debug();
}

// Old downloads go, links are removed without touching what they point to, folders stay; a
// link in the folder's place is never used.
TEST_F(UpdateTest, TheDownloadFolderIsTheUsersOwnAndItsCleaningFollowsNoLink) {
  const std::string outside = dir / "outside.txt";
  ASSERT_TRUE(vgtest::WriteFile(outside, "keep"));
  ASSERT_FALSE(DownloadFolder().empty());
  ASSERT_TRUE(vgtest::WriteFile(Folder() + "/a.bin", "a"));
  ASSERT_EQ(symlink(outside.c_str(), (Folder() + "/link").c_str()), 0);
  ASSERT_EQ(mkdir((Folder() + "/sub").c_str(), 0700), 0);
  DeleteOldDownloads();
  EXPECT_FALSE(vgtest::Exists(Folder() + "/a.bin"));
  EXPECT_FALSE(vgtest::Exists(Folder() + "/link"));
  EXPECT_TRUE(vgtest::Exists(Folder() + "/sub"));
  EXPECT_EQ(vgtest::ReadFile(outside), "keep");

  ASSERT_EQ(chmod(Folder().c_str(), 0755), 0);
  EXPECT_EQ(DownloadFolder(), Folder());
  struct stat st {};
  ASSERT_EQ(stat(Folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_EQ(rmdir((Folder() + "/sub").c_str()), 0);
  ASSERT_EQ(rmdir(Folder().c_str()), 0);
  ASSERT_EQ(symlink((dir / "tmp").c_str(), Folder().c_str()), 0);
  EXPECT_EQ(DownloadFolder(), "");
  DeleteOldDownloads();  // does nothing through the link
  EXPECT_EQ(vgtest::ReadFile(outside), "keep");
}

}  // namespace
}  // namespace apptest
