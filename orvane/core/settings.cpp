/*
 * Reads and writes the program's INI settings file through a fresh QSettings opened on each call,
 * so every read sees what the file holds at that moment. The login digits and the mode code go
 * through one checking reader that gives a value only when its length and every character fit. The
 * access-code hashes are read as Latin-1 text and stored with a sync and a status check before the
 * file's permissions are narrowed. The not-configured text names the file and splits a key into
 * its section and entry.
 */
#include "core/settings.h"

#include <QFile>

#include <functional>

namespace orvane::settings {

namespace {
// Gives none when the text's length in characters differs from length or any character is above
// 0x7F or refused by allowed. Because the length is checked first, the bytes always number exactly
// length; for TcpLogin, "12345" fails on length and "12a456" fails on the 'a'.
std::optional<QByteArray> ReadChecked(const char* key, qsizetype length,
                                      const std::function<bool(char)>& allowed)
{
    const QString text = Open()->value(QLatin1String(key)).toString();
    if (text.size() != length)
        return std::nullopt;
    QByteArray bytes;
    for (QChar c : text) {
        if (c.unicode() > 0x7F || !allowed(char(c.unicode())))
            return std::nullopt;
        bytes.append(char(c.unicode()));
    }
    return bytes;
}
} // namespace

std::unique_ptr<QSettings> Open()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("FieldTools"), QStringLiteral("Orvane"));
}

QString FilePath()
{
    return Open()->fileName();
}

std::optional<QByteArray> TcpLogin()
{
    return ReadChecked(TcpLoginKey, 6, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<QByteArray> ModeAccessCode()
{
    return ReadChecked(ModeAccessCodeKey, 13, [](char c) { return c >= 'A' && c <= 'Z'; });
}

namespace {
// Only levels 1 and 2 have a key; any other level gives null, which the reader turns into none and
// the writer into false.
const char* AccessCodeHashKey(int level)
{
    return level == 1 ? AccessCode1HashKey : level == 2 ? AccessCode2HashKey : nullptr;
}
} // namespace

std::optional<QByteArray> AccessCodeHash(int level)
{
    const char* key = AccessCodeHashKey(level);
    if (!key)
        return std::nullopt;
    const QString text = Open()->value(QLatin1String(key)).toString();
    // An absent key reads as an empty text, so absent and empty both count as not set.
    if (text.isEmpty())
        return std::nullopt;
    return text.toLatin1();
}

bool StoreAccessCodeHash(int level, const QByteArray& hash)
{
    const char* key = AccessCodeHashKey(level);
    if (!key)
        return false;
    auto s = Open();
    s->setValue(QLatin1String(key), QString::fromLatin1(hash));
    s->sync();
    // The status is read after sync so that a failed write to disk is reported as false rather
    // than lost.
    if (s->status() != QSettings::NoError)
        return false;
    // The file holds the program's secrets: readable by its owner only.
    QFile::setPermissions(s->fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

QString NotConfiguredText(const char* key, const QString& what)
{
    const QString k = QLatin1String(key);
    // For "Maintenance/TcpLogin" the text names section Maintenance and entry TcpLogin, split at
    // the first slash.
    const qsizetype slash = k.indexOf('/');
    return QStringLiteral("%1未配置（或格式不对），未发送：请在设置文件 %2 的 [%3] 节中设置 %4")
        .arg(what, FilePath(), k.left(slash), k.mid(slash + 1));
}

} // namespace orvane::settings
