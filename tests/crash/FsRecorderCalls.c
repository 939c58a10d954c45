/* The C library's file-system calls as this process links them, each passed to the real one and,
 * while recording, described to the recorder (FsRecorder.cpp). Written in C: the C library
 * declares these without the exception specifications a C++ definition would have to repeat. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

/* Puts a wrapper in front of the C library's opening, writing, naming, attribute and syncing
   calls. A wrapper looks up the real function with dlsym and, while qr_active() is zero, just
   forwards to it. Otherwise it runs the real call between qr_enter and qr_leave and hands a
   successful result to a qr_ function; wrappers with a result then restore the errno the real call
   left. Whatever the call itself would destroy, such as a removed name or the file position, is
   gathered before it. Sibling names share one path: open goes through openat, rename through
   renameat2, link through linkat. */
int qr_active(void);
void qr_enter(void);
void qr_leave(void);
int qr_exists(int dirfd, const char* path);
void qr_after_open(int dirfd, const char* path, int flags, int fd, int existed);
long long qr_write_offset(int fd);
void qr_after_write(int fd, long long offset, const void* bytes, long long length);
void qr_after_size_change(int fd);
/* The caller owns the returned entry and passes it to qr_entry_free whether or not the real call
   succeeded. */
void* qr_entry_before(int dirfd, const char* path, int follow);
void qr_entry_removed(const char* kind, void* entry);
void qr_entry_linked(void* from, void* to);
void qr_entry_renamed(void* from, void* to);
void qr_entry_free(void* entry);
void qr_made(const char* kind, int dirfd, const char* path, const char* target);
/* The object is named either by dirfd and path with fd -1, or by fd with dirfd -1 and path NULL. */
void qr_meta(const char* kind, int dirfd, const char* path, int fd, int follow);
void qr_attributes(const char* name, const char* path, int fd, int follow);
void qr_sync(const char* kind, int fd);

/* RTLD_NEXT finds the next definition after this one in the search order; an ordinary call by name
   would land in the wrapper again and recurse. The pointer is a static of the enclosing function,
   so the lookup is kept after the first call. It expands to a declaration and a statement, so it
   has to stand at block level. */
#define REAL(name)                             \
  static __typeof__(&name) real_##name = NULL; \
  if (real_##name == NULL) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

/* Runs CALL; while recording, AFTER describes it once it succeeded (result in r). */
#define RECORDED(CALL, OK, AFTER) \
  if (!qr_active()) return CALL;  \
  qr_enter();                     \
  __typeof__(CALL) r = CALL;      \
  int saved = errno;              \
  if (OK) {                       \
    AFTER;                        \
  }                               \
  qr_leave();                     \
  errno = saved;                  \
  return r

/* Reading a variadic argument that was not passed is undefined, so the mode is fetched only when
   the flags require one. O_TMPFILE contains the O_DIRECTORY bit, hence the comparison with the
   whole mask: O_RDONLY | O_DIRECTORY leaves only O_DIRECTORY after masking, which is not equal,
   and the result is 0. */
static int modeArgument(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, int) : 0;
}

typedef int (*openat_fn)(int, const char*, int, ...);

static int openRecorded(openat_fn real, int dirfd, const char* path, int flags, int mode) {
  if (!qr_active()) return real(dirfd, path, flags, mode);
  qr_enter();
  /* This has to be asked before the call, since afterwards a file just created and one that was
     already there look the same. Without O_CREAT no new name can appear, so the answer is fixed at
     1. */
  int existed = (flags & O_CREAT) ? qr_exists(dirfd, path) : 1;
  int fd = real(dirfd, path, flags, mode);
  /* Describing the call may itself change errno, and the caller must see the value the real open
     left. */
  int saved = errno;
  if (fd >= 0) qr_after_open(dirfd, path, flags, fd, existed);
  qr_leave();
  errno = saved;
  return fd;
}

