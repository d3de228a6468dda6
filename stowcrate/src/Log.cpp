/*
 * Turns messages into log lines and keeps the text of the last failure. A finished line goes to
 * the installed writer, or to stdout when there is none. The SetLastErrMsg functions store a
 * shortened copy of their text and then log it in full at error level, while LogLastError logs
 * without storing. One mutex guards both the writer and the stored text, so it has to be free
 * whenever WriteLog is called.
 */
#include "Log.h"

#include "stowcrate/FileStorage.h"

#include <Charset.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace stowcrate {
namespace {

constexpr size_t kLastMessageMax = 1023;

struct LogState
{
    std::mutex mutex;
    std::function<void(std::string_view)> writer;
    std::string lastMessage;
    std::atomic<bool> fileNameOnly{false};
};

LogState& State()
{
    // Built on the first call, so logging already works from the constructors of other static
    // objects.
    static LogState state;
    return state;
}

const char* Tag(LogLevel level)
{
    switch (level) {
    case LogLevel::Error:
        return "[ERROR] ";
    case LogLevel::Trace:
        return "[TRACE] ";
    case LogLevel::Debug:
        return "[DEBUG] ";
    case LogLevel::Info:
        return "[INFO]  ";
    }
    return "[INFO]  ";
}

// Cuts text to at most max bytes without splitting a UTF-8 sequence.
std::string_view CutUtf8(std::string_view text, size_t max)
{
    if (text.size() <= max)
        return text;
    // text[end] is the first byte to be dropped; a continuation byte there means the cut falls
    // inside a character. If a three-byte character starts at 1022, end moves from 1023 back to
    // 1022 and the whole character goes.
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

} // namespace

void SetLogWriter(std::function<void(std::string_view line)> writer)
{
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    state.writer = std::move(writer);
}

void SetLogSourceFileNameOnly(bool bFileNameOnly)
{
    State().fileNameOnly = bFileNameOnly;
}

std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // Measuring uses up its argument list, so it runs on a copy and leaves args for the writing
    // pass.
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (size > 0) {
        text.resize(static_cast<size_t>(size) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(size));
    }
    va_end(args);
    return text;
}

void WriteLog(LogLevel level, std::string_view text, const char* file, int line)
{
    LogState& state = State();
    std::string position = file ? file : "";
    if (state.fileNameOnly) {
        const size_t slash = position.find_last_of("/\\");
        if (slash != std::string::npos)
            position.erase(0, slash + 1);
    }
    std::string entry;
    entry.reserve(text.size() + position.size() + 24);
    entry += Tag(level);
    entry += text;
    entry += " [";
    entry += position;
    entry += ':';
    entry += std::to_string(line);
    entry += ']';
    // Held while the writer runs, so lines of different threads do not mix. The mutex is not
    // recursive: a writer must not log or replace itself.
    std::lock_guard lock(state.mutex);
    if (state.writer) {
        state.writer(entry);
        return;
    }
    entry += '\n';
    std::fwrite(entry.data(), 1, entry.size(), stdout);
    std::fflush(stdout);
}

void SetLastErrMsgText(std::string_view text, const char* file, int line)
{
    {
        LogState& state = State();
        // Released at the end of this block, because WriteLog locks the same mutex.
        std::lock_guard lock(state.mutex);
        state.lastMessage.assign(CutUtf8(text, kLastMessageMax));
    }
    WriteLog(LogLevel::Error, text, file, line);
}

void SetLastErrMsgResponse(int code, std::string_view errorinfo, const char* file, int line)
{
    SetLastErrMsgText(Format("Response code=%d, errorinfo=", code) + palaver::GbkToUtf8(errorinfo), file, line);
}

void SetLastErrMsgCode(std::string_view text, int code, const char* file, int line)
{
    SetLastErrMsgText(std::string(text) + std::to_string(code), file, line);
}

void LogLastError(int errorNumber, const char* file, int line)
{
    char buffer[256] = {};
    // This strerror_r returns the text, which need not lie in buffer, so the returned pointer is
    // what gets read.
    const char* message = strerror_r(errorNumber, buffer, sizeof buffer);
    std::string text = "GetLastError()=" + std::to_string(errorNumber);
    if (message && *message)
        text += std::string(" : ") + message;
    else
        text += " Sorry, cannot find this error info. ";
    WriteLog(LogLevel::Error, text, file, line);
}

std::string GetLastErrMsgText()
{
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    return state.lastMessage;
}

} // namespace stowcrate
