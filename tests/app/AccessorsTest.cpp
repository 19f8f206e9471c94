// The settings getters, the reduction divisor, the filter levels and their sampler states on
// the recording device, the shader tests, the login parameters and the About dialog.
#include "AppFixture.h"
#include "app/About.h"
#include "app/Accessors.h"
#include "app/StartupSettings.h"
#include "platform/text/Cp932.h"
#include "framework/base/Version.h"
#include "framework/d3d/D3DApplication.h"
#include "platform/gfx/GfxBackend.h"
#include "platform/gfx/GfxTestUtil.h"
#include "resources/UiText.h"

namespace apptest {
namespace {

// The settings, login parameters, device object and backend are globals, so the fixture resets
// them on both sides of a test. MakeDevice has to run before Sampler, which reads through
// g_pD3DApp and its device.
class AccessorsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ResetStartupSettingsForTest();
    ResetLoginParamsForTest();
  }
  void TearDown() override {
    // The device object is released while the backend it was made on is still selected; the switch
    // back to OpenGL comes after.
    if (g_pD3DApp) g_pD3DApp->Release();
    g_pD3DApp = nullptr;
    gfx::SetBackend(gfx::Backend::OpenGL);
    gfx::ResetRecording();
    ResetLoginParamsForTest();
    ResetStartupSettingsForTest();
    AppTest::TearDown();
  }
  void MakeDevice() {
    gfx::SetBackend(gfx::Backend::Recording);
    gfx::ResetRecording();
    ASSERT_TRUE(D3D_CreateApplication());
    D3DPRESENT_PARAMETERS p = gfxtest::Params(64, 64);
    ASSERT_EQ(g_pD3DApp->SetDevice(nullptr, &p, 0, D3DDEVTYPE_HAL, 0x44), S_OK);
  }
  DWORD Sampler(uint32_t stage, D3DSAMPLERSTATETYPE type) {
    DWORD v = 0;
    g_pD3DApp->pDevice->GetSamplerState(stage, type, &v);
    return v;
  }
};

// Neighbouring settings get different values, 2 and 3 for the filters, 1 and 2 for the reductions,
// so a getter that reads its neighbour's setting fails.
TEST_F(AccessorsTest, GettersReturnTheirSettings) {
  g_ConnectNetwork = 1;
  g_ShowFps = 1;
  g_TextureFilterMin = 2;
  g_TextureFilterMag = 3;
  g_FieldReduce = 1;
  g_CharReduce = 2;
  g_ReflectLevel = 0;
  g_BumpEnable = 0;
  g_ShadowEnable = 0;
  g_GlareEnable = 0;
  EXPECT_EQ(GetConnectNetwork(), 1);
  EXPECT_EQ(GetShowFps(), 1);
  EXPECT_EQ(GetTextureFilterMin(), 2);
  EXPECT_EQ(GetTextureFilterMag(), 3);
  EXPECT_EQ(GetFieldReduce(), 1);
  EXPECT_EQ(GetCharReduce(), 2);
  EXPECT_EQ(GetReflectLevel(), 0);
  EXPECT_EQ(GetBumpEnable(), 0);
  EXPECT_EQ(GetShadowEnable(), 0);
  EXPECT_EQ(GetGlareEnable(), 0);
}

TEST_F(AccessorsTest, TheReductionDivisorIsAPowerOfTwoAndNeverZero) {
  // The divisor is 2 to the power of the level, with the level held between 0 and 15: 3 gives 8,
  // -1 gives 1 and 40 gives 32768. The two int limits check that no level reaches the shift
  // unclamped.
  const std::vector<std::pair<int, int>> cases = {{0, 1}, {1, 2}, {2, 4}, {3, 8}, {-1, 1}, {-1000, 1}, {15, 32768},
                                                  {40, 32768}, {INT32_MIN, 1}, {INT32_MAX, 32768}};
  for (const auto& [level, want] : cases) EXPECT_EQ(ReduceDivisor(level), want) << level;
}