int openat(int dirfd, const char* path, int flags, ...) {
  REAL(openat);
  va_list args;
  va_start(args, flags);
  int mode = modeArgument(flags, args);
  va_end(args);
  return openRecorded(real_openat, dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  REAL(openat64);
  va_list args;
  va_start(args, flags);
  int mode = modeArgument(flags, args);
  va_end(args);
  return openRecorded(real_openat64, dirfd, path, flags, mode);
}

/* AT_FDCWD makes openat resolve a relative path against the working directory, just as open does. */
int open(const char* path, int flags, ...) {
  REAL(openat);
  va_list args;
  va_start(args, flags);
  int mode = modeArgument(flags, args);
  va_end(args);
  return openRecorded(real_openat, AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  REAL(openat64);
  va_list args;
  va_start(args, flags);
  int mode = modeArgument(flags, args);
  va_end(args);
  return openRecorded(real_openat64, AT_FDCWD, path, flags, mode);
}

/* This entry point takes no mode, so 0 is passed on. */
int __open_2(const char* path, int flags) {
  REAL(openat);
  return openRecorded(real_openat, AT_FDCWD, path, flags, 0);
}

int __open64_2(const char* path, int flags) {
  REAL(openat64);
  return openRecorded(real_openat64, AT_FDCWD, path, flags, 0);
}

int __openat_2(int dirfd, const char* path, int flags) {
  REAL(openat);
  return openRecorded(real_openat, dirfd, path, flags, 0);
}

int __openat64_2(int dirfd, const char* path, int flags) {
  REAL(openat64);
  return openRecorded(real_openat64, dirfd, path, flags, 0);
}

/* creat is by definition an open with these three flags, so it shares the check for an existing
   file. */
int creat(const char* path, mode_t mode) {
  REAL(openat);
  return openRecorded(real_openat, AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, (int)mode);
}

int creat64(const char* path, mode_t mode) {
  REAL(openat64);
  return openRecorded(real_openat64, AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, (int)mode);
}

/* Written out instead of using RECORDED, which has no place for work before the call. The offset
   must be taken first because the write moves the file position. The count described is r, not
   length: if 4096 of 10000 bytes were accepted, 4096 are recorded. A result of 0 or -1 records
   nothing. */
ssize_t write(int fd, const void* bytes, size_t length) {
  REAL(write);
  if (!qr_active()) return real_write(fd, bytes, length);
  qr_enter();
  long long offset = qr_write_offset(fd);
  ssize_t r = real_write(fd, bytes, length);
  int saved = errno;
  if (r > 0) qr_after_write(fd, offset, bytes, r);
  qr_leave();
  errno = saved;
  return r;
}

/* The offset comes from the caller and the file position does not move, so nothing needs to be
   read before the call. */
ssize_t pwrite(int fd, const void* bytes, size_t length, off_t offset) {
  REAL(pwrite);
  RECORDED(real_pwrite(fd, bytes, length, offset), r > 0, qr_after_write(fd, offset, bytes, r));
}

ssize_t pwrite64(int fd, const void* bytes, size_t length, off64_t offset) {
  REAL(pwrite64);
  RECORDED(real_pwrite64(fd, bytes, length, offset), r > 0, qr_after_write(fd, offset, bytes, r));
}

/* Only the descriptor is handed on, not the requested size, so the new length has to be read from
   the file afterwards. */
int ftruncate(int fd, off_t size) {
  REAL(ftruncate);
  RECORDED(real_ftruncate(fd, size), r == 0, qr_after_size_change(fd));
}

int ftruncate64(int fd, off64_t size) {
  REAL(ftruncate64);
  RECORDED(real_ftruncate64(fd, size), r == 0, qr_after_size_change(fd));
}

/* Shares the hook of ftruncate, because an allocation may extend the file. */
int fallocate(int fd, int mode, off_t offset, off_t length) {
  REAL(fallocate);
  RECORDED(real_fallocate(fd, mode, offset, length), r == 0, qr_after_size_change(fd));
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
  REAL(fallocate64);
  RECORDED(real_fallocate64(fd, mode, offset, length), r == 0, qr_after_size_change(fd));
}

/* Removals, links and renames: what the names stand for is taken before the call. */
static int removeRecorded(int dirfd, const char* path, int directory,
                          int (*call)(int, const char*, int)) {
  if (!qr_active()) return call(dirfd, path, directory ? AT_REMOVEDIR : 0);
  qr_enter();
  /* Once the call succeeds the name no longer leads to the inode, so the entry is looked up first.
     Symbolic links are not followed, as a removal acts on the link itself. */
  void* entry = qr_entry_before(dirfd, path, 0);
  int r = call(dirfd, path, directory ? AT_REMOVEDIR : 0);
  int saved = errno;
  if (r == 0) qr_entry_removed(directory ? "rmdir" : "unlink", entry);
  qr_entry_free(entry);
  qr_leave();
  errno = saved;
  return r;
}

typedef int (*unlinkat_fn)(int, const char*, int);

int unlinkat(int dirfd, const char* path, int flags) {
  REAL(unlinkat);
  return removeRecorded(dirfd, path, (flags & AT_REMOVEDIR) != 0, real_unlinkat);
}

/* unlink and rmdir differ only in the directory argument, which selects both AT_REMOVEDIR and the
   kind of record. */
int unlink(const char* path) {
  REAL(unlinkat);
  return removeRecorded(AT_FDCWD, path, 0, real_unlinkat);
}

int rmdir(const char* path) {
  REAL(unlinkat);
  return removeRecorded(AT_FDCWD, path, 1, real_unlinkat);
}

typedef int (*renameat2_fn)(int, const char*, int, const char*, unsigned);

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  REAL(renameat2);
  if (!qr_active()) return real_renameat2(fromDir, from, toDir, to, flags);
  qr_enter();
  void* source = qr_entry_before(fromDir, from, 0);
  /* The target name may already hold a file that the rename replaces, so it too is looked up while
     the old state stands. */
  void* target = qr_entry_before(toDir, to, 0);
  int r = real_renameat2(fromDir, from, toDir, to, flags);
  int saved = errno;
  if (r == 0) qr_entry_renamed(source, target);
  qr_entry_free(source);
  qr_entry_free(target);
  qr_leave();
  errno = saved;
  return r;
}

/* Goes through the wrapper above, not the real function, so the rename is recorded there exactly
   once. */
int renameat(int fromDir, const char* from, int toDir, const char* to) {
  return renameat2(fromDir, from, toDir, to, 0);
}

int rename(const char* from, const char* to) {
  return renameat2(AT_FDCWD, from, AT_FDCWD, to, 0);
}

typedef int (*linkat_fn)(int, const char*, int, const char*, int);

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  REAL(linkat);
  if (!qr_active()) return real_linkat(fromDir, from, toDir, to, flags);
  qr_enter();
  /* With AT_EMPTY_PATH and an empty name, fromDir is itself the file to link, which a NULL path
     expresses. Otherwise linkat links a symbolic link itself unless AT_SYMLINK_FOLLOW is given,
     and the lookup must match: for /proc/self/fd/7 with that flag, the source is the file open as
     7, not the link in /proc. */
  void* source = (flags & AT_EMPTY_PATH) && from[0] == '\0'
                     ? qr_entry_before(fromDir, NULL, 1)
                     : qr_entry_before(fromDir, from, (flags & AT_SYMLINK_FOLLOW) != 0);
  void* target = qr_entry_before(toDir, to, 0);
  int r = real_linkat(fromDir, from, toDir, to, flags);
  int saved = errno;
  if (r == 0) qr_entry_linked(source, target);
  qr_entry_free(source);
  qr_entry_free(target);
  qr_leave();
  errno = saved;
  return r;
}

