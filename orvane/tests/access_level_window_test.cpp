// The hidden service entry in the main window: Ctrl+A in the log shows the
// password box; Enter compares the entry with the codes whose hashes the
// settings file holds.

#include "tests/gui_fixture.h"

#include "core/access_codes.h"
#include "core/settings.h"

#include <QApplication>
#include <QFile>

namespace orvane {
namespace {

const QByteArray Level1Code = "abcDE";
const QByteArray Level2Code = "QwertYuiop";

class AccessLevelTest : public OrvaneWindowTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(settings::StoreAccessCodeHash(1, HashAccessCode(Level1Code)));
        ASSERT_TRUE(settings::StoreAccessCodeHash(2, HashAccessCode(Level2Code)));
        OrvaneWindowTest::SetUp();
        form->activateWindow();
        QApplication::setActiveWindow(form.get());
    }
    void TearDown() override
    {
        OrvaneWindowTest::TearDown();
        removeSetting(settings::AccessCode1HashKey);
        removeSetting(settings::AccessCode2HashKey);
    }

    QLineEdit* box() const { return w<QLineEdit>("MaskEdit3"); }
    void ctrlA() { QTest::keyClick(w<QPlainTextEdit>("Memo1"), Qt::Key_A, Qt::ControlModifier); }
    // Ctrl+A in the log, the entry typed into the box, Enter.
    void enter(const QByteArray& entry)
    {
        ctrlA();
        ASSERT_TRUE(box()->isVisible());
        QTest::keyClicks(box(), QString::fromLatin1(entry));
        QTest::keyClick(box(), Qt::Key_Return);
    }
    // At level 1 exactly a raw send writes its frame-log line.
    bool framesLogged()
    {
        const qsizetype before = lines("Memo1").size();
        form->SendRawLogged("A");
        return lines("Memo1").size() > before;
    }
};

TEST_F(AccessLevelTest, CtrlAShowsTheBoxAndTheCodesSetTheLevels)
{
    EXPECT_FALSE(box()->isVisible());
    EXPECT_EQ(box()->echoMode(), QLineEdit::Password);
    ctrlA();
    EXPECT_TRUE(box()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), box());
    QTest::keyClicks(box(), QString::fromLatin1(Level1Code));
    EXPECT_EQ(box()->displayText(), QStringLiteral("*****")) << "shown as *";
    QTest::keyClick(box(), Qt::Key_Return);
    EXPECT_EQ(UserLevel, 1);
    EXPECT_TRUE(SuppressReadDone);
    EXPECT_FALSE(box()->isVisible());
    EXPECT_TRUE(box()->text().isEmpty());
    EXPECT_TRUE(framesLogged());

    // Ctrl+A after an acceptance shows the empty box again.
    ctrlA();
    EXPECT_TRUE(box()->isVisible());
    EXPECT_TRUE(box()->text().isEmpty());
    QTest::keyClicks(box(), QString::fromLatin1(Level2Code));
    QTest::keyClick(box(), Qt::Key_Return);
    EXPECT_EQ(UserLevel, 2);
    EXPECT_FALSE(box()->isVisible());
    EXPECT_FALSE(framesLogged()) << "no frame log at level 2";

    // Back to 1 by the level-1 code.
    enter(Level1Code);
    EXPECT_EQ(UserLevel, 1);
    EXPECT_TRUE(dialogs->shown().isEmpty());
}

TEST_F(AccessLevelTest, WrongCaseBlanksAndEmptyAreRefusedQuietly)
{
    for (const QByteArray& entry :
         {QByteArray("abcde"), QByteArray("ABCDE"), QByteArray(" abcDE"), QByteArray("abcDE "),
          QByteArray("qwertyuiop"), QByteArray("QwertYuio"), QByteArray("wrong"), QByteArray()}) {
        enter(entry);
        EXPECT_EQ(UserLevel, 0) << '"' << entry.toStdString() << '"';
        EXPECT_TRUE(box()->isVisible()) << "stays shown";
        EXPECT_EQ(QApplication::focusWidget(), box()) << "keeps the focus";
        EXPECT_TRUE(box()->text().isEmpty()) << "emptied";
        EXPECT_FALSE(SuppressReadDone);
    }
    EXPECT_TRUE(dialogs->shown().isEmpty()) << "no message";
    EXPECT_FALSE(lines("Memo1").join('\n').contains(QStringLiteral("abcDE")));

    // A wrong code at level 2 leaves the level as it was.
    enter(Level2Code);
    ASSERT_EQ(UserLevel, 2);
    enter("abcde");
    EXPECT_EQ(UserLevel, 2);
}

TEST_F(AccessLevelTest, NoCodeConfiguredRefusesEveryEntry)
{
    removeSetting(settings::AccessCode1HashKey);
    removeSetting(settings::AccessCode2HashKey);
    for (const QByteArray& entry : {QByteArray(), Level1Code, Level2Code}) {
        enter(entry);
        EXPECT_EQ(UserLevel, 0) << '"' << entry.toStdString() << '"';
        EXPECT_TRUE(box()->isVisible());
    }
    // A setting that is not a hash (a code stored by hand) opens nothing either.
    settings::Open()->setValue(QLatin1String(settings::AccessCode1HashKey),
                               QString::fromLatin1(Level1Code));
    enter(Level1Code);
    EXPECT_EQ(UserLevel, 0);
    EXPECT_FALSE(SuppressReadDone);
}

TEST_F(AccessLevelTest, SettingsFileHoldsHashesNeverTheCodes)
{
    QFile file(settings::FilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << settings::FilePath().toStdString();
    const QByteArray ini = file.readAll();
    EXPECT_TRUE(ini.contains("AccessCode1Hash=")) << ini.toStdString();
    EXPECT_TRUE(ini.contains("AccessCode2Hash="));
    EXPECT_TRUE(ini.contains("argon2id"));
    EXPECT_FALSE(ini.contains(Level1Code));
    EXPECT_FALSE(ini.contains(Level2Code));
    const auto hash1 = settings::AccessCodeHash(1);
    ASSERT_TRUE(hash1);
    EXPECT_NE(*hash1, Level1Code);
}

} // namespace
} // namespace orvane
