// A second Korvo-like process for the log tests: opens the log and writes one line.

#include "core/log.h"

int main(int argc, char** argv)
{
    korvo::openLogFile();
    korvo::log("child", "{}", argc > 1 ? argv[1] : "line");
    return 0;
}
