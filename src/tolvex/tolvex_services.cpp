// Stand-ins for the neighbouring services of tolvex_services.h, compiled only
// while their owning modules have not declared them. Each does the least its
// callers in this module rely on.
#include "tolvex/tolvex_services.h"

#include "core/runtime_error.h"
#include "core/server_context.h"
#include "tolvex/request_masks.h"

#if !__has_include("core/waits.h")
namespace {

// Value of the leading decimal digits of text (0 when there are none), held
// as a 16-bit number: a larger value is an overflow.
int LeadingValue(const QString& text) {
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
        value = value * 10 + (c.unicode() - '0');
        if (value > 32767) RaiseRuntimeError(errOverflow);
    }
    return value;
}

// Takes the field before the first "." off the front of text and returns its
// value; a text without a dot is an invalid call.
int TakeField(QString& text) {
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0) RaiseRuntimeError(errInvalidCall);
    const int value = LeadingValue(text.left(dot));
    text.remove(0, dot + 1);
    return value;
}

}  // namespace

bool IsVersionNewer(ServerContext& ctx, const QString& version, const QString& threshold) {
    bool newer = false;
    trap(ctx, QStringLiteral("Error checking Switcher Version"), QStringLiteral("Data Error"), [&] {
        if (version.size() > threshold.size()) {
            newer = true;
            return;
        }
        if (version.isEmpty() || threshold.isEmpty()) return;
        QString v = version;
        QString t = threshold;
        for (int field = 0; field < 2; ++field) {
            const int a = TakeField(v);
            const int b = TakeField(t);
            if (a != b) {
                newer = a > b;
                return;
            }
        }
        if (v.contains(QLatin1Char('.')) && t.contains(QLatin1Char('.'))) {
            const int a = TakeField(v);
            const int b = TakeField(t);
            if (a != b) {
                newer = a > b;
                return;
            }
        }
        newer = LeadingValue(v) > LeadingValue(t);
    });
    return newer;
}
#endif

#if !__has_include("core/dispatch.h")
// Stand-in: only the demonstration-mode rule; the family senders are not
// reached from here yet.
void DispatchInfoRequest(ServerContext& ctx, quint32, quint32, quint32, int, int) {
    if (ctx.settings.DemoMode) ctx.requests.InfoRequestMask1 = 0;
}
#endif

#if !__has_include("tolvex/command_builders.h")
// Stand-in: keeps the bookkeeping of the entries (their codes become
// outstanding); nothing goes on the wire.
void SendTolvexAdvancedInfoRequest(ServerContext& ctx, const std::vector<AdvancedRequestEntry>& list, int n) {
    for (int i = 0; i < n && i < static_cast<int>(list.size()); ++i)
        MarkAdvancedRequestOutstanding(ctx.requests, list[static_cast<size_t>(i)].RequestCode);
}
#endif
