#pragma once

namespace qelvarin {

// What the list procedures have to tell, as it happens; the words are chosen above the list.
enum class ListEvent {
  Made,                // the list did not exist: it is made now, before this folder goes in
  NotCreated,          // the new list could not be made
  NotOpenedToRecord,   // recording: the list would not open
  NotCurrentToRecord,  // recording: the list's table could not be chosen
  EntryNotAdded,       // recording: the folder's entry could not be added
  NotOpenedToForget,   // forgetting an unlocked folder: the list would not open
  NotCurrentToForget,  // forgetting an unlocked folder: the list's table could not be chosen
  NotOpenedToRead,     // reading or deleting the selected entry: the list would not open
  Emptied,             // every entry is deleted: the picture is shown in the list's place
};

// Where the list procedures report, in the order things happen; the grid is drawn meanwhile, so a
// report that is shown at once appears where it always has.
class ListReport {
 public:
  virtual ~ListReport() = default;
  virtual void report(ListEvent event) = 0;
};

}  // namespace qelvarin
