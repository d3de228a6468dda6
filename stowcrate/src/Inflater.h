#pragma once
// Streaming inflation of gzip and deflate (zlib format) answer bodies.

#include <cstddef>
#include <functional>
#include <memory>

struct z_stream_s;

namespace stowcrate {

class Inflater
{
public:
    enum class Format
    {
        Gzip,    // gzip or zlib header, detected
        Deflate, // zlib format
    };
    // Receives each inflated piece; false stops the inflation (the result is then Z_BUF_ERROR).
    using Output = std::function<bool(const char* bytes, size_t length)>;

    Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater();

    // Z_OK or the zlib code of the failed initialisation.
    int Init(Format format);
    // Z_OK while the stream goes on, Z_STREAM_END once it has ended (later bytes are ignored), or a
    // negative zlib code (Z_NEED_DICT is reported as Z_DATA_ERROR).
    int Feed(const char* bytes, size_t length, const Output& output);
    // The code of the last step: Z_STREAM_END when the whole stream was inflated.
    int LastResult() const { return m_last; }

private:
    std::unique_ptr<z_stream_s> m_stream;
    bool m_initialised = false;
    int m_last = 0;
};

} // namespace stowcrate
