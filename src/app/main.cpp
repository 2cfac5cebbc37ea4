// The program entry: bring up the application, title it, create the main window (whose
// creation event reads the launch options and starts the countdown), run the loop.
#include <cstdio>
#include <string>

#include "kamdol/toolkit/application.h"
#include "kamdol/ui/kmain.h"
#include "platform_actions.h"

int main(int argc, char** argv) {
  std::string problem;
  const auto platform = kamdol::app::makePlatform(argc, argv, &problem);
  if (platform.backend == nullptr) {
    // Before anything else: no window, no request, no trash touched. NOTE: stdio rather
    // than iostream, whose static initialiser pulls every locale facet into the static
    // Windows executable (some 700 KB of its 1 MB).
    std::fprintf(stderr, "kamdol: no graphical display (%s)\n", problem.c_str());
    return 1;
  }
  kamdol::toolkit::Application application(*platform.backend);
  application.initialize();
  application.setTitle("K a m d o l");
  kamdol::Kmain::Form1 =
      &application.createForm<kamdol::Kmain::TForm1>(*platform.actions, platform.keepAwake.get());
  return application.run();
}
