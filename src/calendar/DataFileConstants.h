#pragma once

// The fixed values of the data-file format that the format leaves to us. They
// are chosen once, here: files written with other values cannot be read.

#include <cstdint>

// Enciphered under the password key, it forms the password verifier.
inline constexpr char kVerifierCheckConstant[16] = {'Z', 'Q', ' ', 'p', 'a', 's', 's', 'w',
                                                    'o', 'r', 'd', ' ', 'c', 'h', 'k', '!'};

// The MD5 digest of these 4 bytes is the key of the manager header block.
inline constexpr uint8_t kHeaderKeySeed[4] = {'Z', 'Q', 'h', 'k'};

// Marks a manager header block as one of this program family's.
inline constexpr uint32_t kManagerCheckValue = 0x7A71C0DEu;

// The 24 bytes after the check value in a new file's manager header block.
inline constexpr uint8_t kManagerBlockFill[24] = {};
