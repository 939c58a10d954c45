#pragma once

#include <string>
#include <utility>

#include "container/MessagePort.h"
#include "list/ListReport.h"
#include "operations/ListOutcomes.h"
#include "operations/OutcomeTexts.h"

namespace qelvarin {

// Shows each of the list's reports the moment it comes, worded by OutcomeTexts: a box appears
// between the grid's changes, where the user has always seen it.
class ListReportTeller : public ListReport {
 public:
  ListReportTeller(MessagePort& messages, std::string programDirectory)
      : messages_(messages), programDirectory_(std::move(programDirectory)) {}
  void report(ListEvent event) override {
    messages_.showMessage(OutcomeTexts::message(listOutcome(event, programDirectory_)));
  }

 private:
  MessagePort& messages_;
  std::string programDirectory_;
};

}  // namespace qelvarin