int link(const char* from, const char* to) {
  return linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
}

/* The mode is not handed on, since the umask may remove bits from it: 0777 under umask 022 makes a
   directory with 0755. */
int mkdirat(int dirfd, const char* path, mode_t mode) {
  REAL(mkdirat);
  RECORDED(real_mkdirat(dirfd, path, mode), r == 0, qr_made("mkdir", dirfd, path, NULL));
}

int mkdir(const char* path, mode_t mode) {
  return mkdirat(AT_FDCWD, path, mode);
}

/* The real function fills in the pattern in place and returns it, so r is the name actually made.
   NULL means that no directory exists to describe. */
char* mkdtemp(char* pattern) {
  REAL(mkdtemp);
  RECORDED(real_mkdtemp(pattern), r != NULL, qr_made("mkdir", AT_FDCWD, r, NULL));
}

/* The target is text stored in the link and is not resolved against dirfd; only path is. */
int symlinkat(const char* target, int dirfd, const char* path) {
  REAL(symlinkat);
  RECORDED(real_symlinkat(target, dirfd, path), r == 0, qr_made("symlink", dirfd, path, target));
}

int symlink(const char* target, const char* path) {
  return symlinkat(target, AT_FDCWD, path);
}

int fchmod(int fd, mode_t mode) {
  REAL(fchmod);
  RECORDED(real_fchmod(fd, mode), r == 0, qr_meta("chmod", -1, NULL, fd, 1));
}

