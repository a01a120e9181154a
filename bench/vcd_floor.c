/* The floor of a VCD replay: the least a program must do to know a recording's edges. It
 * reads the file through one fixed buffer and parses every line after $enddefinitions: each
 * time stamp ("#123") and each scalar change ("0!", "1!", also on the time stamp's line),
 * with no checks beyond what the parse needs. It prints the number of changes, the last time
 * stamp and a sum of the changes' times, so that no part of the work can be left out.
 *
 *     vcd_floor hour.vcd
 *
 * A replay's CPU time over this program's, both as whole processes, says how near the replay
 * is to the floor (README, Replay speed). */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { kBuffer = 64 * 1024 };

static char buffer[kBuffer + 1];

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: vcd_floor FILE.vcd\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    perror(argv[1]);
    return 2;
  }
  static const char kEnd[] = "$enddefinitions";
  size_t matched = 0; /* of kEnd, while the header is read */
  int in_body = 0;
  uint64_t time = 0;
  uint64_t changes = 0;
  uint64_t time_sum = 0;
  /* A token cut by the buffer's end is carried over to the next read. */
  size_t carry = 0;
  for (;;) {
    const ssize_t got = read(fd, buffer + carry, kBuffer - carry);
    if (got < 0) {
      perror(argv[1]);
      return 2;
    }
    const size_t length = carry + (size_t)got;
    const int last = got == 0;
    size_t at = 0;
    if (!in_body) {
      while (at < length && !in_body) {
        matched = buffer[at] == kEnd[matched] ? matched + 1 : (buffer[at] == kEnd[0] ? 1 : 0);
        ++at;
        if (matched == sizeof kEnd - 1) in_body = 1;
      }
      if (!in_body) {
        carry = 0;
        if (last) break;
        continue;
      }
      /* The rest of the $enddefinitions line. */
      while (at < length && buffer[at] != '\n') ++at;
    }
    /* Whole tokens only: the buffer is parsed up to its last separator, unless at the end. */
    size_t stop = length;
    if (!last) {
      while (stop > at && buffer[stop - 1] != '\n' && buffer[stop - 1] != ' ') --stop;
    }
    const char kept = buffer[stop];
    buffer[stop] = '\n'; /* a sentinel: every token below ends at a separator */
    while (at < stop) {
      const char c = buffer[at];
      if (c == '#') {
        uint64_t t = 0;
        ++at;
        while ((unsigned)(buffer[at] - '0') < 10) t = t * 10 + (uint64_t)(buffer[at++] - '0');
        time = t;
      } else if (c == '0' || c == '1') {
        ++changes;
        time_sum += time;
        while (buffer[at] != ' ' && buffer[at] != '\n') ++at;
      } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
        ++at;
      } else {
        /* a keyword ($dumpvars, $end) or another value: skipped to its separator */
        while (buffer[at] != ' ' && buffer[at] != '\n') ++at;
      }
    }
    buffer[stop] = kept;
    carry = length - stop;
    memmove(buffer, buffer + stop, carry);
    if (last) break;
  }
  close(fd);
  printf("changes %llu, last time %llu, time sum %llu\n", (unsigned long long)changes,
         (unsigned long long)time, (unsigned long long)time_sum);
  return 0;
}
