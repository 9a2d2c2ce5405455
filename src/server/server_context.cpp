#include "server/server_context.h"

#include "storage/logs.h"

void ServerContext::LogRuntimeError(const QString& location, const QString& category, const RuntimeError& err) {
    ::LogRuntimeError(*this, location, category, err);
}
