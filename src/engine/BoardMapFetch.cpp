/*
 * Fetches one page through a client of its own and returns the decoded text, empty if connecting
 * or requesting fails.
 */
#include "BoardDirectory.h"

#include "W3Client.h"

namespace palaver {

namespace {
constexpr const char* kMapUserAgent = "Mozilla/4.0 (compatible; )";
}

std::string FetchBoardMapPage(const std::string& url)
{
    W3Client client;
    client.SetTimeouts(BoardMapTimeouts());
    if (!client.ConnectUrl(url, {}, {}, kMapUserAgent))
        return {};
    if (!client.Get(client.Path(), {}) || client.QueryStatus() != 2)
        return {};
    // Decoding waits for the last block, as a 1024-byte boundary can split a multibyte character.
    std::string bytes;
    char block[1024];
    for (size_t n; (n = client.Read(block, sizeof block)) > 0;)
        bytes.append(block, n);
    return DecodeMapText(bytes);
}

} // namespace palaver
