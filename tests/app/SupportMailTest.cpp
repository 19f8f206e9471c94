// The emergency dialog's three ways out through the headless window layer, and the support
// mail's clipboard text and mail link with the clipboard and the opener recorded.
#include <string>
#include <vector>

#include "AppFixture.h"
#include "app/SupportMail.h"
#include "framework/base/DiskPath.h"
#include "framework/base/Registry.h"
#include "framework/base/Version.h"
#include "platform/text/Cp932.h"
#include "platform/win/Headless.h"

namespace apptest {
namespace {

uint32_t SafetyQuit() { return GetRegistryDword(g_RegSectionMain, "SafetyQuit"); }

// What a driver saw of the dialog, and what it does: the controls it clicks, in order.
struct Seen {
  std::string notice, caption;
  int templateId = 0;
  bool openAfterMail = false;
};
Seen g_seen;
std::vector<int> g_clicks;

void Drive(HWND dlg, int id) {
  char text[4096] = {};
  GetDlgItemTextA(dlg, IDC_EMERGENCY_TEXT, text, sizeof text);
  g_seen.notice = text;
  GetWindowTextA(dlg, text, sizeof text);
  g_seen.caption = text;
  g_seen.templateId = id;
  for (int c : g_clicks) {
    if (c == WM_CLOSE) SendMessageA(dlg, WM_CLOSE, 0, 0);
    else win::headless::Click(dlg, c);
    if (c == IDC_EMERGENCY_MAIL) g_seen.openAfterMail = IsWindow(dlg);
  }
}

class SupportMailTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    g_seen = {};
    g_clicks.clear();
    SetRegistryDword(g_RegSectionMain, "SafetyQuit", 1);
    win::headless::SetDialogDriver(&Drive);
  }
  void TearDown() override {
    win::headless::SetDialogDriver(nullptr);
    AppTest::TearDown();
  }
  static void WriteKind(int kind, const char* name, const std::string& bytes) {
    ASSERT_TRUE(vgtest::WriteFile(ToDiskSpelling(GetFilePath(kind, name)), bytes));
  }
  // The mail link every send opens: address, the description and request word as subject,
  // the instructions as body with their own line-break escapes kept.
  static std::string ExpectedMailto() {
    const std::string subject = std::string(GetFileDescription()) + ":" + text::Utf8ToCp932("サポート依頼");
    return "mailto:support@quorvaneworks.example?subject=" + win::PercentEncodeUtf8(subject) +
           "&body=%0D%0ACtrl%E3%82%AD%E3%83%BC%E3%82%92%E6%8A%BC%E3%81%97%E3%81%AA%E3%81%8C%E3%82%89%E3%80%"
           "81V%E3%82%92"
           "%E6%8A%BC%E3%81%97%E3%81%A6%E3%81%8F%E3%81%A0%E3%81%95%E3%81%84%E3%80%82%0D%0A%E5%89%8D%E5%9B%9E%"
           "E5%8B%95"
           "%E4%BD%9C%E6%99%82%E3%81%AE%E3%83%AC%E3%83%9D%E3%83%BC%E3%83%88%E3%81%8C%E8%B2%BC%E3%82%8A%E4%BB%"
           "98%E3%81%91"
           "%E3%82%89%E3%82%8C%E3%81%BE%E3%81%99%E3%80%82%0D%0A";
  }
};

