/* The floor of the door's figures: a program that does the least the door's
 * work needs, on the same kind of line, so that the bench can say how far
 * above it the door is. Not a door: it knows one drop file layout, no errors
 * and no options beyond these.
 *
 *   floor menu   reads sysfil.loc and ten lines of door.sys, opens the line,
 *                sends the menu and waits for a key;
 *   floor add    the same, then Add's protocol on the line through 512-byte
 *                buffers: every key echoed, a line (three blanks and what
 *                was typed) written to "notes" in one write at its Enter,
 *                a key that ends no line echoed at once, and the echoes,
 *                prompts and rulers of the lines of the reads that come
 *                at once sent together in one write, "*" ends;
 *   floor addsync  as add, with each line on the disk before the screens
 *                that tell of it: the lines of the reads that come at once
 *                are written, then flushed once (fdatasync), then their
 *                screens sent;
 *   floor read   the same, then shows "notes" a line a second and waits for
 *                a key;
 *   floor newname  as add, with the name typed looked for first in the
 *                whole folder, each entry compared without case, as the
 *                door must when it has not read the folder yet; then made
 *                as the door makes a new file safe: created, its folder
 *                flushed, its entry's header written and flushed;
 *   floor newfile  the same without the look in the folder: a name the door
 *                has read its folder for already costs it a plain open.
 *
 * The line is VELDRASK_COM1: a device path, "stdio", or "telnet" (standard
 * streams with the door's opening offers and CR NUL framing). */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static int in = 0, out = 1, telnet = 0;

static const char menu[] =
    "\f\r\n\r\n\r\n\r\n\r\n\r\n\rVELDRASK MAIN MENU\n\r\n\r\n\r"
    "      A.  READ USER INFORMATION\n\r      B.  ADD USER INFORMATION\n\r"
    "      C.  LIST AVAILABLE FILES\n\r      D.  QUIT PROGRAM\n\r\n\rEnter Choice\n\r";
static const char prompt[] =
    "Enter input. (to end of asterisks)  ENTER * on a blank line to end\n\r"
    "***************************************************************************\n\r";

/* Writes all of `bytes`, waiting for room on a line that has none. */
static void writeOut(const char *bytes, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(out, bytes + done, n - done);
    if (w > 0) {
      done += (size_t)w;
      continue;
    }
    struct pollfd p = {out, POLLOUT, 0};
    poll(&p, 1, -1);
  }
}

/* Sends `bytes`, a CR not before LF followed by NUL on telnet. */
static void put(const char *bytes, size_t n) {
  if (!telnet) {
    writeOut(bytes, n);
    return;
  }
  static char framed[2 * 64 * 1024];
  size_t m = 0;
  for (size_t i = 0; i < n; ++i) {
    if (m + 2 >= sizeof framed) {
      writeOut(framed, m);
      m = 0;
    }
    framed[m++] = bytes[i];
    if (bytes[i] == '\r' && (i + 1 == n || bytes[i + 1] != '\n')) framed[m++] = 0;
  }
  writeOut(framed, m);
}

/* As the door takes keys: one wait (ppoll, as the door's wait is), then
 * one read of what came: a key typed costs ppoll, read and its echo's
 * write, no more. */
static size_t get(char *into, size_t room) {
  for (;;) {
    struct pollfd p = {in, POLLIN, 0};
    ppoll(&p, 1, NULL, NULL);
    ssize_t n = read(in, into, room);
    if (n > 0) return (size_t)n;
    if (n == 0) exit(0);
  }
}

static void readDropFiles(void) {
  char folder[4096], path[4200], bytes[4096];
  FILE *sysfil = fopen("sysfil.loc", "r");
  if (!sysfil || !fgets(folder, sizeof folder, sysfil)) exit(1);
  fclose(sysfil);
  folder[strcspn(folder, "\r\n")] = 0;
  /* C:\a\b as /a/b */
  char *dos = folder + (folder[1] == ':' ? 2 : 0);
  for (char *c = dos; *c; ++c)
    if (*c == '\\') *c = '/';
  snprintf(path, sizeof path, "%s/door.sys", dos);
  int fd = open(path, O_RDONLY);
  if (fd < 0 || read(fd, bytes, sizeof bytes) <= 0) exit(1);
  close(fd);
}

