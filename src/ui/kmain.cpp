/*
 * Runs the countdown window. FormCreate() fills the progress bar and starts Timer1, whose ticks go
 * through Timer1Timer() until expiry calls Kamdol(), which asks for the shutdown. A button and its
 * menu item end in the same proc method. Requests to empty the trash, shut down or restart pass
 * through request(), where the queue either lets make() carry them out at once or holds them until
 * emptyingEnded().
 */
#include "kamdol/ui/kmain.h"

#include <string>

#include "kamdol/countdown/launch_options.h"
#include "kamdol/countdown/tick.h"

namespace kamdol::Kmain {

const char* const kVersionText = "Kamdol ver.1.2 Copyright (C) 2026 The Kamdol developers";

namespace {

using toolkit::Bounds;
using toolkit::kCtrl;

// The stored layout, in pixels of a 96 dpi screen on which the font is 12 pixels high.
toolkit::Form::Layout formLayout() {
  return {.name = "Form1",
          .caption = "K a m d o l",
          .clientWidth = 500,
          .clientHeight = 40,
          // A Windows whose font names are English lists the first choice under its
          // English name. IPAPGothic is drawn to the same metrics.
          .font = {.families = {"ＭＳ Ｐゴシック", "MS PGothic", "IPAPGothic", "Noto Sans CJK JP"},
                   .charset = toolkit::Charset::kShiftJis,
                   .height = 12},
          .alwaysOnTop = true};
}

// The callers step `left` by 80, from 16 to 416, which leaves gaps of 10 between the buttons and
// ends the row at 486 of the strip's 500 pixels.
Button::Layout button(const char* name, int left, int tabOrder, const char* caption) {
  return {.name = name, .bounds = {left, 8, 70, 25}, .tabOrder = tabOrder, .caption = caption};
}

MenuItem::Layout hiddenItem(const char* name, const char* caption, char letter) {
  return {.name = name,
          .caption = caption,
          .shortCut = kCtrl + letter,
          .visible = false,
          .enabled = true};
}

}  // namespace

// The bar's 500 and the timer's 250 are only starting values, which FormCreate() replaces. The
// handlers are set here, so the first start of the countdown already reaches onIntervalChanged.
TForm1::TForm1(toolkit::Application& application, actions::SystemActions& actions,
               actions::KeepAwake* keepAwake)
    : Form(formLayout()),
      ProgressBar1({.name = "ProgressBar1",
                    .bounds = {0, 0, 500, 40},
                    .tabOrder = 6,
                    .min = 0,
                    .max = 500,
                    .position = 500}),
      btnShutdown(button("btnShutdown", 256, 3, "Shut&down")),
      btnCancel(button("btnCancel", 16, 0, "&Cancel")),
      Timer1(250),
      btnReboot(button("btnReboot", 336, 4, "&Reboot")),
      btnStop(button("btnStop", 96, 1, "&Stop")),
      btnVersion(button("btnVersion", 416, 5, "&Version")),
      btnTrash(button("btnTrash", 176, 2, "&TrashClear")),
      MainMenu1("MainMenu1"),
      mnuClose(hiddenItem("mnuClose", "&Close", 'C')),
      mnuStop(hiddenItem("mnuStop", "&Stop", 'S')),
      mnuTrashClear(hiddenItem("mnuTrashClear", "&TrashClear", 'T')),
      mnuShutdown(hiddenItem("mnuShutdown", "Shut&down", 'D')),
      mnuReboot(hiddenItem("mnuReboot", "&Reboot", 'R')),
      mnuVersion(hiddenItem("mnuVersion", "&Version", 'V')),
      application_(application),
      actions_(actions),
      keepAwake_{keepAwake} {
  // The component order of the stored layout.
  add(ProgressBar1);
  add(btnShutdown);
  add(btnCancel);
  add(btnReboot);
  add(btnStop);
  add(btnVersion);
  add(btnTrash);
  add(Timer1);
  for (MenuItem* item :
       {&mnuClose, &mnuStop, &mnuTrashClear, &mnuShutdown, &mnuReboot, &mnuVersion}) {
    MainMenu1.add(*item);
  }
  setMenu(MainMenu1);

  btnShutdown.onClick = [this] { btnShutdownClick(); };
  btnCancel.onClick = [this] { btnCancelClick(); };
  btnReboot.onClick = [this] { btnRebootClick(); };
  Timer1.onTimer = [this] { Timer1Timer(); };
  // Every stop and start of the countdown is a change of Timer1's interval.
  Timer1.onIntervalChanged = [this] {
    if (keepAwake_.keepAwake == nullptr) {
      return;
    }
    if (Timer1.interval() != 0) {
      keepAwake_.keepAwake->hold();
    } else {
      keepAwake_.keepAwake->release();
    }
  };
  btnStop.onClick = [this] { btnStopClick(); };
  btnVersion.onClick = [this] { btnVersionClick(); };
  btnTrash.onClick = [this] { btnTrashClick(); };
  mnuClose.onClick = [this] { mnuCloseClick(); };
  mnuStop.onClick = [this] { mnuStopClick(); };
  mnuTrashClear.onClick = [this] { mnuTrashClearClick(); };
  mnuShutdown.onClick = [this] { mnuShutdownClick(); };
  mnuReboot.onClick = [this] { mnuRebootClick(); };
  mnuVersion.onClick = [this] { mnuVersionClick(); };
  onCreate = [this] { FormCreate(); };
}

// The callback given to emptyTrash() captures this form, so a running emptying is abandoned while
// the members still exist. After procClose() the queue is clear and nothing is left to do here.
TForm1::~TForm1() {
  if (requests_.emptying()) {
    actions_.abandonEmptying();
  }
}

// keepAwake_ is the last member declared, so it is destroyed first, right after the form's
// destructor body.
TForm1::KeepAwakeLink::~KeepAwakeLink() {
  if (keepAwake != nullptr) {
    keepAwake->release();
  }
}

void TForm1::btnShutdownClick() {
  procShutdown();
}
void TForm1::btnCancelClick() {
  procClose();
}
void TForm1::btnRebootClick() {
  procReboot();
}
void TForm1::btnStopClick() {
  procStop();
}
void TForm1::btnVersionClick() {
  procVersion();
}
void TForm1::btnTrashClick() {
  procTrash();
}
void TForm1::mnuCloseClick() {
  procClose();
}
void TForm1::mnuStopClick() {
  procStop();
}
void TForm1::mnuTrashClearClick() {
  procTrash();
}
void TForm1::mnuShutdownClick() {
  procShutdown();
}
void TForm1::mnuRebootClick() {
  procReboot();
}
void TForm1::mnuVersionClick() {
  procVersion();
}

void TForm1::FormCreate() {
  const auto options =
      countdown::readLaunchOptions(application_.paramStr(1), application_.paramStr(2));
  TrashClearFlag = options.trashClearFlag;
  WaitSeconds = options.waitSeconds;
  ProgressBar1.setMax(WaitSeconds * 10);
  // Must follow setMax(), whose value it reads back: 60 seconds make 600 tenths, and the bar
  // starts full.
  ProgressBar1.setPosition(ProgressBar1.max());
  Timer1.setInterval(100);
}

void TForm1::Timer1Timer() {
  const auto outcome = countdown::tick(ProgressBar1);
  setCaption(outcome.caption);
  if (outcome.expired) {
    // Stopped before any request goes out, so that no further tick follows the expiry.
    Timer1.setInterval(0);
    Kamdol();
  }
}

// The emptying is asked for first, so the queue holds the shutdown back until it has ended. The
// other way round, the shutdown would go out with the trash still full.
void TForm1::Kamdol() {
  if (TrashClearFlag) {
    procTrash();
  }
  // Needed when procShutdown() comes here with the countdown still running.
  Timer1.setInterval(0);
  request(ui::Request::kShutdown);
}

void TForm1::reboot() {
  Timer1.setInterval(0);
  request(ui::Request::kRestart);
}

void TForm1::request(ui::Request request) {
  if (const auto now = requests_.ask(request)) {
    make(*now);
  }
}

void TForm1::make(ui::Request request) {
  switch (request) {
    case ui::Request::kEmptyTrash:
      // This callback is what lets the waiting requests go; until it comes, they stay in the
      // queue.
      actions_.emptyTrash(nativeHandle(), [this] { emptyingEnded(); });
      break;
    case ui::Request::kShutdown:
      actions_.shutdown();
      break;
    case ui::Request::kRestart:
      actions_.restart();
      break;
  }
}

void TForm1::emptyingEnded() {
  if (closed()) {
    // Closed from its title bar while this ran: the user asked for nothing more.
    requests_.clear();
    return;
  }
  // An emptying can only be the last of these, so nothing is made here while it runs.
  for (const ui::Request next : requests_.emptyingEnded()) {
    make(next);
  }
}

void TForm1::procClose() {
  setCaption(std::string(countdown::kCaptionPrefix) + "C l o s e");
  // Nothing waits for an emptying that is ended here, and nothing asked for meanwhile is
  // made.
  if (requests_.emptying()) {
    actions_.abandonEmptying();
  }
  // Only after the check above, because clear() also resets emptying().
  requests_.clear();
  close();
}

// The interval itself tells which way to switch. The bar's position is left alone, so the
// countdown resumes where it stopped, and both captions keep S as the access key.
void TForm1::procStop() {
  if (Timer1.interval() != 0) {
    Timer1.setInterval(0);
    btnStop.setCaption("Go(&s)");
  } else {
    Timer1.setInterval(100);
    btnStop.setCaption("&Stop");
  }
}

void TForm1::procTrash() {
  request(ui::Request::kEmptyTrash);
}

void TForm1::procShutdown() {
  setCaption(std::string(countdown::kCaptionPrefix) + "S h u t d o w n");
  // A shutdown by hand skips the emptying that the launch options may ask for at expiry. One
  // already running still goes first.
  TrashClearFlag = false;
  Kamdol();
}

// TrashClearFlag plays no part in a restart.
void TForm1::procReboot() {
  setCaption(std::string(countdown::kCaptionPrefix) + "R e b o o t");
  reboot();
}

void TForm1::procVersion() {
  // Restored after the message, so a running countdown goes on (100, 0, 100) and a stopped one
  // stays stopped.
  const int interval = Timer1.interval();
  Timer1.setInterval(0);
  application_.messageBox(kVersionText);
  Timer1.setInterval(interval);
}

}  // namespace kamdol::Kmain