TEST_F(AccessorsTest, FilterLevelsBecomeFilterTypesAndAnisotropy) {
  struct Case {
    uint32_t level;
    D3DTEXTUREFILTERTYPE type;
    int max;
  };
  // From level 2 on the anisotropy is 2 to the power of level - 1, capped at 16: level 3 gives 4,
  // levels 5 and 6 both give 16. The largest unsigned value must not be taken for a negative
  // level.
  for (const Case& c : {Case{0, D3DTEXF_POINT, 1}, Case{1, D3DTEXF_LINEAR, 1}, Case{2, D3DTEXF_ANISOTROPIC, 2},
                        Case{3, D3DTEXF_ANISOTROPIC, 4}, Case{4, D3DTEXF_ANISOTROPIC, 8},
                        Case{5, D3DTEXF_ANISOTROPIC, 16}, Case{6, D3DTEXF_ANISOTROPIC, 16},
                        Case{0xFFFFFFFFu, D3DTEXF_ANISOTROPIC, 16}}) {
    // Starts at a value no level yields, so the function must write it for point and linear
    // filtering too.
    int max = -1;
    EXPECT_EQ(GetTextureFilterType(c.level, &max), c.type) << c.level;
    EXPECT_EQ(max, c.max) << c.level;
  }
}

TEST_F(AccessorsTest, SamplerFiltersAreSetOnEveryStageOfTheRange) {
  MakeDevice();
  // Stages 1 to 3 inclusive, minification level 1 and magnification level 3. Level 1 asks for
  // anisotropy 1 and level 3 for 4, so each stage ends with 4.
  SetSamplerFilters(1, 3, 1, 3);
  for (uint32_t stage = 1; stage <= 3; ++stage) {
    EXPECT_EQ(Sampler(stage, D3DSAMP_MINFILTER), static_cast<DWORD>(D3DTEXF_LINEAR)) << stage;
    EXPECT_EQ(Sampler(stage, D3DSAMP_MAGFILTER), static_cast<DWORD>(D3DTEXF_ANISOTROPIC)) << stage;
    EXPECT_EQ(Sampler(stage, D3DSAMP_MAXANISOTROPY), 4u) << stage;
  }
  // Stages outside the range keep the device's defaults.
  EXPECT_EQ(Sampler(0, D3DSAMP_MINFILTER), static_cast<DWORD>(D3DTEXF_POINT));
  EXPECT_EQ(Sampler(4, D3DSAMP_MAXANISOTROPY), 1u);
  // The larger anisotropy of the two wins.
  SetSamplerFilters(0, 0, 5, 2);
  // Level 5 asks for 16 and level 2 for 2.
  EXPECT_EQ(Sampler(0, D3DSAMP_MAXANISOTROPY), 16u);
}

TEST_F(AccessorsTest, ShaderTestsNeedTheSettingAndVersionTwo) {
  EXPECT_FALSE(CanUseVertexShader20());  // no device object
  // The tests read just the caps, so a bare object without a device is enough.
  g_pD3DApp = new D3DApplication();
  struct Case {
    int enable;
    DWORD vs, ps;
    bool wantVs, wantPs;
  };
  // The low word holds the shader version: 0x0200 is 2.0, 0x0101 is 1.1 and 0x0104 is 1.4. The
  // second case has version 3.0 but the setting off; the last two show that vertex and pixel
  // shaders are judged separately.
  for (const Case& c : {Case{1, 0xFFFE0200u, 0xFFFF0200u, true, true}, Case{0, 0xFFFE0300u, 0xFFFF0300u, false, false},
                        Case{1, 0xFFFE0101u, 0xFFFF0300u, false, true}, Case{1, 0xFFFE0300u, 0xFFFF0104u, true, false}}) {
    g_ShaderEnable = c.enable;
    g_pD3DApp->caps.VertexShaderVersion = c.vs;
    g_pD3DApp->caps.PixelShaderVersion = c.ps;
    EXPECT_EQ(CanUseVertexShader20(), c.wantVs) << std::hex << c.vs;
    EXPECT_EQ(CanUsePixelShader20(), c.wantPs) << std::hex << c.ps;
  }
  // Made with new here, so it is deleted here; the null pointer keeps TearDown from releasing it
  // again.
  delete g_pD3DApp;
  g_pD3DApp = nullptr;
}

