#pragma once

// Helpers on HTTP header lists and bodies: header values, gzip request bodies,
// gzip replies. A header list holds one line per entry, without its line end
// (the reply's status line first).

#include <string>
#include <vector>

using HttpHeaderLines = std::vector<std::string>;

// The value of the first header line that begins with the prefix ("" when none
// does). With caseInsensitive the prefix is matched without regard to ASCII
// case, as HTTP/2 sends its header names in lower case; the value is returned
// as received.
std::string FindHeaderValue(const HttpHeaderLines& headers, const std::string& prefix, int caseInsensitive);

// 1 when the body was replaced by its gzip member; 0 when it is empty or could
// not be compressed (the body is unchanged then).
int GzipRequestBody(std::string& body);

// A gzip member is replaced by its content; an empty body or a failure leave it as it was.
void GunzipBody(std::string& body);

// Decodes the body in place when the headers declare "Content-Encoding: gzip";
// a member that cannot be decoded is left as received. False only when the
// decoded body would pass the decoding limit (the body is left as received).
// room, when given, is taken as memory for the decoded body (CGzipBuffer::UseRoom).
bool ProcessResponseEncoding(const HttpHeaderLines& headers, std::string& body, std::string* room = nullptr);

// The decoded content of a gzip member; a null pointer, count 0 or a failure leave out as it was.
void GunzipBuffer(const void* data, int count, std::string& out);

// The reason text of the status line and the Content-Type value.
void ParseStatusAndContentType(const HttpHeaderLines& headers, int status, std::string& statusText,
                               std::string& contentType);
