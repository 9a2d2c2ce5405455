#pragma once
// Services of neighbouring modules that the state picture and the request
// tracking call. Each is declared here only while its own module has not
// declared it; tolvex_services.cpp then holds a stand-in that does the least
// the caller relies on.
//
//   IsVersionNewer                 waits and version comparison (core/waits.h)
//   DispatchInfoRequest            switcher-type dispatch (core/dispatch.h)
//   SendTolvexAdvancedInfoRequest  Tolvex command builders (tolvex/command_builders.h)
//
// When the owning header exists it is included instead and the stand-in is
// compiled out, so the real definition takes over without an edit here.
#include <QString>
#include <QtGlobal>
#include <vector>

struct ServerContext;
struct AdvancedRequestEntry;

#if __has_include("core/waits.h")
#include "core/waits.h"
#else
// True when the dotted version text is newer than threshold ("02.03.0001"
// against "02.02.9999"). A text without a dot, or a field beyond 16 bits,
// logs "Error checking Switcher Version" / "Data Error" and gives false.
bool IsVersionNewer(ServerContext& ctx, const QString& version, const QString& threshold);
#endif

#if __has_include("core/dispatch.h")
#include "core/dispatch.h"
#else
// Hands an information request to the sender of the configured switcher
// family. In demonstration mode it sends nothing and only empties
// InfoRequestMask1.
void DispatchInfoRequest(ServerContext& ctx, quint32 word1, quint32 word2, quint32 word3, int parameter1,
                         int parameter2);
#endif

#if __has_include("tolvex/command_builders.h")
#include "tolvex/command_builders.h"
#else
// Sends the first n entries of list as one advanced information request
// (0xCD), marking each entry's code outstanding as it goes.
void SendTolvexAdvancedInfoRequest(ServerContext& ctx, const std::vector<AdvancedRequestEntry>& list, int n);
#endif