TEST_F(AccessorsTest, LoginParametersAreFoundByKeyIgnoringCaseAndContinuedWithNull) {
  LoginParams() = {{"nickname", "first"}, {"level", "3"}, {"NICKNAME", "second"}};
  ASSERT_NE(_GetLoginParam("nickname"), nullptr);
  // Asking with a key restarts the search, so the second request gives "first" again rather than
  // "second".
  EXPECT_STREQ(_GetLoginParam("nickname"), "first");
  EXPECT_STREQ(_GetLoginParam(nullptr), "second");
  // After the last match the search stays at its end, however often it is continued.
  EXPECT_EQ(_GetLoginParam(nullptr), nullptr);
  EXPECT_EQ(_GetLoginParam(nullptr), nullptr);
  // A new key starts over.
  EXPECT_STREQ(_GetLoginParam("LEVEL"), "3");
  EXPECT_EQ(_GetLoginParam("missing"), nullptr);
}

// Depends on the reset in SetUp, because the search remembers its key between calls.
TEST_F(AccessorsTest, ANullKeyBeforeAnyKeySearchesTheEmptyKey) {
  LoginParams() = {{"a", "1"}, {"", "empty"}};
  EXPECT_STREQ(_GetLoginParam(nullptr), "empty");
  EXPECT_EQ(_GetLoginParam(nullptr), nullptr);
}

TEST_F(AccessorsTest, TheAboutTextIsTheVersionTextWithTheLoginLineOnlyAfterALogin) {
  EXPECT_EQ(BuildAboutText(), GetAboutText(true));
  char line[256];
  // The "%s" in the nickname checks that it is inserted as data: a second formatting pass would
  // consume it.
  std::snprintf(line, sizeof line, g_TextLoggedInAs, "Mio%s");
  LoginParams() = {{"nickname", "Mio%s"}};
  EXPECT_EQ(BuildAboutText(), std::string(GetAboutText(true)) + line);
  EXPECT_NE(BuildAboutText().find("'Mio%s'"), std::string::npos);
}

// A long nickname fills the dialog's 4096-byte text up to a character boundary; the half of
// a double-byte character never ends it.
TEST_F(AccessorsTest, ALongLoginLineIsCutBetweenCharactersAtTheDialogsLimit) {
  const std::string version = GetAboutText(true);
  // The extra "x" shifts the two-byte characters by one byte, so in one of the two runs the limit
  // falls inside a character.
  for (const std::string lead : {"", "x"}) {
    std::string nickname = lead;
    // 6000 bytes, more than the whole text may hold.
    for (int i = 0; i < 3000; ++i) nickname += "\x82\xA0";  // "あ"
    LoginParams() = {{"nickname", nickname}};
    const std::string about = BuildAboutText();
    // "\n'" and the lead come before the two-byte characters.
    const size_t before = version.size() + 2 + lead.size();
    // 4095 bytes remain beside the terminator. With 100 bytes before the characters, 3995 are
    // left, which is odd, so the text ends at 4094; with 101 before, 3994 fit and it reaches 4095.
    const size_t want = 4095 - (4095 - before) % 2;
    SCOPED_TRACE(want);
    EXPECT_EQ(about.size(), want);
    // The 2 stands for the line break and opening quote. The closing quote is cut off with the
    // rest of the name.
    EXPECT_EQ(about, version + "\n'" + nickname.substr(0, want - version.size() - 2));
  }
}

