#include "quit_on_signals.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

static_assert(SIGTERM == 15 && SIGINT == 2 && SIGHUP == 1);

namespace {

// The write end of the current instance's pipe, for the handler.
volatile std::sig_atomic_t gWriteFd = -1;
struct sigaction gPrevious[std::size(QuitOnSignals::kSignals)];

extern "C" void OnSignal(int sig)
{
    const int saved = errno;
    const int fd = gWriteFd;
    if (fd >= 0) {
        const unsigned char b = static_cast<unsigned char>(sig);
        [[maybe_unused]] ssize_t n = ::write(fd, &b, 1); // a full pipe has the news already
    }
    errno = saved;
}

} // namespace

QuitOnSignals::QuitOnSignals(QObject* parent) : QObject(parent)
{
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipe_[0] = pipe_[1] = -1;
        return; // without the pipe the signals keep their default action
    }
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Arrived(); });
    gWriteFd = pipe_[1];
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &sa, &gPrevious[i]);
}

QuitOnSignals::~QuitOnSignals()
{
    if (pipe_[1] < 0)
        return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &gPrevious[i], nullptr);
    gWriteFd = -1;
    delete notifier_;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

namespace {
// As when the user closes the windows: their close handlers run (a reply wait
// sees its abort flag). Hidden windows too: a main window still being built is
// not shown yet, and its close handler must run all the same.
void CloseAllWindows()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // Guarded: a window's close may delete another one.
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        windows.append(window);
    for (const QPointer<QWidget>& window : windows)
        if (window)
            window->close();
}
} // namespace

void QuitOnSignals::Arrived()
{
    unsigned char buf[64];
    while (::read(pipe_[0], buf, sizeof buf) > 0) {
    }
    requested_ = true;
    CloseAllWindows();
    // Unconditional, unlike quit(): every event loop that runs ends, a modal
    // box's included (whether or not the box lets itself be closed), and a loop
    // started from now until the main loop has returned ends at once. Before
    // the main loop has started, Exec ends the program in its place.
    QCoreApplication::exit(0);
}

int QuitOnSignals::Exec()
{
    if (requested_) {
        // Windows shown since the signal came (the main window after its
        // construction) are closed as well.
        CloseAllWindows();
        return 0;
    }
    return QCoreApplication::exec();
}