/* The last argument tells the recorder to look at the same object the call changed: the link
   itself with AT_SYMLINK_NOFOLLOW, otherwise what it points to. */
int fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
  REAL(fchmodat);
  RECORDED(real_fchmodat(dirfd, path, mode, flags), r == 0,
           qr_meta("chmod", dirfd, path, -1, !(flags & AT_SYMLINK_NOFOLLOW)));
}

int chmod(const char* path, mode_t mode) {
  return fchmodat(AT_FDCWD, path, mode, 0);
}

/* The attribute's name is passed along but not its value. */
int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  REAL(fsetxattr);
  RECORDED(real_fsetxattr(fd, name, value, size, flags), r == 0, qr_attributes(name, NULL, fd, 1));
}

int setxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
  REAL(setxattr);
  RECORDED(real_setxattr(path, name, value, size, flags), r == 0, qr_attributes(name, path, -1, 1));
}

/* Unlike setxattr, this acts on a symbolic link itself, hence the final 0. */
int lsetxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
  REAL(lsetxattr);
  RECORDED(real_lsetxattr(path, name, value, size, flags), r == 0,
           qr_attributes(name, path, -1, 0));
}

/* The times are not passed on: times may be NULL or hold UTIME_NOW or UTIME_OMIT, so the arguments
   alone do not tell what the file ends up with. */
int futimens(int fd, const struct timespec times[2]) {
  REAL(futimens);
  RECORDED(real_futimens(fd, times), r == 0, qr_meta("utimes", -1, NULL, fd, 1));
}

int utimensat(int dirfd, const char* path, const struct timespec times[2], int flags) {
  REAL(utimensat);
  RECORDED(real_utimensat(dirfd, path, times, flags), r == 0,
           qr_meta("utimes", dirfd, path, -1, !(flags & AT_SYMLINK_NOFOLLOW)));
}

int utimes(const char* path, const struct timeval times[2]) {
  REAL(utimes);
  RECORDED(real_utimes(path, times), r == 0, qr_meta("utimes", AT_FDCWD, path, -1, 1));
}

int lutimes(const char* path, const struct timeval times[2]) {
  REAL(lutimes);
  RECORDED(real_lutimes(path, times), r == 0, qr_meta("utimes", AT_FDCWD, path, -1, 0));
}

int futimes(int fd, const struct timeval times[2]) {
  REAL(futimes);
  RECORDED(real_futimes(fd, times), r == 0, qr_meta("utimes", -1, NULL, fd, 1));
}

/* A failed sync leaves no record, so the log does not count earlier writes as flushed by it. */
int fsync(int fd) {
  REAL(fsync);
  RECORDED(real_fsync(fd), r == 0, qr_sync("fsync", fd));
}

int fdatasync(int fd) {
  REAL(fdatasync);
  RECORDED(real_fdatasync(fd), r == 0, qr_sync("fdatasync", fd));
}

int syncfs(int fd) {
  REAL(syncfs);
  RECORDED(real_syncfs(fd), r == 0, qr_sync("syncfs", fd));
}

/* sync returns no result to test, so it is described unconditionally, with -1 because no
   descriptor is involved. */
void sync(void) {
  REAL(sync);
  if (!qr_active()) {
    real_sync();
    return;
  }
  qr_enter();
  real_sync();
  qr_sync("sync", -1);
  qr_leave();
}
