#pragma once
// Exit statuses of the stand-in. A run that reaches its end exits 0 even
// when single files failed (those are error lines); only a run that cannot
// go on exits otherwise.
namespace Svvorn {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;          // "svvorn error: syntax or usage error"
constexpr int kExitUnsupported = 4;    // a command this stand-in does not serve
constexpr int kExitAuthentication = 5; // password, private key, secret files
constexpr int kExitConnection = 10;    // unknown server, injected network faults
constexpr int kExitFileIo = 11;        // the output, error or list file
constexpr int kExitCancelled = 20;     // the cancel file said "3"

} // namespace Svvorn
