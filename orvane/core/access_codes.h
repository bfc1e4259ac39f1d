#pragma once
// The two service access codes: their form, their salted hashes (Argon2id
// through libsodium) and the check of an entry against them. A code itself is
// never stored, logged or shown; only its hash lives in the settings file.

#include <QByteArray>

#include <optional>

namespace orvane {

// Level 1 takes a code of 5 letters, level 2 one of 10. Letters are the ASCII
// letters A-Z and a-z; the case is kept and matters in the comparison.
inline constexpr int kAccessCodeLength1 = 5;
inline constexpr int kAccessCodeLength2 = 10;

// The code length of a level (1 or 2); 0 for any other level.
int AccessCodeLength(int level);

// Whether code has the form of the level's code: exactly its number of ASCII
// letters, nothing else (no blanks, digits or line ends).
bool AccessCodeFormOk(int level, const QByteArray& code);

// The salted Argon2id hash of code in libsodium's string form ("$argon2id$...");
// empty when the library cannot hash (out of memory).
QByteArray HashAccessCode(const QByteArray& code);

// Whether entry is the code behind storedHash, in constant time. A hash that
// is empty or not an Argon2id hash string matches nothing, not even an empty entry.
bool VerifyAccessCode(const QByteArray& storedHash, const QByteArray& entry);

// The level that entry opens against the stored hashes of the level-2 and the
// level-1 code (level 2 is tried first), or 0 when it opens none.
int AccessLevelOf(const QByteArray& entry, const std::optional<QByteArray>& level2Hash,
                  const std::optional<QByteArray>& level1Hash);

} // namespace orvane
