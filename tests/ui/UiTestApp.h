#pragma once
// One QApplication and one pair of browser profiles for a UI test program, made before the first
// test and destroyed after the last. The home folder and the cache are temporary.

#include <QString>
#include <filesystem>
#include <functional>

namespace palaver {
class CWebProfiles;
}

namespace palaver::test {

CWebProfiles& TestProfiles();
std::filesystem::path TestCacheRoot();
std::filesystem::path TestHome();
// Processes events until pred holds; false at the deadline.
bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 20000);

} // namespace palaver::test
