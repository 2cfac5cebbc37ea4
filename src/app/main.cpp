// The program entry: bring up the application, title it, create the main window (whose
// creation event reads the launch options and starts the countdown), run the loop.
#include <string>

#include "kamdol/report/report.h"
#include "kamdol/toolkit/application.h"
#include "kamdol/ui/kmain.h"
#include "platform_actions.h"

int main(int argc, char** argv) {
  // Before anything can write: a closed standard error or a socket whose peer has gone must
  // not end the program before its request.
  kamdol::report::keepGoingWhenOutputFails();
  std::string problem;
  const auto platform = kamdol::app::makePlatform(argc, argv, &problem);
  if (platform.backend == nullptr) {
    // Before anything else: no window, no request, no trash touched.
    kamdol::report::failure("no graphical display (" + problem + ")");
    return 1;
  }
  kamdol::toolkit::Application application(*platform.backend);
  application.initialize();
  application.setTitle("K a m d o l");
  kamdol::Kmain::Form1 =
      &application.createForm<kamdol::Kmain::TForm1>(*platform.actions, platform.keepAwake.get());
  return application.run();
}
