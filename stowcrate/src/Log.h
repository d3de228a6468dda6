#pragma once
// Log lines and the process-wide last-failure text of the file-storage client.
//
// A line is a level tag, the text, " [", the source position, "]". The last-failure text is
// guarded by a lock, so it can be read and written from any thread.

#include <string>
#include <string_view>

namespace stowcrate {

enum class LogLevel
{
    Error,
    Trace,
    Debug,
    Info,
};

void WriteLog(LogLevel level, std::string_view text, const char* file, int line);
// printf-style text.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the last-failure text (at most 1023 bytes, cut at a character boundary) and writes it as
// an error line.
void SetLastErrMsgText(std::string_view text, const char* file, int line);
// "Response code=%d, errorinfo=" followed by the errorinfo (narrow service text, widened).
void SetLastErrMsgResponse(int code, std::string_view errorinfo, const char* file, int line);
// "%s%d" of the text and the code.
void SetLastErrMsgCode(std::string_view text, int code, const char* file, int line);
// An error line "GetLastError()=" with errno and its message; the last-failure text stays.
void LogLastError(int errorNumber, const char* file, int line);
std::string GetLastErrMsgText();

} // namespace stowcrate

#define STOW_ERROR(text) ::stowcrate::WriteLog(::stowcrate::LogLevel::Error, (text), __FILE__, __LINE__)
#define STOW_TRACE(text) ::stowcrate::WriteLog(::stowcrate::LogLevel::Trace, (text), __FILE__, __LINE__)
#define STOW_DEBUG(text) ::stowcrate::WriteLog(::stowcrate::LogLevel::Debug, (text), __FILE__, __LINE__)
#define STOW_INFO(text) ::stowcrate::WriteLog(::stowcrate::LogLevel::Info, (text), __FILE__, __LINE__)
#define STOW_SET_ERR(text) ::stowcrate::SetLastErrMsgText((text), __FILE__, __LINE__)
#define STOW_SET_ERR_RESPONSE(code, info) ::stowcrate::SetLastErrMsgResponse((code), (info), __FILE__, __LINE__)
#define STOW_SET_ERR_CODE(text, code) ::stowcrate::SetLastErrMsgCode((text), (code), __FILE__, __LINE__)
#define STOW_LOG_ERRNO(err) ::stowcrate::LogLastError((err), __FILE__, __LINE__)
