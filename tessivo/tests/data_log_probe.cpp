// Saves a record list to a data log, for tests that watch the save from
// outside: data_log_probe <path> <text>. Prints "ok" or "error: <text>".

#include "core/data_log.h"

#include <QString>

#include <cstdio>
#include <stdexcept>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: data_log_probe <path> <text>\n");
        return 2;
    }
    tessivo::RecordListFile file;
    file.Rebuild(QString::fromLocal8Bit(argv[2]));
    try {
        file.Save(QString::fromLocal8Bit(argv[1]));
    } catch (const std::runtime_error& e) {
        std::printf("error: %s\n", e.what());
        return 1;
    }
    std::printf("ok\n");
    return 0;
}
