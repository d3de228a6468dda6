// The plug-in's response-header parser: a raw header block parsed in full and checked only, its
// Content-Type looked up, and the block made storable with a captured picture.
//
// Input: the header block bytes.
// Properties: the check-only form gives the full parse's verdict and uses the same bytes; a
// storable block is itself complete and keeps the Content-Type.

#include "FuzzSupport.h"

#include "HttpHeaders.h"

using namespace palaver;
using namespace palaver::netsnare;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* const bytes = reinterpret_cast<const char*>(data);

    HTTPHeaders headers;
    const char* full = bytes;
    size_t fullCount = size;
    const bool complete = ParseHeaderBlock(&headers, full, fullCount);

    const char* check = bytes;
    size_t checkCount = size;
    fuzz::Require(ParseHeaderBlock(nullptr, check, checkCount) == complete, "check-only and full parse agree");
    fuzz::Require(check == full && checkCount == fullCount, "check-only and full parse use the same bytes");
    fuzz::Require(full >= bytes && full + fullCount == bytes + size, "what is left is the end of the input");

    const std::string_view block(bytes, size);
    const std::string storable = StorableHeaderBlock(block);
    fuzz::Require(storable.empty() != complete, "a complete block, and only one, has a storable form");
    if (complete) {
        HTTPHeaders again;
        fuzz::Require(ParseHeaderBlock(&again, storable), "a storable block is complete");
        fuzz::Require(ContentTypeOf(storable) == ContentTypeOf(block), "a storable block keeps the Content-Type");
    }
    return 0;
}
