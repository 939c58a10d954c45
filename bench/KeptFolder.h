// A generated folder too big to make on every run. It is kept between runs in a directory of its
// own outside the work directory (which the benchmark empties): made there once, moved into the
// work directory for a run and moved back after it. The two must be on one filesystem, so that a
// move is a rename; otherwise the folder is made in the work directory on every run.
#pragma once

#include <functional>
#include <string>

namespace bench {

class KeptFolder {
 public:
  using Maker = std::function<void(const std::string& folder, double scale)>;

  // The folder `name` made at `scale`, kept as keep/<scale>/name.
  KeptFolder(const std::string& keep, const std::string& name, double scale);

  // Puts the folder at `into`, making it first when it is missing or its making never finished.
  void bring(const std::string& into, const Maker& make);
  // Moves the folder at `from` back to where it is kept; false when it could not be moved or was
  // not brought from there.
  bool putBack(const std::string& from);

 private:
  std::string folder_;
  std::string made_;  // written once the folder is complete
  double scale_;
  bool moved_ = false;  // brought by a rename, so it can go back the same way
};

}  // namespace bench