static void openLine(void) {
  const char *line = getenv("VELDRASK_COM1");
  if (line && strcmp(line, "telnet") == 0) {
    telnet = 1;
    put("\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00", 12);
  } else if (line && strcmp(line, "stdio") != 0) {
    in = out = open(line, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (in < 0) exit(1);
    struct termios t;
    tcgetattr(in, &t);
    cfmakeraw(&t);
    tcsetattr(in, TCSANOW, &t);
  }
  fcntl(in, F_SETFL, fcntl(in, F_GETFL) | O_NONBLOCK);
  if (out != in) fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
  /* As the door: on TCP each write goes at once. */
  int atOnce = 1;
  setsockopt(out, IPPROTO_TCP, TCP_NODELAY, &atOnce, sizeof atOnce);
}

/* Whether more keys are there at once: one look that does not wait. */
static int moreKeys(void) {
  struct pollfd p = {in, POLLIN, 0};
  struct timespec none = {0, 0};
  return ppoll(&p, 1, &none, NULL) > 0;
}

/* The door's own limits hold for the floor too: keys come through a
 * 512-byte receive buffer, each stored line is one write at its Enter, and
 * what the lines send (the rest of the echo, the prompt and the ruler) is
 * held while more keys are there at once, up to the door's 64 KiB bound
 * of held output, then sent in one write, as the door's transmit buffer
 * hands it on. */
enum { kMostHeld = 64 * 1024 };
static void add(int durable) {
  int file = open("notes", O_WRONLY | O_CREAT | O_APPEND, 0644);
  char line[40000] = "   ";
  size_t length = 3;
  put(prompt, sizeof prompt - 1);
  char keys[512];
  /* What the lines of the reads that came at once send, held until they
   * are flushed (durable) and then sent. */
  static char held[kMostHeld + 512 * sizeof prompt];
  size_t heldLength = 0;
  int linesHeld = 0;
  for (;;) {
    /* Keys that stored no line are echoed at once; screens of stored lines
     * wait for the keys that are there at once. */
    if (heldLength > 0 && (!linesHeld || heldLength >= kMostHeld || !moreKeys())) {
      if (durable && linesHeld) fdatasync(file);
      put(held, heldLength);
      heldLength = 0;
      linesHeld = 0;
    }
    size_t n = get(keys, sizeof keys);
    size_t echoed = 0;
    for (size_t i = 0; i < n; ++i) {
      char key = keys[i];
      if (key == '\n' || key == 0) continue;
      if (key == '*' && length == 3) {
        if (heldLength > 0) {
          if (durable && linesHeld) fdatasync(file);
          put(held, heldLength);
        }
        put(keys + echoed, i + 1 - echoed);
        (void)!write(file, " \r\n", 3);
        close(file);
        return;
      }
      if (key != '\r') {
        if (length < sizeof line - 2) line[length++] = key;
        continue;
      }
      line[length++] = '\r';
      line[length++] = '\n';
      (void)!write(file, line, length);
      length = 3;
      size_t m = i + 1 - echoed;
      memcpy(held + heldLength, keys + echoed, m);
      memcpy(held + heldLength + m, prompt, sizeof prompt - 1);
      heldLength += m + sizeof prompt - 1;
      linesHeld = 1;
      echoed = i + 1;
    }
    if (echoed < n) {
      memcpy(held + heldLength, keys + echoed, n - echoed);
      heldLength += n - echoed;
    }
  }
}

static void showFile(void) {
  FILE *file = fopen("notes", "r");
  char line[40000];
  while (file && fgets(line, sizeof line, file)) {
    line[strcspn(line, "\r\n")] = 0;
    strcat(line, "\n\r");
    put(line, strlen(line));
    struct timespec second = {1, 0};
    nanosleep(&second, NULL);
  }
  put("Hit any key to continue.\r", 25);
  char key;
  get(&key, 1);
}

/* Shows a screen, then takes a name up to its Enter, echoing it. */
static void askName(const char *screen, char *name, size_t room) {
  put(screen, strlen(screen));
  size_t length = 0;
  char key;
  for (;;) {
    get(&key, 1);
    put(&key, 1);
    if (key == '\r') break;
    if (length + 1 < room) name[length++] = key;
  }
  name[length] = 0;
}

/* Whether an entry of the working directory is `name` in any case. */
static int inFolder(const char *name) {
  DIR *folder = opendir(".");
  struct dirent *entry;
  int found = 0;
  while (folder && (entry = readdir(folder)) != NULL) found |= strcasecmp(entry->d_name, name) == 0;
  if (folder) closedir(folder);
  return found;
}

int main(int argc, char **argv) {
  const char *job = argc > 1 ? argv[1] : "menu";
  readDropFiles();
  openLine();
  put(menu, sizeof menu - 1);
  char key;
  get(&key, 1);
  put(&key, 1);
  put("\n\r", 2);
  char name[256];
  int newFile = strcmp(job, "newname") == 0 || strcmp(job, "newfile") == 0;
  if (strcmp(job, "add") == 0 || strcmp(job, "addsync") == 0 || newFile) {
    askName("\f\rEnter Filename to save. (USE FIRST 11 CHARACTERS OF USERID)\n\r", name,
            sizeof name);
    if (newFile) {
      if (strcmp(job, "newname") == 0 && inFolder(name)) return 1;
      int file = open(name, O_WRONLY | O_CREAT | O_EXCL, 0664);
      int folder = open(".", O_RDONLY | O_DIRECTORY);
      fsync(folder);
      close(folder);
      (void)!write(file, "12-25-2026    JOHN SMITH\r\n", 26);
      fdatasync(file);
      close(file);
    }
    add(strcmp(job, "addsync") == 0);
  } else if (strcmp(job, "read") == 0) {
    askName("\f\rEnter filename to read.\n\r", name, sizeof name);
    showFile();
  }
  return 0;
}
