// The program's own settings: the secrets and where they are kept.

#include "core/settings.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(Settings, SecretsMustHaveTheirForm)
{
    // Test mode moves the standard locations to a test directory, so nothing below reads or writes
    // the user's settings.
    QStandardPaths::setTestModeEnabled(true);
    {
        // Each write happens in its own scope, so that settings object is gone before the getters
        // read.
        auto s = settings::Open();
        s->remove(QLatin1String(settings::TcpLoginKey));
        s->remove(QLatin1String(settings::ModeAccessCodeKey));
    }
    // With both keys removed, neither getter gives a value.
    EXPECT_FALSE(settings::TcpLogin().has_value());
    EXPECT_FALSE(settings::ModeAccessCode().has_value());
    // The file lies under the test-mode config location, never the user's.
    EXPECT_TRUE(settings::FilePath().contains(QStringLiteral(".qttest")));

    struct Case {
        const char* login;
        bool loginOk;
        const char* code;
        bool codeOk;
    };
    // Only the first row is valid: six digits and thirteen capital letters. The others are one
    // character short or long, hold a letter or lowercase letter, start with a blank, or hold a
    // digit.
    const Case cases[] = {
        {"123456", true, "ABCDEFGHIJKLM", true},     {"12345", false, "ABCDEFGHIJKL", false},
        {"1234567", false, "ABCDEFGHIJKLMN", false}, {"12345a", false, "ABCDEFGHIJKLm", false},
        {" 23456", false, "ABCDEFGHIJK1M", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login);
        {
            auto s = settings::Open();
            s->setValue(QLatin1String(settings::TcpLoginKey), QString::fromLatin1(c.login));
            s->setValue(QLatin1String(settings::ModeAccessCodeKey), QString::fromLatin1(c.code));
        }
        EXPECT_EQ(settings::TcpLogin().has_value(), c.loginOk);
        EXPECT_EQ(settings::ModeAccessCode().has_value(), c.codeOk);
        // A value is dereferenced only when accepted, and it must come back as the stored bytes.
        if (c.loginOk) {
            EXPECT_EQ(*settings::TcpLogin(), QByteArray(c.login));
        }
        if (c.codeOk) {
            EXPECT_EQ(*settings::ModeAccessCode(), QByteArray(c.code));
        }
    }

    // The not-configured text names the section, the key and the file, but shows no login value.
    const QString line = settings::NotConfiguredText(settings::TcpLoginKey, QStringLiteral("X"));
    EXPECT_TRUE(line.contains(QStringLiteral("[Maintenance]")));
    EXPECT_TRUE(line.contains(QStringLiteral("TcpLogin")));
    EXPECT_TRUE(line.contains(settings::FilePath()));
    EXPECT_FALSE(line.contains(QStringLiteral("123456")));
}

} // namespace
} // namespace orvane
