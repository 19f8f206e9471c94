// A process out of threads, as far as the C++ library can tell: the next thread that
// std::thread starts after RefuseNextLibraryThread is refused (pthread_create answers EAGAIN,
// so std::thread throws std::system_error), in a test program that uses this function. Every
// other thread, GLib's own among them, starts as usual.
#pragma once

namespace vgtest {

void RefuseNextLibraryThread();
// Whether the refusal was used up.
bool LibraryThreadRefused();

}  // namespace vgtest
