#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "archive/AttributeRestore.h"
#include "archive/FolderStamp.h"
#include "container/ContainerFile.h"
#include "operations/Operations.h"
#include "operations/Outcome.h"
#include "operations/UnlockBar.h"
#include "platform/FileSystem.h"
#include "platform/OwnedDescriptor.h"
#include "platform/PrivateDirectory.h"

namespace qelvarin {

class UnsealRoom;
class ZipStager;
struct ArchiveListing;

// The steps that both unlocking operations share once they know the container, the folder and the
// password: verify and unseal the container, unpack it, put the folder in place, and only then
// delete the container, ask whether to open the folder and update the list.
class ContainerRestore {
 public:
  // Where the bar stands during the container checks: unlocking a chosen file moves it to 20
  // before the open and to 50 once the archive digest is read; unlocking a listed entry moves it
  // to 20 after the open and to 50 once the password is known to be right.
  enum class BarOrder { ChosenFile, ListedEntry };

  // With a directory in `place`, `folder` lies in it, and the working files are made there.
  ContainerRestore(OperationContext& context, BarOrder order, RestorePlace place = {})
      : context_(context), order_(order), place_(std::move(place)) {}

  // The archive is always unpacked into a fresh private directory beside the container, which
  // takes the folder's name only once it is complete and on disk.
  // Returns what to tell, in order; the success asks whether to open the folder.
  Outcomes run(const std::string& container, const std::string& folder, std::string_view password);

 private:
  // run()'s steps; what they made is removed by run() after a failure.
  Outcomes restore(const std::string& container, const std::string& folder,
                   std::string_view password);
  // Unseals into a working copy without a name beside the container, left open in `archive`;
  // digestMatches then tells (waiting for it) whether the archive is the one that was sealed.
  // Each file's data goes, as it passes, into a staged file of its own inside the fresh private
  // directory that will become the folder, kept by `stager` (made here), which also gives the
  // archive back whole.
  bool unseal(const std::string& container, std::string_view password, fs::FileWriter& archive,
              std::function<bool()>& digestMatches, std::unique_ptr<ZipStager>& stager);
  // Tells why an unlock whose archive did not fit was only read (`room` counted it): the
  // container's or the archive's own fault first, as `check` tells them, otherwise the room it
  // needs. Always false.
  bool refuseForRoom(UnsealRoom& room, const std::string& container, ContainerReadResult result,
                     const std::function<bool()>& digestMatches);
  // Makes the fresh private directory that becomes the folder, and the directory of staged files
  // inside it; false, with what to tell in `failure`, when it cannot be made.
  bool makeTarget(const std::string& container, std::optional<Outcome>& failure);
  // Unpacks into the target; false after a failure, whose message is left in `failure` for the
  // caller to tell.
  bool unpack(int archiveFd, const std::string& container, std::optional<Outcome>& failure,
              ZipStager* stager, RestoredAttributes& attributes);
  // Gives the directory of staged files a name that no entry of `listing` begins with.
  bool keepStagingApart(const ArchiveListing& listing);
  // Removes the directory of staged files, empty once the stager is gone.
  bool removeStaging();
  // Puts the unpacked folder in place, durable, and only then deletes the container; false, with
  // what to tell, when the container stays.
  bool place(const std::string& container, const std::string& folder,
             const std::optional<FolderStamp>& stamp, bool closeToOthers);

  // Removes the container once the folder is in place, only while its name still leads to the very
  // file that was unsealed; otherwise it stays, and the outcome says so.
  void removeUnsealed(const std::string& container, const std::string& folder);

  // Where the unsealed archive, the staged files and the working directory are made: the file
  // system that will hold the folder.
  std::string workDirectory(const std::string& container) const;

  OperationContext& context_;
  BarOrder order_;
  UnlockBar bar_;
  RestorePlace place_;
  // The directory that becomes the folder, made as the unsealing begins, and the directory of
  // staged files inside it. Removed after any failure until the folder is placed.
  fs::PrivateDirectory target_;
  fs::OwnedDescriptor staging_{-1};
  std::string stagingName_;
  bool targetKept_ = false;  // placing began: the target is the caller's concern from there
  // The container as it was opened for unsealing, from its descriptor.
  std::optional<struct stat> unsealed_;
  bool containerKept_ = false;  // another file stands at the container's name: it stays listed
  Outcomes told_;               // what to tell so far
};

}  // namespace qelvarin
