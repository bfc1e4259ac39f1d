/*
 * Checks the form of the two levels' access codes, hashes a code with libsodium's Argon2id
 * password hash at its interactive limits, and verifies an entry against a stored hash string.
 * AccessLevelOf chains two verifications, and each hash or verify call first initialises
 * libsodium.
 */
#include "core/access_codes.h"

#include <sodium.h>

#include <algorithm>

#include <stdexcept>

namespace orvane {

namespace {
void InitSodium()
{
    // Idempotent and thread-safe; fails only when the system has no randomness.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot be initialised");
}

bool IsAsciiLetter(char c)
{
    // Explicit ranges rather than a locale-dependent letter test, so no other character ever
    // counts as a letter.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
} // namespace

int AccessCodeLength(int level)
{
    switch (level) {
    case 1: return kAccessCodeLength1;
    case 2: return kAccessCodeLength2;
    default: return 0;
    }
}

bool AccessCodeFormOk(int level, const QByteArray& code)
{
    const int length = AccessCodeLength(level);
    // An unknown level has length 0 and so refuses every code, the empty one included.
    if (length == 0 || code.size() != length)
        return false;
    for (char c : code)
        if (!IsAsciiLetter(c))
            return false;
    return true;
}

QByteArray HashAccessCode(const QByteArray& code)
{
    InitSodium();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, code.constData(), static_cast<unsigned long long>(code.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    // The hash is a NUL-terminated string; the array is built from its characters up to the NUL.
    return QByteArray(hash);
}

bool VerifyAccessCode(const QByteArray& storedHash, const QByteArray& entry)
{
    // libsodium reads the hash as a C string of at most crypto_pwhash_STRBYTES - 1 characters.
    if (storedHash.isEmpty() || storedHash.size() >= qsizetype(crypto_pwhash_STRBYTES) ||
        storedHash.contains('\0') || !storedHash.startsWith(crypto_pwhash_argon2id_STRPREFIX))
        return false;
    InitSodium();
    // The buffer starts zeroed and the stored hash is shorter than it, so a terminating NUL always
    // follows the copied characters.
    char hash[crypto_pwhash_STRBYTES] = {};
    std::copy(storedHash.begin(), storedHash.end(), hash);
    return crypto_pwhash_str_verify(hash, entry.constData(),
                                    static_cast<unsigned long long>(entry.size())) == 0;
}

int AccessLevelOf(const QByteArray& entry, const std::optional<QByteArray>& level2Hash,
                  const std::optional<QByteArray>& level1Hash)
{
    // Level 2 is tried first, so an entry matching both hashes opens level 2.
    if (level2Hash && VerifyAccessCode(*level2Hash, entry))
        return 2;
    if (level1Hash && VerifyAccessCode(*level1Hash, entry))
        return 1;
    return 0;
}

} // namespace orvane
