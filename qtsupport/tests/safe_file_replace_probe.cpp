// Writes a file through WriteFileSafely for tests that must run it as another
// user: safe_file_replace_probe <path> <content>. Prints "ok", "ok in place" or
// "error: <text>".

#include "safe_file_replace.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: safe_file_replace_probe <path> <content>\n");
        return 2;
    }
    const FileWriteResult result =
        WriteFileSafely(QString::fromLocal8Bit(argv[1]), QByteArray(argv[2]));
    if (result.Ok)
        std::printf(result.InPlace ? "ok in place\n" : "ok\n");
    else
        std::printf("error: %s\n", result.Error.toLocal8Bit().constData());
    return result.Ok ? 0 : 1;
}
