// A stand-in for Quorlan in the updater's tests: appends "<pid>|<arguments joined by |>" as one line to
// the file named by LUMBREL_TEST_QUORLAN_LOG, then waits until it is ended.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (const char *log = std::getenv("LUMBREL_TEST_QUORLAN_LOG")) {
        std::string line = std::to_string(getpid());
        for (int i = 1; i < argc; ++i)
            line += std::string("|") + argv[i];
        line += "\n";
        if (FILE *f = std::fopen(log, "a")) {
            std::fputs(line.c_str(), f);
            std::fclose(f);
        }
    }
    for (;;)
        pause();
}
