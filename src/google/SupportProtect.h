#pragma once

// Protection of the stored Google account record for the current user: the
// blob's bytes are replaced by their protected or unprotected form.

#include <cstdint>
#include <vector>

// False, logged, and the blob unchanged when the bytes cannot be protected
// (or were not protected by this user, or were changed since).
bool ProtectBlob(std::vector<uint8_t>& blob);
bool UnprotectBlob(std::vector<uint8_t>& blob);
