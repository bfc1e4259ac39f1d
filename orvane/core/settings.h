#pragma once
// Orvane's own settings: an INI file at the user's standard config location
// (on Linux ~/.config/FieldTools/Orvane.ini). It holds the secrets that the
// program needs and has no built-in values for. Their values are never logged
// or shown; a missing or malformed value counts as not configured.

#include <QByteArray>
#include <QSettings>
#include <QString>

#include <memory>
#include <optional>

namespace orvane::settings {

// [Maintenance] TcpLogin: the six ASCII digits sent when the TCP maintenance
// connection stands.
inline constexpr const char* TcpLoginKey = "Maintenance/TcpLogin";
// [Maintenance] ModeAccessCode: the 13 upper-case letters behind the mode
// byte of the work-mode command.
inline constexpr const char* ModeAccessCodeKey = "Maintenance/ModeAccessCode";

// [Maintenance] AccessCode1Hash, AccessCode2Hash: the salted hashes of the
// service access codes of level 1 (5 letters) and level 2 (10 letters), as the
// command orvane-access-code writes them.
inline constexpr const char* AccessCode1HashKey = "Maintenance/AccessCode1Hash";
inline constexpr const char* AccessCode2HashKey = "Maintenance/AccessCode2Hash";

// The settings file, opened for reading or writing.
std::unique_ptr<QSettings> Open();
// Its path, as the "not configured" lines name it.
QString FilePath();

std::optional<QByteArray> TcpLogin();
std::optional<QByteArray> ModeAccessCode();
// The stored hash of the access code of level 1 or 2; none while not set.
std::optional<QByteArray> AccessCodeHash(int level);
// Stores the hash of the level's code; false when the file cannot be written.
bool StoreAccessCodeHash(int level, const QByteArray& hash);

// The log line that says a setting is missing, naming its key and the file.
QString NotConfiguredText(const char* key, const QString& what);

} // namespace orvane::settings
