// The stored account, the information queries and replies, and the login thread.
#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <optional>

#include "NetworkFixture.h"
#include "app/InfoQuery.h"
#include "app/Servers.h"
#include "framework/base/FilePath.h"
#include "framework/base/Internet.h"
#include "framework/base/Version.h"
#include "framework/base/ZStream.h"
#include "platform/registry/RegStore.h"
#include "support/StalledLookup.h"

namespace apptest {
namespace {

std::string Unpack(const std::vector<uint8_t>& block) {
  uint32_t size = 0;
  void* data = ZDecompress(block.data(), static_cast<uint32_t>(block.size()), nullptr, &size);
  if (!data) return "(does not unpack)";
  std::string text(static_cast<const char*>(data), size);
  FreeFileData(data);
  return text;
}

using AccountTest = NetworkTest;

TEST_F(AccountTest, TheAccountRoundTripsThroughTheSettings) {
  struct Case {
    std::string user, password, text;
  } cases[] = {
      {"player", "secret", "username=player&password=secret"},
      {"a&b=c", "p%zz+q", "username=a%26b%3Dc&password=p%25zz%2Bq"},
      {"\x82\xA0\x82\xA2", " ", "username=%82%A0%82%A2&password=%20"},
      {"", "", "username=&password="},  // still an account: the login runs with it
  };
  for (const auto& c : cases) {
    g_LoginSucceeded = 1;
    ASSERT_TRUE(StoreAccount(c.user, c.password)) << c.user;
    EXPECT_EQ(g_LoginSucceeded, 0) << "storing resets the login";
    // The block keeps the text with its terminator.
    EXPECT_EQ(Unpack(g_UserAccount), c.text + std::string(1, '\0')) << c.user;
    // What start-up reads back is the same block, and it shows the same account.
    g_UserAccount.clear();
    ReadUserAccount();
    std::string user, password;
    ASSERT_TRUE(ReadAccount(&user, &password)) << c.user;
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(password, c.password);
  }
  // Only the owner may read the settings that hold it.
  struct stat st {};
  ASSERT_EQ(stat(reg::StorePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ClearAccount();
  EXPECT_TRUE(g_UserAccount.empty());
  EXPECT_EQ(GetRegistrySize(g_RegSectionMain, "UserAccount", nullptr), 0u);
  std::string user = "x", password = "y";
  EXPECT_FALSE(ReadAccount(&user, &password));
  EXPECT_EQ(user + password, "");
}

TEST_F(AccountTest, FieldsAreCutOnCharacterBoundaries) {
  const std::string longUser =
      std::string(78, 'a') + "\x82\xA0";  // 80 bytes: the last character does not fit
  EXPECT_EQ(MakeAccountText(longUser, std::string(100, 'p')),
            "username=" + std::string(78, 'a') + "&password=" + std::string(kAccountFieldBytes, 'p'));
}

TEST_F(AccountTest, DamagedOrForeignBlocksShowNoAccount) {
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    bool found;
    std::string user, password;
  } cases[] = {
      {"not a block", {1, 2, 3}, false, "", ""},
      {"no user name", {}, false, "", ""},
      {"user name only", {}, true, "me", ""},
  };
  auto pack = [](const std::string& text) {
    uint32_t size = 0;
    void* b = ZCompress(6, text.c_str(), static_cast<uint32_t>(text.size() + 1), &size);
    std::vector<uint8_t> v(static_cast<uint8_t*>(b), static_cast<uint8_t*>(b) + size);
    FreeFileData(b);
    return v;
  };
  cases[1].block = pack("password=only");
  cases[2].block = pack("username=me");
  for (const auto& c : cases) {
    g_UserAccount = c.block;
    std::string user, password;
    EXPECT_EQ(ReadAccount(&user, &password), c.found) << c.name;
    EXPECT_EQ(user, c.user) << c.name;
    EXPECT_EQ(password, c.password) << c.name;
  }
}

TEST_F(AccountTest, TheQueryNamesTheProductVersionAndAccount) {
  SetVersionBlockSource([](const std::string&, std::vector<uint8_t>& block) {
    block = BuildVersionBlock(MakeVersionResource(0, 3, 0, 0));
    return true;
  });
  ResetVersionCacheForTest();
  EXPECT_EQ(MakeInfoQuery(), "product=velmor_g&type=trial&major=0&minor=3&revision=0");

  // A long account: its Base64 has line breaks, which travel as %0D%0A.
  ASSERT_TRUE(
      StoreAccount(std::string(79, 'u'), "\xFF\xFE\x82\xA0 long password with many characters ....."));
  const std::string query = MakeInfoQuery();
  const std::string head = "product=velmor_g&type=trial&major=0&minor=3&revision=0&account=";
  ASSERT_EQ(query.rfind(head, 0), 0u) << query;
  EXPECT_EQ(query.substr(head.size()),
            Base64UrlEncode(g_UserAccount.data() + ZF_HEADER_SIZE, g_UserAccount.size() - ZF_HEADER_SIZE));
  EXPECT_EQ(query.find_first_of("\r\n+/"), std::string::npos);
  SetVersionBlockSource(nullptr);
  ResetVersionCacheForTest();
}

TEST_F(AccountTest, RepliesParse) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* text;
    int code;
    std::string message;
    Pairs pairs;
  } cases[] = {
      {"100 OK\nnickname=abc\n", 100, "OK", {{"nickname", "abc"}}},
      {"100 OK\r\nnickname=abc\r\n", 100, "OK\r", {{"nickname", "abc\r"}}},
      {"", -1, "", {}},
      {"   ", -1, "", {}},
      {"200", 200, "", {}},
      {"300\nk=v", 300, "", {{"k", "v"}}},
      {"500 server busy, try later", 500, "server busy, try later", {}},
      {"100 OK\n\nnickname=abc\n", 100, "OK", {{"\nnickname", "abc"}}},  // an empty line joins the key
      {"100 OK\nempty=\nnext=2", 100, "OK", {{"empty", ""}, {"next", "2"}}},
      {"100 OK\na=b=c\nkey-without-value", 100, "OK", {{"a", "b=c"}}},
      {"abc OK", 0, "OK", {}},
      // A code beyond 32 bits saturates: it never wraps into -1 ("no reply") or another code.
      {"4294967295 big\nk=v", INT_MAX, "big", {{"k", "v"}}},
      {"-99999999999 small", INT_MIN, "small", {}},
      // Line ends before the code are skipped as white space before a number.
      {"\n100 OK\nnickname=abc", 100, "OK", {{"nickname", "abc"}}},
      {"\r\n\n100 OK\r\nk=v", 100, "OK\r", {{"k", "v"}}},
      {" \t401 wrong password\n", 401, "wrong password", {}},
      {"\r\n 100 OK", 100, "OK", {}},
  };
  for (const auto& c : cases) {
    InfoReply r;
    EXPECT_EQ(ParseInfoReply(c.text, &r), c.code) << c.text;
    EXPECT_EQ(r.message, c.message) << c.text;
    EXPECT_EQ(r.pairs, c.pairs) << c.text;
  }
  // At most 128 pairs are taken.
  std::string many = "100 OK\n";
  for (int i = 0; i < 200; ++i) many += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  InfoReply r;
  EXPECT_EQ(ParseInfoReply(many, &r), 100);
  ASSERT_EQ(r.pairs.size(), kMaxInfoPairs);
  EXPECT_EQ(r.pairs.back(), (std::pair<std::string, std::string>{"k127", "127"}));
}

TEST_F(AccountTest, PagesAreFetchedWholeFromTheInformationServer) {
  std::string reply;
  // Without the network, or without an account, nothing is asked.
  EXPECT_FALSE(FetchInfoPage("../login.html", "", &reply));
  g_ConnectNetwork = 1;
  EXPECT_FALSE(FetchInfoPage("../login.html", "", &reply));
  EXPECT_TRUE(server.Requests().empty());

  Online();
  const std::string big = "100 OK\n" + std::string(10000, 'x');
  ReplyToLogin(big);
  ASSERT_TRUE(FetchInfoPage("../login.html", "extra=1", &reply));
  EXPECT_EQ(reply, big);
  ASSERT_EQ(server.Requests().size(), 1u);
  const std::string target = server.Requests()[0].target;
  EXPECT_EQ(target.rfind("/info/login.html?product=velmor_g&type=trial&major=", 0), 0u) << target;
  EXPECT_EQ(target.find("account="), std::string::npos) << "a plain http server gets no account: " << target;
  EXPECT_EQ(target.substr(target.size() - 8), "&extra=1");

  // An error page, a reply too long to be one, and a dropped connection are no replies; the
  // log names the page but never the query that carries the account.
  struct Case {
    net::test::Reply reply;
  } failures[] = {{net::test::Reply().WithStatus(404).WithBody("gone")},
                  {net::test::Reply().WithBody(std::string(kMaxInfoReply + 1, 'y'))},
                  {net::test::Reply().WithMode(net::test::Reply::Mode::DropBeforeReply)}};
  for (const auto& c : failures) {
    server.SetReply("/info/login.html", c.reply);
    Debug().clear();
    EXPECT_FALSE(FetchInfoPage("../login.html", "", &reply));
    EXPECT_EQ(reply, "");
    EXPECT_NE(Debug().find("FetchInfoPage: ../login.html"), std::string::npos) << Debug();
    EXPECT_EQ(Debug().find("account="), std::string::npos) << Debug();
    EXPECT_EQ(Debug().find("username"), std::string::npos) << Debug();
  }
}

TEST_F(AccountTest, TheBuiltInServersAreHttpsAndAStoredAddressIsUsedAsItIs) {
  DeleteRegistry(g_RegSectionMain, "InfoServerUrl");
  EXPECT_EQ(GetInfoServerUrl(), kDefaultInfoServerUrl);
  EXPECT_EQ(GetUpdateServerUrl(), kDefaultUpdateServerUrl);
  EXPECT_EQ(GetInfoServerUrl().rfind("https://", 0), 0u) << GetInfoServerUrl();
  EXPECT_EQ(GetUpdateServerUrl().rfind("https://", 0), 0u) << GetUpdateServerUrl();
  // A mirror's address, plain http or not, stays as it is stored.
  SetRegistry(g_RegSectionMain, "InfoServerUrl", REG_SZ, "http://mirror.test/info", 0);
  SetRegistry(g_RegSectionMain, "UpdateServerUrl", REG_SZ, "http://mirror.test/u.cgi", 0);
  EXPECT_EQ(GetInfoServerUrl(), "http://mirror.test/info/");
  EXPECT_EQ(GetUpdateServerUrl(), "http://mirror.test/u.cgi");
}

// The account (the player's name and password, only packed) goes along only to an https
// address: any other server gets the request without it and the log says so once; a local
// news page keeps the whole query.
TEST_F(AccountTest, TheAccountGoesOnlyToAnHttpsServer) {
  const std::string certs = TestCertificateFolder();
  ASSERT_FALSE(certs.empty()) << "the openssl program made no certificate";
  net::test::LoopbackServer tls(certs + "/cert.pem", certs + "/key.pem");
  net::test::SetTrustedCaFile(certs + "/cert.pem");
  Online();
  const std::string account = "&account=" + Base64UrlEncode(g_UserAccount.data() + ZF_HEADER_SIZE,
                                                            g_UserAccount.size() - ZF_HEADER_SIZE);
  const std::string line =
      "FetchInfoPage: ../login.html: the server's address is not https; the account is not sent";
  struct Case {
    const char* name;
    net::test::LoopbackServer* server;
    bool withAccount;
  } cases[] = {{"https", &tls, true}, {"plain http", &server, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Debug().clear();
    SetRegistry(g_RegSectionMain, "InfoServerUrl", REG_SZ, c.server->Url("/info/").c_str(), 0);
    c.server->SetReply("/info/login.html", net::test::Reply().WithBody("100 OK\nnickname=abc\n"));
    const size_t before = c.server->Requests().size();
    std::string reply;
    ASSERT_TRUE(FetchInfoPage("../login.html", "", &reply)) << Debug();
    EXPECT_EQ(reply, "100 OK\nnickname=abc\n") << "the login still runs";
    ASSERT_EQ(c.server->Requests().size(), before + 1);
    const std::string target = c.server->Requests().back().target;
    EXPECT_EQ(target,
              "/info/login.html?" + MakeInfoQuery(std::vector<uint8_t>{}) + (c.withAccount ? account : ""));
    const size_t at = Debug().find(line);
    EXPECT_EQ(at != std::string::npos, !c.withAccount) << Debug();
    if (at != std::string::npos) EXPECT_EQ(Debug().find(line, at + 1), std::string::npos) << "one line";
    EXPECT_EQ(Debug().find("account="), std::string::npos) << Debug();
  }
  // The news page's address follows the same rule; a local file keeps the whole query.
  struct Address {
    const char* url;
    bool withAccount;
  } addresses[] = {{"https://info.test/", true},
                   {"HTTPS://info.test/", true},
                   {"http://info.test/", false},
                   {"httpx://info.test/", false},
                   {"file:///home/player/doc/index.html", true}};
  for (const auto& a : addresses) {
    Debug().clear();
    EXPECT_EQ(MakeInfoQueryFor(a.url, g_UserAccount, "News page"),
              MakeInfoQuery(std::vector<uint8_t>{}) + (a.withAccount ? account : ""))
        << a.url;
    EXPECT_EQ(Debug().find("News page: the server's address is not https; the account is not sent") !=
                  std::string::npos,
              !a.withAccount)
        << a.url << Debug();
  }
  // Without an account there is nothing to leave out.
  Debug().clear();
  EXPECT_EQ(MakeInfoQueryFor("http://info.test/", {}, "News page"), MakeInfoQuery(std::vector<uint8_t>{}));
  EXPECT_EQ(Debug(), "");
  net::test::SetTrustedCaFile("");
}

TEST_F(AccountTest, TheLoginPublishesItsResultOnTheCollectingThread) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool fetched;
    int succeeded;
    const char* nickname;
  } cases[] = {
      {"accepted", 200, "100 welcome\nnickname=abc\n", true, 1, "abc"},
      {"refused", 200, "401 wrong password\nnickname=guest\n", true, 0, "guest"},
      {"server error", 500, "oops", false, 0, "earlier"},
      // A refusal with an error status in the server's own words is its reply.
      {"refused with its status", 401, "401 wrong password\nnickname=guest\n", true, 0, "guest"},
      {"after a blank line", 200, "\n100 welcome\nnickname=abc\n", true, 1, "abc"},
  };
  for (const auto& c : cases) {
    Online();
    LoginParams() = {{"nickname", "earlier"}};
    ReplyToLogin(c.body, c.status);
    ASSERT_TRUE(StartLogin(nullptr)) << c.name;
    std::optional<LoginResult> result;
    while (!(result = CollectLogin(1000))) {
    }
    EXPECT_EQ(result->fetched, c.fetched) << c.name;
    EXPECT_EQ(g_LoginSucceeded, c.succeeded) << c.name;
    ASSERT_NE(_GetLoginParam("nickname"), nullptr) << c.name;
    EXPECT_STREQ(_GetLoginParam("nickname"), c.nickname) << c.name;
    EXPECT_FALSE(IsLoginRunning());
    EXPECT_FALSE(CollectLogin(0)) << "collected once";
  }
}

