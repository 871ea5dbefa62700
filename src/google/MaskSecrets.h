#pragma once

// Secrets out of texts bound for a log or a trace: tokens, codes, the client
// secret and the values of Authorization headers.

#include <string>
#include <string_view>

// The text with every secret replaced by a mark: the values of Authorization
// and Proxy-Authorization header lines and of the fields code, client_secret,
// refresh_token, access_token and id_token, in form, query and JSON spelling.
std::string MaskSecrets(std::string_view text);

// MaskSecrets of at most the first maxBytes of the text, with a note of how
// much was left out, so that a huge reply cannot size a log line.
std::string MaskSecretsExcerpt(std::string_view text, size_t maxBytes);
