#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Records every change this process makes to files and directories, as the kernel sees it: the
// C library's calls are wrapped where the process links them (its own code, libarchive, SQLite,
// libsodium's callers alike), so writes that pass no numbered step are recorded too.
//
// The log is text, one record a line, names and link targets in hex; written bytes go to
// LOG.data. First the state that the roots hold when recording starts:
//   root INDEX ID PATH                      a root directory
//   node ID KIND MODE MTIME_S MTIME_NS DATA_OFFSET LENGTH   KIND f, d or l (LENGTH bytes of
//                                           content or link target at DATA_OFFSET of LOG.data)
//   entry PARENT NAME CHILD
//   attributes ID ATTRIBUTES                 its user.* attributes, HEX(NAME)=HEX(VALUE) joined
//                                           by ','
// then one line per change, in the order the calls returned:
//   op SEQ STEP ACTION KIND ARGS...         STEP and ACTION: the last numbered step passed
// An ID is DEVICE:INODE:GENERATION; the generation grows whenever an inode number is handed out
// again by a create, so that a reused number never stands for two files. Each change carries the
// modification times it left on the objects it touched (TIME is S.NS).
//   create PARENT NAME ID MODE TIME PARENT_TIME     a file created at a new name
//   tmpfile ID MODE                                  a file without a name (O_TMPFILE)
//   mkdir PARENT NAME ID MODE TIME PARENT_TIME
//   symlink PARENT NAME ID TARGET TIME PARENT_TIME
//   link PARENT NAME ID PARENT_TIME                  a further name for an existing inode
//   rename FROM_PARENT FROM_NAME TO_PARENT TO_NAME ID FROM_TIME TO_TIME
//   unlink PARENT NAME ID PARENT_TIME, rmdir PARENT NAME ID PARENT_TIME
//   write ID OFFSET DATA_OFFSET LENGTH TIME, truncate ID SIZE TIME
//   chmod ID MODE, utimes ID TIME
//   attributes ID ATTRIBUTES                 all its user.* attributes after one was set
//   fsync ID, fdatasync ID, syncfs DEVICE, sync
namespace qelvarin::test::recorder {

// Starts recording into logPath after writing the state below the roots. False when the log
// cannot be made.
bool start(const std::string& logPath, const std::vector<std::string>& roots);
void stop();
// The step the process has passed last, for the records that follow.
void setStep(std::int64_t step, std::string_view action);

}  // namespace qelvarin::test::recorder
