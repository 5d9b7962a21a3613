// Error codes of the JSON-RPC interface (documented in docs/classroom-server.md).
#pragma once

namespace rpcerror
{

constexpr int ParseError = -32700;
constexpr int InvalidRequest = -32600;
constexpr int MethodNotFound = -32601;
constexpr int InvalidParams = -32602;
constexpr int Internal = -32603;

constexpr int SessionSuperseded = 9; // the client quits on this one
constexpr int NotSignedIn = 100001;  // missing or unknown ak
constexpr int WrongPassword = 100002;
constexpr int NoInstaller = 100003;
constexpr int TooManyAttempts = 100004; // sign-in of this login name locked for a while
constexpr int LiveNotFound = 109001;
constexpr int LiveNotOnAir = 109002;
constexpr int NotInClass = 109007;
constexpr int NotHost = 109008;

} // namespace rpcerror
