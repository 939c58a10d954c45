#pragma once

#include <string>
#include <string_view>

#include "pipelines/Operations.h"

namespace qelvarin {

// The steps that both unlocking operations share once they know the container, the folder and the
// password: verify and unseal the container, unpack it, put the folder in place, and only then
// delete the container, ask whether to open the folder and update the list.
class ContainerRestore {
 public:
  // Where the bar stands during the container checks: unlocking a chosen file moves it to 20
  // before the open and to 50 once the archive digest is read; unlocking a listed entry moves it
  // to 20 after the open and to 50 once the password is known to be right.
  enum class BarOrder { ChosenFile, ListedEntry };

  ContainerRestore(OperationContext& context, BarOrder order) : context_(context), order_(order) {}

  // directIntoFolder: unpack straight into the folder when nothing stands at its name yet;
  // otherwise unpack into a fresh directory beside the container and rename it.
  void run(const std::string& container, const std::string& folder, std::string_view password,
           bool directIntoFolder);

 private:
  bool unseal(const std::string& container, std::string_view password, const std::string& archive);
  bool unpack(const std::string& archive, const std::string& target);

  OperationContext& context_;
  BarOrder order_;
};

}  // namespace qelvarin
