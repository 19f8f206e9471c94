// Rows for what the random player found in the game.
#include <gmodule.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/win/Gtk.h"
#include "support/FreshProcess.h"

namespace {

// The launcher stayed at "loading" for good when the pointer came over it (a tooltip's window:
// GTK looked up its type through GModule) while WebKit's module was being loaded on a worker
// thread: each thread held the lock the other waited for. A module whose libraries call GModule
// from their constructors now loads while the main thread looks up a symbol through GModule.
TEST(RandomPlayerFindingsTest, AModuleUsingGModuleInItsConstructorLoadsWhileTheMainThreadLooksUpASymbol) {
  if (vgtest::FreshProcessRow()) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    setenv("VG_TEST_CONSTRUCTOR_FD", std::to_string(fds[1]).c_str(), 1);
    GModule* self = g_module_open(nullptr, G_MODULE_BIND_LOCAL);
    ASSERT_NE(self, nullptr);
    void* handle = nullptr;
    std::string why;
    std::thread worker([&] { handle = win::gtk::OpenModuleFile(VG_GMODULE_IN_CONSTRUCTOR, &why); });
    char running = 0;
    ASSERT_EQ(read(fds[0], &running, 1), 1);
    // While the library's constructor runs on the worker.
    gpointer symbol = nullptr;
    EXPECT_TRUE(g_module_symbol(self, "g_module_open", &symbol));
    worker.join();
    EXPECT_NE(handle, nullptr) << why;
    g_module_close(self);
    return;
  }
  const vgtest::FreshProcessResult run = vgtest::RunInFreshProcess("load");
  EXPECT_TRUE(run.passed) << "the load and the look-up wait for each other:\n" << run.output;
}

}  // namespace
