#pragma once
// Runtime errors and the trap that turns them into error-log lines.
//
// A procedure that traps its own failures wraps its body in trap(): a
// RuntimeError raised anywhere inside (a checked read past a frame's end, an
// index from a peer out of range, a file that cannot be opened) ends the body
// and is written to the error log as
//   "<where>: Error # <number> - <description>"  in the column of <category>.
// A procedure without a trap lets the error pass to its caller's trap.
#include <QString>
#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

enum RuntimeErrorNumber : int {
    kErrInvalidCall = 5,        // "Invalid procedure call or argument"
    kErrOverflow = 6,           // "Overflow"
    kErrOutOfMemory = 7,        // "Out of memory"
    kErrSubscript = 9,          // "Subscript out of range"
    kErrTypeMismatch = 13,      // "Type mismatch"
    kErrBadFileName = 52,       // "Bad file name or number"
    kErrFileNotFound = 53,      // "File not found"
    kErrFileAlreadyOpen = 55,   // "File already open"
    kErrFileExists = 58,        // "File already exists"
    kErrDiskFull = 61,          // "Disk full"
    kErrPermissionDenied = 70,  // "Permission denied"
    kErrPathFileAccess = 75,    // "Path/File access error"
    kErrPathNotFound = 76,      // "Path not found"
};

// The documented description of a runtime error number ("" for 0 and for
// numbers without one).
QString RuntimeErrorDescription(int number);

class RuntimeError : public std::exception {
public:
    explicit RuntimeError(int number) : number_(number), description_(RuntimeErrorDescription(number)) {}
    // A condition that is no runtime error (number 0) with the reason the
    // system or the server gives for it.
    RuntimeError(int number, QString description) : number_(number), description_(std::move(description)) {}
    int number() const { return number_; }
    const QString& description() const { return description_; }
    const char* what() const noexcept override { return "runtime error"; }

private:
    int number_;
    QString description_;
};

[[noreturn]] inline void RaiseRuntimeError(int number) { throw RuntimeError(number); }

// Where trapped failures are reported: the error log, through the EventLog
// port (model/ports.h) in the running server.
class ErrorSink {
public:
    virtual ~ErrorSink() = default;
    // Writes the runtime-error line "<location>: Error # <n> - <description>"
    // in the column of category.
    virtual void LogRuntimeError(const QString& location, const QString& category, const RuntimeError& err) = 0;
    // A condition that is not a runtime error: number 0, and the reason
    // where there is one ("<location>: Error # 0 - <reason>"; without one
    // the line is "<location>" alone).
    void LogCondition(const QString& location, const QString& category, const QString& reason = QString()) {
        LogRuntimeError(location, category, RuntimeError(0, reason));
    }
};

// Runs body; a failure inside it is logged as <where>/<category> and trap
// returns false. Standard-library failures map onto their runtime errors.
template <class F>
bool trap(ErrorSink& log, const QString& where, const QString& category, F&& body) {
    try {
        std::forward<F>(body)();
        return true;
    } catch (const RuntimeError& e) {
        log.LogRuntimeError(where, category, e);
    } catch (const std::bad_alloc&) {
        log.LogRuntimeError(where, category, RuntimeError(kErrOutOfMemory));
    } catch (const std::out_of_range&) {
        log.LogRuntimeError(where, category, RuntimeError(kErrSubscript));
    } catch (const std::overflow_error&) {
        log.LogRuntimeError(where, category, RuntimeError(kErrOverflow));
    } catch (const std::exception&) {
        log.LogRuntimeError(where, category, RuntimeError(kErrInvalidCall));
    }
    return false;
}

// Index check for tables addressed with a number that came from a peer or a
// file: raises "Subscript out of range" instead of touching memory.
template <class Container>
auto& checkedAt(Container& c, long long index) {
    if (index < 0 || index >= static_cast<long long>(c.size())) RaiseRuntimeError(kErrSubscript);
    return c[static_cast<typename Container::size_type>(index)];
}
