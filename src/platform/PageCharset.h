#pragma once
// The character set of a fetched web page, found as a browser finds it: a byte order mark first,
// then the charset of the HTTP Content-Type header, then the page's own <meta> declarations read
// with the browser's prescan (attributes in any quotes or none, names and values in any case).
// Labels are read as browsers read them ("utf8", "unicode-1-1-utf-8", "x-gbk", "gb2312", ...).
//
// The program reads two encodings: UTF-8 and GBK (its "ANSI" code page). A page in any other
// encoding is read as GBK, as it always was.

#include <string>
#include <string_view>

namespace palaver {

enum class PageEncoding {
    None,  // nothing said
    Utf8,
    Gbk,   // GBK, GB2312 and GB18030 and their other labels
    Other, // an encoding the program does not read (Big5, Latin-1, UTF-16, ...)
};

// The encoding a label names, as browsers read labels (blanks around it and letter case ignored);
// None for a label that names no encoding.
PageEncoding EncodingOfLabel(std::string_view label);
// The encoding named by the charset parameter of a Content-Type header value; None when it has no
// such parameter or names no encoding.
PageEncoding EncodingOfContentType(std::string_view contentType);
// The encoding the page's <meta> elements declare (charset="...", or http-equiv="Content-Type"
// with a content holding charset=...), read as the browser's prescan reads the bytes; comments
// and other tags are skipped. A declaration of UTF-16 means UTF-8 there, as in browsers.
PageEncoding PrescanMetaEncoding(std::string_view bytes);

// The encoding a browser reads the page in: the byte order mark, else the HTTP header's charset,
// else the meta declarations, else None.
PageEncoding SniffPageEncoding(std::string_view bytes, std::string_view contentType);
// True when the page is to be read as UTF-8.
bool PageIsUtf8(std::string_view bytes, std::string_view contentType);
// The page as a file the browser reads in the encoding the answer's header named, once the header
// is gone: as it came when its own bytes say the same (a page that says nothing counts as GBK), or
// when the header names nothing the program reads; otherwise as UTF-8 text behind a UTF-8 byte
// order mark.
std::string PageForFile(std::string_view bytes, std::string_view contentType);

} // namespace palaver
