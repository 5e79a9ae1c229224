// Facts and figures of the server and the application process in two
// columns: the server's clock, the application's start and sessions, the
// computer's name, system, serial number and processor, the runtime's
// memory and object counts, the process's and the computer's memory. The
// list is built once when the page opens; a two-second timer rewrites the
// values that change. Showing it pops up no waiting message.
#pragma once

#include <vector>

#include "Consolo/Core/AdminOnlyPage.h"
#include "Consolo/Core/PluginObjects.h"
#include "Web/WebButton.h"
#include "Web/WebListBox.h"
#include "Web/WebTimer.h"

namespace kzq::consolo {

class InfoPage : public AdminOnlyPage {
  KZQ_OBJECT(InfoPage, AdminOnlyPage)
  InfoPage();

  Ref<WebButton> BackButton;
  Ref<WebListBox> List;
  Ref<WebTimer> Timer1;

  // Builds the 21 rows.
  void Update();
  // Rewrites the values that change: the time, the number of sessions, the
  // runtime's figures and the ten figures of the process and the computer.
  void AutoUpdate();
  // The index of the first row whose key is key; -1 when no row has it.
  int32_t FindIndex(const String& key) const;

  // The keys of the rows, in their order.
  static const std::vector<const char*>& Keys();
  // The values of the rows from "Application Resident Size" on, from the
  // task figures, the resource usage and the virtual-memory statistics; "n/a"
  // for a figure whose object is nil.
  static std::vector<String> ProcessAndComputerFigures(const DarwinTaskInfoKZQ& task,
                                                       const DarwinResourceUsageKZQ& usage,
                                                       const DarwinVMStatisticsKZQ& vm);
  // A byte count in Bytes below 1500, else in KB below 1500 KB, else in MB.
  static String FormatMemory(double x);
  // A number as plain decimal text: a whole number as digits.
  static String PlainNumber(double x);

  void Timer1_Action(WebTimer& sender);

 protected:
  void Event_Open() override;
  bool PopsUpWaitingMessages() const override { return false; }

 private:
  static String DateAndTime(const Ref<Date>& date);
};

// The current session's system information page; without a current session it raises NilObjectException.
Ref<class InfoPage> InfoPage();

}  // namespace kzq::consolo
