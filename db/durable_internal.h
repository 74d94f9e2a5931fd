// Flushing files to the disk and replacing them in one step, for the saves
// of db_file.cc; the system calls sit in durable_posix.cc.
#ifndef DB_DURABLE_INTERNAL_H
#define DB_DURABLE_INTERNAL_H

// Each answers 0, or -1 with errno set.
int durable_sync_fd(int fd);
// Flushes the folder's entries (new names, renames) to the disk.
int durable_sync_dir(const char* dir);
// Renames from over to, replacing to in one step when it exists.
int durable_replace(const char* from, const char* to);
// Makes to a second name of the file from; to must not exist. Where the
// file system has no such names, a copy flushed to the disk is made.
int durable_link_or_copy(const char* from, const char* to);

#endif
