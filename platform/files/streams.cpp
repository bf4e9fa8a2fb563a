// Unbuffered streams: the C stream interface straight over descriptors.
//
// Nothing is ever held back, so a following read, seek or tell on the
// descriptor sees exactly what the stream operations did. Line reads cost one
// read per byte for the same reason: they never read past the newline.
#include <errno.h>
#include <stdarg.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/files.h"

namespace {

// Valid from process start, so that a diagnostic printed before
// platform_stdio_init still reaches its descriptor.
PlatformFile g_standard[3] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}};

// The record comes from platform_malloc and belongs to the caller until platform_fclose frees it.
// On a null result fd is still open, and closing it is left to the caller.
PlatformFile* NewRecord(int fd) {
  PlatformFile* f = static_cast<PlatformFile*>(platform_malloc(sizeof(PlatformFile)));
  if (f == nullptr) return nullptr;
  *f = PlatformFile{fd, 0, 0, 0};
  return f;
}

// Takes the pending byte into *out; false when there is none.
bool TakePending(PlatformFile* file, unsigned char* out) {
  // pending holds the byte plus one, so 0 can mean "none" while a zero byte is still
  // representable: 11 gives back a newline (10), 1 gives back byte 0.
  if (file->pending == 0) return false;
  *out = static_cast<unsigned char>(file->pending - 1);
  file->pending = 0;
  return true;
}

}  // namespace

