// The main window: a fixed, always-on-top strip filled by the countdown's progress bar,
// six command buttons on top of it, and a hidden menu that carries the Ctrl shortcuts.
#pragma once

#include <cstdint>

#include "kamdol/actions/keep_awake.h"
#include "kamdol/actions/system_actions.h"
#include "kamdol/toolkit/application.h"
#include "kamdol/toolkit/button.h"
#include "kamdol/toolkit/form.h"
#include "kamdol/toolkit/menu.h"
#include "kamdol/toolkit/progress_bar.h"
#include "kamdol/toolkit/timer.h"
#include "kamdol/ui/request_queue.h"

namespace kamdol::Kmain {

using toolkit::Button;
using toolkit::MainMenu;
using toolkit::MenuItem;
using toolkit::ProgressBar;
using toolkit::Timer;

// The countdown's length in seconds, from the launch options.
inline std::int32_t WaitSeconds = 0;
// Empty every trash just before the shutdown request at the end of the countdown.
inline bool TrashClearFlag = false;

// The remaining time is ProgressBar1's position in tenths of a second; whether the
// countdown runs is Timer1's interval (100 ms running, 0 stopped). There is no other
// counter and no running flag. While the interval is not 0 the system is kept from
// sleeping on idle through `keepAwake`, when one is given; it must outlive the window.
class TForm1 : public toolkit::Form {
 public:
  TForm1(toolkit::Application& application, actions::SystemActions& actions,
         actions::KeepAwake* keepAwake = nullptr);
  // An emptying still running when the window goes is abandoned.
  ~TForm1() override;

  ProgressBar ProgressBar1;
  Button btnShutdown;
  Button btnCancel;
  Timer Timer1;
  Button btnReboot;
  Button btnStop;
  Button btnVersion;
  Button btnTrash;
  MainMenu MainMenu1;
  MenuItem mnuClose;
  MenuItem mnuStop;
  MenuItem mnuTrashClear;
  MenuItem mnuShutdown;
  MenuItem mnuReboot;
  MenuItem mnuVersion;

  void btnShutdownClick();
  void btnCancelClick();
  void btnRebootClick();
  void Timer1Timer();
  void btnStopClick();
  void Kamdol();
  void reboot();
  void FormCreate();
  void btnVersionClick();
  void btnTrashClick();
  void mnuCloseClick();
  void mnuStopClick();
  void mnuTrashClearClick();
  void mnuShutdownClick();
  void mnuRebootClick();
  void mnuVersionClick();
  void procClose();
  void procStop();
  void procTrash();
  void procShutdown();
  void procReboot();
  void procVersion();

 private:
  toolkit::Application& application_;
  actions::SystemActions& actions_;
  // A request goes out when the queue says so: none while the trash is being emptied.
  void request(ui::Request request);
  void make(ui::Request request);
  void emptyingEnded();
  ui::RequestQueue requests_;
  // Lets go when the window goes: closing it ends the program with the timer still set.
  struct KeepAwakeLink {
    actions::KeepAwake* keepAwake;
    ~KeepAwakeLink();
  } keepAwake_;
};

// The one main window, while the program runs.
inline TForm1* Form1 = nullptr;

// The Version command's message.
extern const char* const kVersionText;

}  // namespace kamdol::Kmain