// A server that trickles its reply never stalls; the login still ends by its deadline
// (shortened here) without a reply.
TEST_F(AccountTest, ATricklingServerEndsTheLoginByItsDeadline) {
  net::test::SetTimeouts({.connectMs = 5000, .stallMs = 5000, .totalMs = 800});
  Online();
  server.SetReply("/info/login.html", net::test::Reply()
                                          .WithBody("100 welcome\nnickname=" + std::string(1000, 'a') + "\n")
                                          .WithMode(net::test::Reply::Mode::Trickle)
                                          .WithChunkSize(1)
                                          .WithInterval(20));
  ASSERT_TRUE(StartLogin(nullptr));
  std::optional<LoginResult> result;
  while (!(result = CollectLogin(1000))) {
  }
  EXPECT_FALSE(result->fetched);
  EXPECT_EQ(g_LoginSucceeded, 0);
  EXPECT_NE(Debug().find("FetchInfoPage: ../login.html: the exchange took too long (time-out)"),
            std::string::npos)
      << Debug();
}

// The login thread joined at exit never waits on a name look-up that does not answer: the quit
// ends its request at once.
TEST_F(AccountTest, AtTheQuitALoginInANameLookUpIsJoinedAtOnce) {
  Online();
  const std::string info = std::string("https://info") + vgtest::kStalledDomain + "/info/";
  SetRegistry(g_RegSectionMain, "InfoServerUrl", REG_SZ, info.c_str(), 0);
  std::atomic<bool> quit{false};
  net::SetQuitFlag(&quit);
  ASSERT_TRUE(vgtest::WaitUntil([] { return vgtest::StalledLookups() == 0; }));
  ASSERT_TRUE(StartLogin(nullptr));
  ASSERT_TRUE(vgtest::WaitUntil([] { return vgtest::StalledLookups() > 0; }));
  quit = true;
  AbandonLogin();  // as the exit does
  EXPECT_GT(vgtest::StalledLookups(), 0) << "the exit waited for the name server";
  EXPECT_FALSE(IsLoginRunning());
  vgtest::EndStalledLookups();
  net::SetQuitFlag(nullptr);
}

TEST_F(AccountTest, ASecondLoginIsRefusedWhileOneRuns) {
  Online();
  server.SetReply("/info/login.html", net::test::Reply().WithMode(net::test::Reply::Mode::Stall));
  HWND page = OpenWindow(false);
  ASSERT_TRUE(StartLogin(page));
  EXPECT_FALSE(StartLogin(page));
  EXPECT_FALSE(StartLogin(nullptr));
  EXPECT_TRUE(IsLoginRunning());
  EXPECT_FALSE(CollectLogin(0));  // still waiting for the server
  server.Stop();                  // the server goes away: the login ends without a reply
  std::optional<LoginResult> result;
  while (!(result = CollectLogin(1000))) {
  }
  EXPECT_FALSE(result->fetched);
  // The page heard of the end through its queue.
  MSG msg{};
  EXPECT_TRUE(PeekMessageA(&msg, page, WM_LOGIN_DONE, WM_LOGIN_DONE, PM_REMOVE));
  EXPECT_TRUE(StartLogin(nullptr)) << "a new login may start now";
  while (!CollectLogin(1000)) {
  }
}

}  // namespace
}  // namespace apptest