extern "C" {

PlatformFile* platform_stdin = &g_standard[0];
PlatformFile* platform_stdout = &g_standard[1];
PlatformFile* platform_stderr = &g_standard[2];

// Also discards any pending byte and the eof and error flags of the three standard records, and
// points the exported pointers back at them if they had been reassigned.
void platform_stdio_init() {
  platform_environ_refresh();
  for (int i = 0; i < 3; ++i) g_standard[i] = PlatformFile{i, 0, 0, 0};
  platform_stdin = &g_standard[0];
  platform_stdout = &g_standard[1];
  platform_stderr = &g_standard[2];
}

PlatformFile* platform_fopen(const char* path, const char* mode) {
  int flags;
  switch (mode == nullptr ? '\0' : mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  // A null mode has already left through the default case, so mode[0] exists and mode + 1 is
  // readable. Letters not tested here, such as 'b', are ignored.
  for (const char* m = mode + 1; *m != '\0'; ++m) {
    // Only the access bits are swapped; creation, truncation and append survive, so "w+" ends as
    // O_RDWR | O_CREAT | O_TRUNC.
    if (*m == '+') flags = (flags & ~O_ACCMODE) | O_RDWR;
    else if (*m == 'x' && mode[0] != 'r') flags |= O_EXCL;
    else if (*m == 'e') flags |= O_CLOEXEC;
  }
  int fd = open(path, flags, 0666);
  if (fd < 0) return nullptr;
  PlatformFile* f = NewRecord(fd);
  if (f == nullptr) {
    platform_close(fd);
    // Set after the close, which may change errno itself.
    errno = ENOMEM;
  }
  return f;
}

// Only the first letter of mode is checked; the descriptor keeps the access and flags it was
// opened with.
PlatformFile* platform_fdopen(int fd, const char* mode) {
  if (mode == nullptr || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
    errno = EINVAL;
    return nullptr;
  }
  if (fd < 0) {
    errno = EBADF;
    return nullptr;
  }
  return NewRecord(fd);
}

// The record is freed even when the close fails, so file must not be used again whatever the
// result. It has to be a record from platform_fopen or platform_fdopen, since it goes to
// platform_free.
int platform_fclose(PlatformFile* file) {
  int r = platform_close(static_cast<int>(file->fd));
  platform_free(file);
  return r == 0 ? 0 : -1;
}

char* platform_fgets(char* buffer, int size, PlatformFile* file) {
  if (size < 1) return nullptr;
  if (size == 1) {
    buffer[0] = '\0';
    return buffer;
  }
  int stored = 0;
  // One place is kept for the terminator: with size 4 and "abcdef" waiting, "abc" is returned and
  // "def" stays in the descriptor for the next call.
  while (stored < size - 1) {
    unsigned char c;
    if (!TakePending(file, &c)) {
      if (read(static_cast<int>(file->fd), &c, 1) != 1) break;
    }
    buffer[stored++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  // Bytes stored before the input ended are still returned as a last line without a newline; null
  // means that not one byte came.
  if (stored == 0) return nullptr;
  buffer[stored] = '\0';
  return buffer;
}

uint64_t platform_fread(void* destination, uint64_t size, uint64_t count, PlatformFile* file) {
  uint64_t total = size * count;
  if (total == 0) return 0;
  unsigned char* out = static_cast<unsigned char*>(destination);
  uint64_t got = 0;
  unsigned char c;
  if (TakePending(file, &c)) out[got++] = c;
  // A read may give less than asked, as pipes and terminals do, so it repeats until total is
  // reached or a read gives nothing.
  while (got < total) {
    ssize_t r = read(static_cast<int>(file->fd), out + got, total - got);
    if (r <= 0) {
      if (r == 0) file->eof = 1;
      else file->error = 1;
      // Counts whole items only: 10 bytes of 4-byte items give 2, though the 2 odd bytes have been
      // consumed and lie in destination.
      return got / size;
    }
    got += static_cast<uint64_t>(r);
  }
  return count;
}

uint64_t platform_fwrite(const void* source, uint64_t size, uint64_t count, PlatformFile* file) {
  // Also keeps the division by size below from dividing by zero.
  if (size == 0 || count == 0) return 0;
  uint64_t total = size * count;
  uint64_t written = platform_write_all(static_cast<int>(file->fd), source, total);
  if (written < total) file->error = 1;
  return written / size;
}

int platform_fputs(const char* text, PlatformFile* file) {
  uint64_t n = 0;
  while (text[n] != '\0') ++n;
  if (n == 0) return 0;
  return platform_fwrite(text, 1, n, file) == n ? 0 : -1;
}

int platform_fputc(int byte, PlatformFile* file) {
  unsigned char c = static_cast<unsigned char>(byte);
  if (platform_write_all(static_cast<int>(file->fd), &c, 1) != 1) {
    file->error = 1;
    return -1;
  }
  // The byte comes back as 0 to 255, so writing -1 returns 255 and can't be confused with the
  // failure result.
  return c;
}

int32_t platform_fprintf(PlatformFile* file, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = platform_vdprintf(static_cast<int>(file->fd), format, ap);
  va_end(ap);
  return n;
}

// Formats the whole text first, so it leaves in as few writes as the
// descriptor takes. A short write sets the error flag and gives -1.
int32_t platform_vfprintf(PlatformFile* file, const char* format, va_list ap) {
  va_list again;
  // The measuring pass uses up ap, so the second pass needs its own copy, which every exit must
  // end with va_end.
  va_copy(again, ap);
  int n = vsnprintf(nullptr, 0, format, ap);
  if (n < 0) {
    va_end(again);
    return -1;
  }
  char* text = static_cast<char*>(platform_malloc(static_cast<uint64_t>(n) + 1));
  if (text == nullptr) {
    va_end(again);
    return -1;
  }
  vsnprintf(text, static_cast<size_t>(n) + 1, format, again);
  va_end(again);
  uint64_t written = platform_write_all(static_cast<int>(file->fd), text, static_cast<uint64_t>(n));
  platform_free(text);
  if (written != static_cast<uint64_t>(n)) {
    file->error = 1;
    return -1;
  }
  return n;
}

int platform_fseek(PlatformFile* file, int64_t offset, int whence) {
  // Restricts whence to SEEK_SET, SEEK_CUR and SEEK_END; Linux's lseek would also take SEEK_DATA
  // and SEEK_HOLE.
  if (whence < 0 || whence > 2) {
    errno = EINVAL;
    return -1;
  }
  return lseek(static_cast<int>(file->fd), static_cast<off_t>(offset), whence) < 0 ? -1 : 0;
}

int64_t platform_ftell(PlatformFile* file) {
  return static_cast<int64_t>(lseek(static_cast<int>(file->fd), 0, SEEK_CUR));
}

int platform_fileno(PlatformFile* file) { return static_cast<int>(file->fd); }

int platform_fflush(PlatformFile*) { return 0; }

// With no buffer to configure, the buffer and size arguments are ignored and only the mode's range
// is checked.
int platform_setvbuf(PlatformFile*, char*, int mode, uint64_t) {
  return (mode >= 0 && mode <= 2) ? 0 : -1;
}

int platform_setlinebuf(PlatformFile* file) { return platform_setvbuf(file, nullptr, 1, 0); }

// Reads and writes set these flags but don't consult them, so a stream can go on being used while
// one is set.
void platform_clearerr(PlatformFile* file) {
  file->eof = 0;
  file->error = 0;
}

int platform_ferror(PlatformFile* file) { return file->error != 0 ? 1 : 0; }

int platform_feof(PlatformFile* file) { return file->eof != 0 ? 1 : 0; }

int platform_sscanf(const char* text, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = vsscanf(text, format, ap);
  va_end(ap);
  return n;
}

}  // extern "C"