// The UI table's about format is the one the version text is built with.
TEST_F(AccessorsTest, TheAboutTextFollowsTheUiTablesFormat) {
  SetVersionBlockSource([](const std::string&, std::vector<uint8_t>& block) {
    block = BuildVersionBlock(MakeVersionResource(1, 2, 3, 0));
    return true;
  });
  // The version data is cached, so the cache must be dropped after the source changes, both here
  // and when the source is restored below.
  ResetVersionCacheForTest();
  std::string copyright;
  for (const auto& t : BuiltInVersionResource().texts)
    if (t.name == "LegalCopyright") copyright = t.value;
  char want[1024];
  // The third version number appears as a letter: 3 becomes 'c'.
  std::snprintf(want, sizeof want, g_TextAboutFormat, GetFileDescription(), 1, 2, 'c', "\r\n", copyright.c_str());
  EXPECT_EQ(BuildAboutText(), want);
  SetVersionBlockSource(nullptr);
  ResetVersionCacheForTest();
}

TEST_F(AccessorsTest, TheAboutDialogShowsTheTextAndEndsWithOk) {
  OpenWindow();
  RegisterAboutDialog();
  LoginParams() = {{"nickname", "Mio"}};
  // Static, so that the driver lambda can fill them without a capture.
  static std::string s_shown;
  static std::string s_caption;
  static bool s_controls = false;
  // Installed before the dialog opens, because DialogBoxParamA is modal and returns after the
  // driver has clicked OK. The texts are therefore read inside the driver, while the controls
  // exist.
  win::headless::SetDialogDriver([](HWND dlg, int id) {
    char text[4096] = {};
    GetDlgItemTextA(dlg, IDC_ABOUT_TEXT, text, sizeof text);
    s_shown = std::to_string(id) + ":" + text;
    GetWindowTextA(dlg, text, sizeof text);
    s_caption = text;
    s_controls = GetDlgItem(dlg, IDOK) && GetDlgItem(dlg, 1228);  // OK and the icon's place
    win::headless::Click(dlg, IDOK);
  });
  const INT_PTR r = DialogBoxParamA(g_hInstance, MAKEINTRESOURCEA(105), g_hWnd, &AboutDlgProc, 0);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(s_shown, "105:" + BuildAboutText());
  // The window text is CP932 and the literal here is UTF-8, so it is converted before comparing.
  EXPECT_EQ(text::Cp932ToUtf8(s_caption.c_str()), "バージョン情報");
  EXPECT_TRUE(s_controls);
  // The driver is global, and left installed it would also serve dialogs of later tests.
  win::headless::SetDialogDriver(nullptr);
}

TEST_F(AccessorsTest, TheAboutMenuCommandOpensTheDialogInDialogMode) {
  OpenWindow();
  RegisterAboutDialog();
  g_Shell.AboutDlgProc = &AboutDlgProc;
  // Recorded in the same call list as the dialog itself, which is what makes the order testable.
  g_Shell.SetDialogMode = [](int e) { Call("SetDialogMode " + std::to_string(e)); };
  win::headless::SetDialogDriver([](HWND dlg, int) {
    Call("dialog");
    // Closes through the cancel command, the other way out besides the OK click of the previous
    // test.
    SendMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
  });
  Send(WM_COMMAND, IDM_ABOUT);
  std::vector<std::string> seen;
  // Other recorded calls are filtered out, so the check covers just the order: dialog mode on, the
  // dialog, dialog mode off, then the poll.
  for (const auto& c : g_calls)
    if (c.rfind("SetDialogMode", 0) == 0 || c == "dialog" || c.rfind("Poll", 0) == 0) seen.push_back(c);
  EXPECT_EQ(seen, (std::vector<std::string>{"SetDialogMode 1", "dialog", "SetDialogMode 0", "Poll 7"}));
  EXPECT_EQ(win::headless::DialogsShown(), std::vector<int>{105});
  win::headless::SetDialogDriver(nullptr);
}

}  // namespace
}  // namespace apptest
