#include "app/app.h"
#include "app/quit_signals.h"

#include <sys/resource.h>

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    korvo::blockQuitSignals();
    // Above normal priority where the system permits it; without the right Korvo runs as it is.
    ::setpriority(PRIO_PROCESS, 0, -5);
    korvo::App app(std::vector<std::string>(argv + 1, argv + argc));
    return app.run(korvo::ShowCommand::showDefault);
}
