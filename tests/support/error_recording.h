#pragma once
// An event log that keeps every error-log line a protocol writes as
// "location | text" (runtime-error lines as "category | where: Error # n -
// description") and hands every call on to another log, so that tests can
// compare a decoder's lines exactly and in order.
#include <QString>
#include <QStringList>

#include "model/ports.h"

struct ErrorRecordingLog : EventLog {
    explicit ErrorRecordingLog(EventLog& next) : next(next) {}
    EventLog& next;
    QStringList errors;

    void LogRuntimeError(const QString& location, const QString& category, const RuntimeError& err) override {
        errors << category + QStringLiteral(" | ") + location + QStringLiteral(": Error # ") +
                      QString::number(err.number()) + QStringLiteral(" - ") + err.description();
        next.LogRuntimeError(location, category, err);
    }
    void WriteErrorLog(const QString& text, int slot, const QString& location) override {
        errors << location + QStringLiteral(" | ") + text;
        next.WriteErrorLog(text, slot, location);
    }
    void LogIPMessage(const QString& text, const QString& address) override { next.LogIPMessage(text, address); }
    void ShowActivity(const QString& text, const QString& address) override { next.ShowActivity(text, address); }
    void LogSwitcherEvent(QStringView text) override { next.LogSwitcherEvent(text); }
    void WriteSwitcherErrorLog(int code, const QString& location) override { next.WriteSwitcherErrorLog(code, location); }
    void WriteSystemLog(int code, const QString& location) override { next.WriteSystemLog(code, location); }
    void LogCrosspointChange(int output, const CrosspointLogFields& before, const CrosspointLogFields& after) override {
        next.LogCrosspointChange(output, before, after);
    }
    void LogCrosspointDetails(int output, const CrosspointLogFields& record) override {
        next.LogCrosspointDetails(output, record);
    }
    void LogMessageFragment(const QByteArray& fragment) override { next.LogMessageFragment(fragment); }
    void SaveRawMessage(const QByteArray& message) override { next.SaveRawMessage(message); }
};
