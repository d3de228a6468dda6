#pragma once
// The parser of a raw HTTP response header block ("status line CR LF, header lines CR LF, empty
// line") with its case-insensitive look-up and the rules by which repeated headers are joined.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace palaver::netsnare {

class HTTPHeaders
{
public:
    HTTPHeaders() = default;
    virtual ~HTTPHeaders() = default;

    // "HTTP/1.0" -> 10, "HTTP/1.1" -> 11, "HTTP" -> 10 (letters in any case); anything else is false.
    virtual bool ParseProtocolVersion(const char* text, size_t length);

    const std::string& StatusLine() const { return m_statusLine; }
    int Version() const { return m_version; }
    int StatusCode() const { return m_statusCode; }
    const std::string& ReasonPhrase() const { return m_reasonPhrase; }
    const std::vector<std::pair<std::string, std::string>>& Pairs() const { return m_pairs; }

private:
    friend bool ParseStatusLine(HTTPHeaders& headers, const char* line, size_t length);
    friend class HeaderAccess;

    std::string m_statusLine;
    int m_version = 0;
    int m_statusCode = 0;
    std::string m_reasonPhrase;
    std::vector<std::pair<std::string, std::string>> m_pairs;
};

enum class SetHeaderMode { KeepFirst, Append };

// Parses a header block. headers may be null: then the block is only checked, with the same verdict
// and the same bytes used as a full parse. True when the block
// is complete (closed by its empty line); data and count then move past the empty line. An
// incomplete block moves them to the end when some line was taken (nothing when none was), a
// malformed one leaves them as they were; both give false.
bool ParseHeaderBlock(HTTPHeaders* headers, const char*& data, size_t& count);
// Convenience form over a whole text.
bool ParseHeaderBlock(HTTPHeaders* headers, std::string_view block);

// The value of the first header of that name (letters in any case), or null.
const std::string* GetHeader(const HTTPHeaders& headers, std::string_view name);

// Sets a header and returns the resulting value. CR and LF in the value become "_". Set-Cookie and
// WWW-Authenticate are never joined in Append mode; another repeated name keeps its first value
// (KeepFirst) or gets the new one after a "," (Append), taking the new name's spelling.
std::string SetHeader(HTTPHeaders& headers, std::string_view name, std::string_view value, SetHeaderMode mode);

// Reads "HTTP/1.x code reason". The line is kept as the status line in every case; the version,
// code (100 to 599) and reason phrase are set only when the line parses.
bool ParseStatusLine(HTTPHeaders& headers, const char* line, size_t length);

// The Content-Type of a stored header block, "" when the block is not complete or has none.
std::string ContentTypeOf(std::string_view block);

// The header block to store with a captured picture: the status line (a line that does not parse
// becomes "HTTP/1.1 200 OK"), then every header except the hop-by-hop ones and those that describe
// the transfer rather than the stored bytes (Content-Encoding, Content-Length, Transfer-Encoding,
// Set-Cookie ...), then the empty line. "" when the block is not complete.
std::string StorableHeaderBlock(std::string_view block);

} // namespace palaver::netsnare
