// The access codes: their form, their salted Argon2id hashes and the check of
// an entry against the stored hashes.

#include "core/access_codes.h"

#include <gtest/gtest.h>

using namespace orvane;

namespace {

TEST(AccessCodeForm, LettersOfTheLevelsLengthOnly)
{
    struct Case {
        int level;
        QByteArray code;
        bool ok;
    };
    const Case cases[] = {
        {1, "abcde", true},        {1, "ABCDE", true},       {1, "aBcDz", true},
        {1, "abcd", false},        {1, "abcdef", false},     {1, "", false},
        {1, " abcd", false},       {1, "abcd ", false},      {1, "ab de", false},
        {1, "abcd1", false},       {1, "abc\td", false},     {1, "abcd\n", false},
        {1, "abc\xC3\xA9", false}, // "abcé": 5 bytes, 4 characters, not all ASCII letters
        {2, "abcdeFGHIJ", true},   {2, "abcdeFGHI", false},  {2, "abcdeFGHIJK", false},
        {2, "abcde", false},       {2, "abcde FGHI", false}, {2, "abcde-GHIJ", false},
        {0, "abcde", false},       {3, "abcdeFGHIJ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AccessCodeFormOk(c.level, c.code), c.ok)
            << "level " << c.level << " \"" << c.code.toStdString() << '"';
}

TEST(AccessCodeHash, SaltedArgon2idThatOnlyTheExactCodeOpens)
{
    const QByteArray code = "QwertYuiop";
    const QByteArray hash = HashAccessCode(code);
    ASSERT_TRUE(hash.startsWith("$argon2id$")) << hash.toStdString();
    EXPECT_NE(hash, code);
    EXPECT_FALSE(hash.contains(code));
    // Salted: the same code hashes differently each time, and both verify.
    const QByteArray again = HashAccessCode(code);
    EXPECT_NE(again, hash);

    EXPECT_TRUE(VerifyAccessCode(hash, code));
    EXPECT_TRUE(VerifyAccessCode(again, code));
    for (const QByteArray& wrong :
         {QByteArray("qwertyuiop"), QByteArray("QWERTYUIOP"), QByteArray(" QwertYuiop"),
          QByteArray("QwertYuiop "), QByteArray("QwertYuio"), QByteArray("QwertYuiopX"),
          QByteArray(), QByteArray("QwertYuiop\n")})
        EXPECT_FALSE(VerifyAccessCode(hash, wrong)) << '"' << wrong.toStdString() << '"';
}

TEST(AccessCodeHash, MissingOrMalformedHashOpensNothing)
{
    const QByteArray good = HashAccessCode("abcDE");
    const QByteArray empty;
    const QByteArray argon2i = "$argon2i$v=19$m=4096,t=3,p=1$c2FsdHNhbHQ$aGFzaGhhc2g";
    // A hash cut short, and one with a byte changed, fail without reading past their end.
    const QByteArray truncated = good.left(good.size() - 5);
    QByteArray changed = good;
    changed[changed.size() - 2] = changed[changed.size() - 2] == 'A' ? 'B' : 'A';
    for (const QByteArray& stored :
         {empty, argon2i, truncated, changed, QByteArray("abcDE"), QByteArray(200, '$')}) {
        EXPECT_FALSE(VerifyAccessCode(stored, "abcDE")) << stored.toStdString();
        EXPECT_FALSE(VerifyAccessCode(stored, QByteArray())) << stored.toStdString();
    }
}

TEST(AccessLevel, LevelTwoThenLevelOneAndNothingUnconfigured)
{
    const std::optional<QByteArray> level2 = HashAccessCode("QwertYuiop");
    const std::optional<QByteArray> level1 = HashAccessCode("abcDE");
    EXPECT_EQ(AccessLevelOf("QwertYuiop", level2, level1), 2);
    EXPECT_EQ(AccessLevelOf("abcDE", level2, level1), 1);
    EXPECT_EQ(AccessLevelOf("abcde", level2, level1), 0);
    EXPECT_EQ(AccessLevelOf("", level2, level1), 0);
    // One level configured: the other code opens nothing.
    EXPECT_EQ(AccessLevelOf("abcDE", level2, std::nullopt), 0);
    EXPECT_EQ(AccessLevelOf("QwertYuiop", std::nullopt, level1), 0);
    // None configured: every entry is refused, the empty one too.
    for (const QByteArray& entry : {QByteArray(), QByteArray("abcDE"), QByteArray("QwertYuiop")}) {
        EXPECT_EQ(AccessLevelOf(entry, std::nullopt, std::nullopt), 0);
        EXPECT_EQ(AccessLevelOf(entry, QByteArray(), QByteArray()), 0);
    }
}

} // namespace
