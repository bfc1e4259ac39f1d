// The TCP maintenance connection against the DTU simulator on 127.0.0.1 (a
// free port, given to the window through MaintenancePort): label texts, the
// login sent once per connection, requests over TCP, and the missing login.

#include "tests/gui_fixture.h"

#include "core/settings.h"
#include "dtu_sim/DtuSimulator.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>

namespace orvane {
namespace {

class TcpTest : public OrvaneWindowTest {
protected:
    void SetUp() override
    {
        OrvaneWindowTest::SetUp();
        sim::DtuOptions options;
        options.pty = false;
        options.tcp = true;
        options.tcpPort = 0;
        options.login = TestLogin.toStdString();
        dtu = std::make_unique<sim::DtuSimulator>(options);
        form->MaintenancePort = dtu->tcpPort();
        w<QLineEdit>("Edit8")->setText(QStringLiteral("127.0.0.1"));
        // The label as each callback leaves it.
        for (auto signal : {&TClientSocket::Connecting, &TClientSocket::Connect,
                            &TClientSocket::Disconnect, &TClientSocket::Error})
            QObject::connect(&form->ClientSocket1, signal, form.get(),
                             [this] { labels << label(); });
    }
    void TearDown() override
    {
        OrvaneWindowTest::TearDown();
        dtu.reset();
    }

    QString label() const { return w<QLabel>("Label10")->text(); }
    void click(const char* button) { QTest::mouseClick(w<QPushButton>(button), Qt::LeftButton); }
    bool connect()
    {
        click("Button15");
        return waitFor([this] { return form->ClientSocket1.Active(); }, 3000);
    }

    std::unique_ptr<sim::DtuSimulator> dtu;
    QStringList labels;
};

const QString Connecting = QStringLiteral("TCP维护端口连接中...");
const QString Connected = QStringLiteral("TCP维护端口连接成功");
const QString Disconnected = QStringLiteral("TCP维护端口连接失败");

TEST_F(TcpTest, LabelTextsAndOneLoginPerConnection)
{
    ASSERT_TRUE(connect());
    EXPECT_EQ(labels, (QStringList{Connecting, Connected}));
    ASSERT_TRUE(waitFor([this] { return dtu->logins().size() == 1; }, 2000));
    EXPECT_EQ(dtu->logins()[0], TestLogin.toStdString());
    EXPECT_TRUE(dtu->rawReceived().empty()) << "the login text alone, nothing before or after it";

    // Requests go over the connection.
    QTest::mouseClick(w<QPushButton>("Button14"), Qt::LeftButton);
    EXPECT_EQ(lastLine("Memo4"), QStringLiteral("DTU版本号=DTU-SIM V1.0"));

    // "连接" while connected does nothing.
    click("Button15");
    QTest::qWait(200);
    EXPECT_EQ(dtu->tcpConnections(), 1u);
    EXPECT_EQ(dtu->logins().size(), 1u);

    click("Button18");
    ASSERT_TRUE(waitFor([this] { return label() == Disconnected; }, 2000));
    EXPECT_FALSE(form->ClientSocket1.Active());
    click("Button18"); // inactive: nothing
    EXPECT_EQ(labels.size(), 3);

    // A new connection sends the login again, once.
    ASSERT_TRUE(connect());
    ASSERT_TRUE(waitFor([this] { return dtu->logins().size() == 2; }, 2000));
    QTest::qWait(200);
    EXPECT_EQ(dtu->logins(), (std::vector<std::string>(2, TestLogin.toStdString())));

    // The DTU ends the connection.
    dtu->dropTcpConnections();
    ASSERT_TRUE(waitFor([this] { return !form->ClientSocket1.Active(); }, 3000));
    EXPECT_EQ(label(), Disconnected);

    EXPECT_TRUE(dialogs->shown().isEmpty());
    for (const QString& line : lines("Memo1"))
        EXPECT_FALSE(line.contains(QString::fromLatin1(TestLogin)));
}

TEST_F(TcpTest, RefusedAttemptStaysConnectingWithoutABox)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    form->MaintenancePort = probe.serverPort();
    probe.close(); // nobody listens there now

    click("Button15");
    ASSERT_TRUE(waitFor([this] { return labels.size() >= 2; }, 3000));
    QTest::qWait(100);
    EXPECT_EQ(labels, (QStringList{Connecting, Connecting})); // connecting, then the error
    EXPECT_EQ(label(), Connecting);
    EXPECT_FALSE(form->ClientSocket1.Active());
    EXPECT_TRUE(dialogs->shown().isEmpty());

    // "连接" may be used again.
    form->MaintenancePort = dtu->tcpPort();
    ASSERT_TRUE(connect());
    EXPECT_EQ(label(), Connected);
}

TEST_F(TcpTest, MissingLoginIsReportedAndNothingIsSent)
{
    removeSetting(settings::TcpLoginKey);
    ASSERT_TRUE(connect());
    EXPECT_EQ(label(), Connected);
    const QString line = lastLine("Memo1");
    EXPECT_TRUE(line.contains(QStringLiteral("TcpLogin"))) << line.toStdString();
    EXPECT_TRUE(line.contains(settings::FilePath()));
    QTest::qWait(300);
    EXPECT_TRUE(dtu->logins().empty());
}

} // namespace
} // namespace orvane
