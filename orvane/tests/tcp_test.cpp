// The TCP maintenance connection against the DTU simulator on 127.0.0.1 (a
// free port, given to the window through MaintenancePort): label texts, the
// login sent once per connection, requests over TCP, and the missing login;
// and a peer that floods the connection.

#include "tests/gui_fixture.h"

#include "core/settings.h"
#include "dtu_sim/dtu_simulator.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>

#include "memo_lines.h"
#include "testing/process_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace orvane {
namespace {

class TcpTest : public OrvaneWindowTest {
protected:
    void SetUp() override
    {
        OrvaneWindowTest::SetUp();
        dtu = startTcpDtu();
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

// A TCP peer on 127.0.0.1 that sends 'F' bytes as fast as the connection
// takes them, on its own thread (a blocking send: it waits while the
// connection's window is closed), until it is stopped.
class FloodPeer {
public:
    FloodPeer()
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listen_, 1) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~FloodPeer() { stop(); }
    FloodPeer(const FloodPeer&) = delete;
    FloodPeer& operator=(const FloodPeer&) = delete;

    quint16 port() const { return port_; }
    // The bytes the connection has taken from the peer so far.
    long long sent() const { return sent_; }

    void stop()
    {
        stopping_ = true;
        if (listen_ >= 0)
            ::shutdown(listen_, SHUT_RDWR); // ends a pending accept
        if (const int c = conn_; c >= 0)
            ::shutdown(c, SHUT_RDWR); // ends a blocked send
        if (thread_.joinable())
            thread_.join();
        if (conn_ >= 0)
            ::close(conn_.exchange(-1));
        if (listen_ >= 0)
            ::close(std::exchange(listen_, -1));
    }

private:
    void run()
    {
        const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        conn_ = c; // before stopping_ is read: stop() sees the one or the other
        const std::vector<char> chunk(64 * 1024, 'F');
        while (!stopping_) {
            const ssize_t n = ::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent_ += n;
        }
    }

    int listen_ = -1;
    quint16 port_ = 0;
    std::atomic<int> conn_{-1};
    std::atomic<bool> stopping_{false};
    std::atomic<long long> sent_{0};
    std::thread thread_;
};

class TcpFloodTest : public OrvaneWindowTest {
protected:
    void TearDown() override
    {
        peer.stop();
        OrvaneWindowTest::TearDown();
    }
    // Lets the event loop run for ms, keeping the largest resident size seen.
    void runSampling(int ms, long long& peakKiB)
    {
        for (int waited = 0; waited < ms; waited += 100) {
            QTest::qWait(100);
            peakKiB = std::max(peakKiB, serial_testing::ResidentKiB());
        }
    }

    FloodPeer peer;
};

TEST_F(TcpFloodTest, AFloodingPeerIsHeldBackAndMemoryStaysBounded)
{
    ASSERT_NE(peer.port(), 0);
    form->MaintenancePort = peer.port();
    w<QLineEdit>("Edit8")->setText(QStringLiteral("127.0.0.1"));
    QTest::mouseClick(w<QPushButton>("Button15"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([this] { return form->ClientSocket1.Active(); }, 3000));
    constexpr long long BoundKiB = 64 * 1024;

    // Nobody takes the bytes (the receive poll off, as during a reply wait):
    // the socket holds its bound, the kernel's buffers fill, and then the peer
    // waits. Without the bound the socket would read all it can. (Under
    // AddressSanitizer only the peer's count tells.)
    form->Timer1.stop();
    const long long before = serial_testing::ResidentKiB();
    ASSERT_GT(before, 0);
    long long peak = before;
    runSampling(3000, peak);
    if (serial_testing::ResidentFollowsHeldMemory) {
        EXPECT_LT(peak - before, BoundKiB) << "grew by " << (peak - before) / 1024 << " MB";
    }
    EXPECT_LT(peer.sent(), 32LL << 20) << "the peer was not held back";
    ASSERT_FALSE(HasFailure());

    // The receive poll on, at user level 1 with the hex shown: each poll shows
    // one bounded block in both logs, which stay within their bounds.
    UserLevel = 1;
    w<QCheckBox>("CheckBox2")->setChecked(true);
    activate();
    ASSERT_TRUE(form->Timer1.isActive());
    runSampling(3000, peak);
    if (serial_testing::ResidentFollowsHeldMemory) {
        EXPECT_LT(peak - before, BoundKiB) << "grew by " << (peak - before) / 1024 << " MB";
    }
    // Block after block is shown (the kernel's buffers hold megabytes of them).
    EXPECT_GT(ReceivedBytes, 4 * TClientSocket::ReadBufferBytes);
    const QString last = lastLine("Memo2");
    const qsizetype textStart = last.lastIndexOf(QChar('}')) + 1;
    ASSERT_GT(textStart, 0) << last.left(80).toStdString();
    EXPECT_TRUE(last.contains(QStringLiteral(" 收到数据：{46 46 ")));
    const QString text = last.mid(textStart);
    EXPECT_GT(text.size(), 0);
    EXPECT_LE(text.size(), TClientSocket::ReadBufferBytes);
    EXPECT_EQ(text.count(QChar('F')), text.size());
    for (const char* memo : {"Memo1", "Memo2"})
        EXPECT_LE(w<QPlainTextEdit>(memo)->document()->characterCount(),
                  MaxLogChars + 3 * TClientSocket::ReadBufferBytes + 100)
            << memo;
}

} // namespace
} // namespace orvane