// Start, quit (button, close box) and the mail that leaves the dialog open.
TEST_F(SupportMailTest, TheDialogsWaysOutAndWhatEachLeavesBehind) {
  struct Case {
    const char* name;
    std::vector<int> clicks;
    int result;
    uint32_t safetyQuit;
    size_t mails;
  };
  const Case cases[] = {
      {"start", {IDOK}, 1, 0, 0},
      {"quit button", {IDCANCEL}, 2, 1, 0},
      {"close box", {WM_CLOSE}, 2, 1, 0},
      {"mail, then start", {IDC_EMERGENCY_MAIL, IDOK}, 1, 0, 1},
      {"mail, then quit", {IDC_EMERGENCY_MAIL, IDCANCEL}, 2, 1, 1},
  };
  WriteKind(4, "emergency.txt", text::Utf8ToCp932("前回は正しく終了しませんでした。\r\n"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetRegistryDword(g_RegSectionMain, "SafetyQuit", 1);
    win::headless::Install();
    win::headless::SetDialogDriver(&Drive);
    g_seen = {};
    g_clicks = c.clicks;
    EXPECT_EQ(ShowEmergencyDialog(), c.result);
    EXPECT_EQ(SafetyQuit(), c.safetyQuit);
    EXPECT_EQ(g_seen.templateId, IDD_EMERGENCY);
    EXPECT_EQ(text::Cp932ToUtf8(g_seen.caption), "お知らせ");
    EXPECT_EQ(text::Cp932ToUtf8(g_seen.notice), "前回は正しく終了しませんでした。\r\n");
    EXPECT_EQ(win::headless::OpenedUris().size(), c.mails);
    if (c.mails) {
      EXPECT_TRUE(g_seen.openAfterMail);
    }
  }
}

TEST_F(SupportMailTest, WithoutANoticeFileTheTextStaysEmptyAndTheNoticeCannotBeEdited) {
  g_clicks = {IDOK};
  EXPECT_EQ(ShowEmergencyDialog(), 1);
  EXPECT_EQ(g_seen.notice, "");

  WriteKind(4, "emergency.txt", "notice");
  win::headless::SetDialogDriver([](HWND dlg, int) {
    win::headless::TypeText(dlg, IDC_EMERGENCY_TEXT, "typed");
    char text[64] = {};
    GetDlgItemTextA(dlg, IDC_EMERGENCY_TEXT, text, sizeof text);
    g_seen.notice = text;
    win::headless::Click(dlg, IDOK);
  });
  EXPECT_EQ(ShowEmergencyDialog(), 1);
  EXPECT_EQ(g_seen.notice, "notice");
}

// The clipboard holds the log's bytes directly followed by the template's, or the log alone,
// or nothing; the mail opens in every case.
TEST_F(SupportMailTest, TheClipboardCarriesTheLogAndTheTemplateAndTheMailAlwaysOpens) {
  struct Case {
    const char* name;
    const char* log;        // null: no log file
    const char* template_;  // null: no "support.txt"
    std::string clipboard;  // UTF-8
  };
  const Case cases[] = {
      {"log and template", "ログ 1\r\nlast line\r\n", "お名前:\r\n", "ログ 1\r\nlast line\r\nお名前:\r\n"},
      {"log alone", "ログ 1\r\n", nullptr, "ログ 1\r\n"},
      {"no log", nullptr, "お名前:\r\n", ""},
      {"empty log", "", "tmpl", "tmpl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    win::headless::Install();
    win::headless::SetClipboardUtf8("left over from before");
    const std::string log = ToDiskSpelling(GetFilePath(5, "velmor_g.log"));
    const std::string tmpl = ToDiskSpelling(GetFilePath(4, "support.txt"));
    std::remove(log.c_str());
    std::remove(tmpl.c_str());
    if (c.log) WriteKind(5, "velmor_g.log", text::Utf8ToCp932(c.log));
    if (c.template_) WriteKind(4, "support.txt", text::Utf8ToCp932(c.template_));
    SendSupportMail(nullptr);
    EXPECT_EQ(win::headless::ClipboardUtf8(), c.clipboard);
    EXPECT_EQ(win::headless::OpenedUris(), std::vector<std::string>{ExpectedMailto()});
  }
}

TEST_F(SupportMailTest, FolderNamesInTheLogReachTheClipboardAsTheSystemSpellsThem) {
  // The log names the game's folder in the system's own bytes, which code page 932 cannot
  // spell here; the rest of the log is code page 932.
  const std::string folder = dir / "zoë/문서";
  sys::SetExePathOverride(folder + "/velmor_g");
  win::headless::Install();
  WriteKind(5, "velmor_g.log", "Path: " + folder + "/velmor_g\r\n" + text::Utf8ToCp932("ログ\r\n"));
  SendSupportMail(nullptr);
  EXPECT_EQ(win::headless::ClipboardUtf8(), "Path: " + folder + "/velmor_g\r\nログ\r\n");
}

}  // namespace
}  // namespace apptest
