// The shell over a private settings store, with the game's dialog templates and a loopback
// information server the settings point at.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "AppFixture.h"
#include "app/Accessors.h"
#include "app/Account.h"
#include "app/StartupSettings.h"
#include "framework/base/Registry.h"
#include "support/LoopbackServer.h"

extern const char g_GameResourceScript[];

namespace apptest {

// A certificate for 127.0.0.1 and the test host names (NetTest.h), made once per program:
// making its key takes a while. "" when the openssl program made none.
inline const std::string& TestCertificateFolder() {
  struct Folder {
    std::string path;
    Folder() {
      char name[] = "/tmp/vg-net-certs-XXXXXX";
      if (mkdtemp(name) && net::test::MakeTestCertificate(name)) path = name;
    }
    ~Folder() {
      if (!path.empty()) std::filesystem::remove_all(path);
    }
  };
  static const Folder folder;
  return folder.path;
}

class NetworkTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    win::RegisterResourceScript(g_GameResourceScript);
    ResetStartupSettingsForTest();
    ResetLoginParamsForTest();
    g_LoginSucceeded = 0;
    net::test::SetTimeouts({.connectMs = 30000, .stallMs = 30000});
    const std::string base = server.Url("/info/");
    SetRegistry(g_RegSectionMain, "InfoServerUrl", REG_SZ, base.c_str(), 0);
  }
  void TearDown() override {
    server.Stop();  // ends whatever login still waits for it
    AbandonLogin();
    net::test::RecordTransfers(false);
    net::test::ResetTimeouts();
    ResetStartupSettingsForTest();
    ResetLoginParamsForTest();
    AppTest::TearDown();
  }
  // The network on and an account stored.
  void Online(const char* user = "player", const char* password = "secret") {
    g_ConnectNetwork = 1;
    ASSERT_TRUE(StoreAccount(user, password));
  }
  void ReplyToLogin(const std::string& body, int status = 200) {
    server.SetReply("/info/login.html", net::test::Reply().WithStatus(status).WithBody(body));
  }

  net::test::LoopbackServer server;
};

}  // namespace apptest
