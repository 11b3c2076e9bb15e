#pragma once
// Stop requests that come before the window watches for them: SIGINT and SIGTERM on Linux;
// SIGINT and SIGTERM of the C runtime on Windows.
//
// Catch installs the handler at start-up. A stop is remembered (Requested). While the window
// is being opened (PassOnWhileOpening), a stop is passed on to the process again a moment
// later, so that the window's own handling, once it has taken the signals over, sees it too.
namespace pelora::platform::stops {

void Catch();
bool Requested();
void PassOnWhileOpening(bool on);

}  // namespace pelora::platform::stops
