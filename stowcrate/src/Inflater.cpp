/*
 * Inflates a compressed body piece by piece with zlib. Init has to succeed before Feed accepts
 * bytes. Each Feed passes its output through a 4096-byte stack buffer to the callback, and m_last
 * carries the stream's state to the next call.
 */
#include "Inflater.h"

#include <zlib.h>

namespace stowcrate {

Inflater::Inflater() : m_stream(std::make_unique<z_stream_s>()) {}

Inflater::~Inflater()
{
    if (m_initialised)
        inflateEnd(m_stream.get());
}

int Inflater::Init(Format format)
{
    *m_stream = z_stream_s{};
    const int rc = format == Format::Gzip ? inflateInit2(m_stream.get(), 15 + 32) : inflateInit(m_stream.get());
    m_initialised = rc == Z_OK;
    m_last = rc;
    return rc;
}

int Inflater::Feed(const char* bytes, size_t length, const Output& output)
{
    if (!m_initialised)
        return Z_STREAM_ERROR;
    if (m_last == Z_STREAM_END)
        return Z_STREAM_END;
    unsigned char piece[4096];
    m_stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
    m_stream->avail_in = static_cast<uInt>(length);
    // A full buffer may mean more output is waiting inside zlib, so the loop runs again even with
    // no input left: 10000 bytes come out as 4096, 4096 and 1808.
    do {
        m_stream->next_out = piece;
        m_stream->avail_out = sizeof piece;
        int rc = inflate(m_stream.get(), Z_NO_FLUSH);
        if (rc == Z_NEED_DICT)
            rc = Z_DATA_ERROR;
        if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
            m_last = rc;
            return rc;
        }
        const size_t produced = sizeof piece - m_stream->avail_out;
        if (produced > 0 && !output(reinterpret_cast<const char*>(piece), produced)) {
            m_last = Z_BUF_ERROR;
            return Z_BUF_ERROR;
        }
        // Z_BUF_ERROR from inflate only means no progress was possible without more input, so the
        // stream counts as still going.
        m_last = rc == Z_BUF_ERROR ? Z_OK : rc;
        if (rc == Z_STREAM_END)
            return Z_STREAM_END;
        if (rc == Z_BUF_ERROR && produced == 0)
            break;
    } while (m_stream->avail_out == 0 || m_stream->avail_in > 0);
    return Z_OK;
}

} // namespace stowcrate
